#pragma once

#include <QWidget>

#include <cmath>

namespace telmora {

// The window's metrics are designed in twips (1/1440 inch); the toolkit lays
// out in logical pixels of the screen the window is on.
struct Twips {
    static double perPixelX(const QWidget& window) { return 1440.0 / window.logicalDpiX(); }
    static double perPixelY(const QWidget& window) { return 1440.0 / window.logicalDpiY(); }
    static int toPixelsX(const QWidget& window, double twips)
    {
        return static_cast<int>(std::lround(twips / perPixelX(window)));
    }
    static int toPixelsY(const QWidget& window, double twips)
    {
        return static_cast<int>(std::lround(twips / perPixelY(window)));
    }
};

}  // namespace telmora
