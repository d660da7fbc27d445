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

}  // namespace telmora
