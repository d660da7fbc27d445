#pragma once

#include <cstdint>
#include <vector>

namespace telmora {

// The recorded screen's grays, in bands of whole rows, each made when
// something other than black is painted there: memory follows what the
// records paint, not what a header claims, and a screen of up to 16 MiB is
// one band, in one piece.
class Screen {
public:
    Screen(int width, int height);
    // The rows of a band of a width x height screen.
    static int bandRows(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // Row y, width() grays; black where nothing was painted.
    const std::uint8_t* row(int y) const;
    // How many rows from y on lie right after row(y) in memory, y's own
    // included.
    int rowsTogether(int y) const;
    // Whether row y has memory of its own: something other than black was
    // painted in its band.
    bool made(int y) const;
    // Row y, made if it was not, for painting into.
    std::uint8_t* rowToPaint(int y);

private:
    int width_;
    int height_;
    int bandRows_;
    std::vector<std::vector<std::uint8_t>> bands_;
    std::vector<std::uint8_t> black_;
};

}  // namespace telmora
