#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/Player.h"
#include "player/WindowSize.h"
#include "testing/FakeView.h"

namespace telmora {

// The recorded screen as the player paints it into the off-screen view after
// `records` records, stepped one by one; never painted is black. What every
// export of those records must show.
inline std::vector<std::uint8_t> playerScreen(const std::string& path, int width, int height,
                                              int records)
{
    FakeView view(width, topStripHeight + height);
    view.path = path;
    Player player(view);
    runEvent(view, [&] { player.open(); });
    for (int i = 1; i < records; ++i)
        runEvent(view, [&] { player.step(); });
    std::vector<std::uint8_t> screen;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = view.pixel(x, topStripHeight + y);
            screen.push_back(v == FakeView::unpainted ? 0 : static_cast<std::uint8_t>(v));
        }
    return screen;
}

// `screen` (`width` pixels a row) as an export shows it with --crop and
// --scale 1/`scale`: the rectangle `crop`, then each pixel the mean of the
// scale x scale block under it, or of what there is of the block at the
// right and bottom edges, rounded to the nearest level. Its size goes to
// outWidth x outHeight.
inline std::vector<std::uint8_t> framedScreen(const std::vector<std::uint8_t>& screen, int width,
                                              Rectangle crop, int scale, int& outWidth, int& outHeight)
{
    outWidth = (crop.w + scale - 1) / scale;
    outHeight = (crop.h + scale - 1) / scale;
    std::vector<std::uint8_t> out;
    for (int y = 0; y < outHeight; ++y)
        for (int x = 0; x < outWidth; ++x) {
            int sum = 0, count = 0;
            for (int dy = 0; dy < scale && y * scale + dy < crop.h; ++dy)
                for (int dx = 0; dx < scale && x * scale + dx < crop.w; ++dx, ++count)
                    sum += screen[static_cast<std::size_t>(crop.y + y * scale + dy) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(crop.x + x * scale + dx)];
            out.push_back(static_cast<std::uint8_t>((sum + count / 2) / count));
        }
    return out;
}

}  // namespace telmora
