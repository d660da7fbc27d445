#pragma once

// The memory an export or a thumbnail takes at its peak, predicted before
// anything is written, and the settings that keep an encoder's share of it
// small for a large picture. What the records paint is known from the probe;
// what a writer keeps follows from the format and the picture's size.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/Framing.h"
#include "export/Movie.h"
#include "export/Playback.h"
#include "output/Memory.h"
#include "probe/Probe.h"

namespace telmora {

// What an export writes, as far as its memory goes.
enum class Writer { Stream, Picture, Gif, H264, Vp9, Ffv1 };

Writer writerOf(Format format);

// Where the records paint, in cells of 256 x 256 pixels over the largest
// screen a header can claim.
class PaintedCells {
public:
    static constexpr int side = 256;
    static constexpr int across = 32768 / side;

    void paint(const Rectangle& rect);
    // When a record paints but its rectangle is unknown.
    void paintAll() { cells_.assign(cells_.size(), true); }
    bool painted(int column, int row) const;
    // Whether any cell is painted in rows top .. bottom - 1 and columns
    // left .. right - 1 of the screen.
    bool paintedIn(int left, int top, int right, int bottom) const;
    // A sink for probeRecording() that paints each record's rectangle.
    RecordSink sink();

private:
    std::vector<bool> cells_ = std::vector<bool>(static_cast<std::size_t>(across) * across);
};

// How a video encoder runs for a picture of a given size.
struct EncoderPlan {
    int threads = 1;
    int lookahead = -1;  // H.264's rc-lookahead; -1 for the preset's own
    // H.264's threads share each picture (sliced-threads) instead of each
    // holding pictures of its own.
    bool slicedThreads = false;
    int lagFrames = -1;  // VP9's lag-in-frames; -1 for the encoder's own
};

// A picture of more pixels than this is large: its encoder holds fewer
// frames at a small cost of speed, as it does when `frugal` asks, for a
// smaller picture that would not fit in the budget otherwise.
constexpr std::uint64_t largePicturePixels = std::uint64_t{3840} * 2160;

EncoderPlan encoderPlan(Writer writer, int width, int height, int cores, bool fastest, bool frugal = false);

struct PeakMemory {
    std::uint64_t screen = 0;  // the bands of the recorded screen that records paint
    std::uint64_t framed = 0;  // the same of the cropped or scaled screen
    std::uint64_t writer = 0;  // what the writer or its encoder keeps
    std::uint64_t fixed = 0;   // the program and its libraries
    std::uint64_t total() const { return screen + framed + writer + fixed; }
};

struct ExportShape {
    Writer writer = Writer::Stream;
    int width = 0, height = 0;  // of the recorded screen
    Framing framing;
    std::uint64_t pictures = 0;  // at most, for an encoder that holds frames as they come
    int cores = 1;
    bool fastest = false;
    bool frugal = false;  // the encoder's settings for a large picture, whatever its size
};

PeakMemory predictPeak(const ExportShape& shape, const PaintedCells& cells);

// Why the export does not fit in `maxMemory` bytes, with the prediction and
// the ways out (a scale or a crop that fits, or --max-memory); empty when it
// fits.
std::string memoryProblem(const ExportShape& shape, const PaintedCells& cells, std::uint64_t maxMemory);

// Refuses (status 2) a crop outside the screen, or an export that does not
// fit in `maxMemory`; empty when it can go ahead.
std::optional<ExportResult> refusal(const ExportShape& shape, const PaintedCells& cells, std::uint64_t maxMemory);

}  // namespace telmora
