#pragma once

// The sizes the player works the window out with, shared by every view that
// must undo or mirror them.

namespace telmora {

// Twips (1/1440 inch) per pixel of a screen at 96 pixels per inch.
inline constexpr double twipsPerPixelAt96Dpi = 15;
// Rows of the drawing area above the recorded screen, taken by the controls.
inline constexpr int topStripHeight = 45;
// The path field's height in pixels at 96 pixels per inch.
inline constexpr int pathFieldHeightAt96Dpi = 19;

// What the window's outer size adds to the recorded screen, in twips: across
// for the frame; down for the title bar and the strip, with the path field's
// height in pixels added between the two, unconverted.
inline constexpr double frameWidthTwips = 100;
inline constexpr double frameHeightTwips = 1000;
inline constexpr double stripHeightTwips = 50;

// The outer size Open asks for, in twips.
inline double outerWidthTwips(double twipsPerPixelX, int screenWidth)
{
    return twipsPerPixelX * screenWidth + frameWidthTwips;
}
inline double outerHeightTwips(double twipsPerPixelY, int screenHeight, int pathFieldHeight)
{
    return twipsPerPixelY * screenHeight + frameHeightTwips + pathFieldHeight + stripHeightTwips;
}

}  // namespace telmora
