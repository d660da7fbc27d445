#pragma once

// What of the recorded screen an export shows: all of it, a rectangle of it
// (--crop X,Y,W,H), and either shrunk to 1/N each way (--scale 1/N), each
// picture pixel the mean of the N x N screen pixels under it. A stage
// between the playback driver and the writer, so that every format gets it
// alike.

#include <memory>
#include <optional>
#include <string>

#include "recording/Format.h"

namespace telmora {

class PictureWriter;

struct Framing {
    std::optional<Rectangle> crop;
    int scale = 1;  // pictures 1/scale of the screen each way

    bool active() const { return crop || scale > 1; }
    // The part of a width x height screen that is shown.
    Rectangle shown(int width, int height) const;
    // The size of the pictures for a width x height screen: the part shown,
    // divided by the scale and rounded up, a last column or row taking the
    // mean of the screen pixels it has.
    int width(int screenWidth, int screenHeight) const;
    int height(int screenWidth, int screenHeight) const;
};

// "X,Y,W,H" in whole numbers, W and H 1 at least; empty when malformed.
std::optional<Rectangle> cropNamed(const std::string& text);
// "1/2", "1/3" or "1/4": 2, 3 or 4; empty otherwise.
std::optional<int> scaleNamed(const std::string& text);

// Why `framing`'s crop does not lie inside a screen of width x height,
// giving the bounds; empty when it does.
std::string cropProblem(const Framing& framing, int width, int height);

// `writer`, opened for framing's pictures of a width x height screen, fed
// the part of the screen framing shows.
std::unique_ptr<PictureWriter> framedWriter(std::unique_ptr<PictureWriter> writer,
                                            const Framing& framing, int width, int height);

}  // namespace telmora
