/*
 * Turns a row number into memory: y divided by the rows per band picks the band, the remainder the
 * row inside it. Reading an unmade band gives one shared black row; only rowToPaint allocates a
 * band. y must lie from 0 to height - 1.
 */
#include "export/Screen.h"

#include <algorithm>

namespace telmora {

namespace {

constexpr std::size_t bandBytes = std::size_t{16} << 20;

}  // namespace

Screen::Screen(int width, int height)
    : width_(width), height_(height),
      bandRows_(bandRows(width, height)),
      bands_(static_cast<std::size_t>((height + bandRows_ - 1) / bandRows_)),
      black_(static_cast<std::size_t>(width), 0)
{
}

int Screen::bandRows(int width, int height)
{
    // At least 1, since y is divided by it; 4096 x 10000 gives 4096 rows a band, so three bands.
    return static_cast<int>(std::clamp<std::size_t>(bandBytes / static_cast<std::size_t>(std::max(width, 1)), 1,
                                                    static_cast<std::size_t>(std::max(height, 1))));
}

const std::uint8_t* Screen::row(int y) const
{
    const auto& band = bands_[static_cast<std::size_t>(y / bandRows_)];
    if (band.empty())
        return black_.data();
    return band.data() + static_cast<std::size_t>(y % bandRows_) * static_cast<std::size_t>(width_);
}

bool Screen::made(int y) const { return !bands_[static_cast<std::size_t>(y / bandRows_)].empty(); }

int Screen::rowsTogether(int y) const
{
    // Unmade rows all share black_, which holds a single row.
    if (!made(y))
        return 1;
    return std::min(bandRows_ - y % bandRows_, height_ - y);
}

std::uint8_t* Screen::rowToPaint(int y)
{
    auto& band = bands_[static_cast<std::size_t>(y / bandRows_)];
    if (band.empty()) {
        // The last band holds only what remains, 10000 - 8192 = 1808 rows in that example.
        const int rows = std::min(bandRows_, height_ - y / bandRows_ * bandRows_);
        band.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width_), 0);
    }
    return band.data() + static_cast<std::size_t>(y % bandRows_) * static_cast<std::size_t>(width_);
}

}  // namespace telmora
