#pragma once

#include <QSize>

#include <optional>

#include "window/Canvas.h"

class QScrollBar;
class QWheelEvent;
class QWidget;

namespace telmora {

// The client area's extent along one side, in pixels, for the outer extent
// the player asked for: what the frame leaves of it, widened to hold `needed`,
// narrowed so that the window with its frame fits in `available`, and never
// below `least`.
int clientExtent(int outer, int frame, int needed, int least, int available);

// Where the window shows the recorded screen: the client area below the
// control strip, sized from the outer size the player asks for and kept
// within the screen, with scroll bars along a side too short for it, or the
// whole of it fitted in. It sets the window's size; the picture itself is
// the Canvas it holds.
class Viewport {
public:
    // `designed` is the client area as designed: exactly the control strip.
    Viewport(QWidget& window, QSize designed);

    // The window's outer width and height in twips, as the player asks for
    // them: the recorded screen's size, and the client area to hold it. The
    // height holds the path field's height in pixels, as the player adds it.
    void setOuterWidth(double twips);
    void setOuterHeight(double twips, int pathField);
    // The frame the window manager will put round the window, as it said
    // before the window was shown: sizes count it until the window has its
    // frame.
    void promiseFrame(QSize frame);
    // The window has its frame: the promise counts no more, and the window
    // is sized again if the frame is another.
    void framed();

    // Places the picture and its scroll bars in the client area set, as
    // after the device pixel ratio changed.
    void layout();
    void setFit(bool fit);
    // Zooms the one-to-one view by whole factors, 1 to maxZoom, by `steps`
    // (out when negative), keeping the middle of what is shown; the window
    // keeps its size and scrolls.
    void zoomBy(int steps);
    int zoom() const { return zoomFactor; }
    static constexpr int maxZoom = 8;
    // Full screen: the window's whole client area shows the picture, scaled
    // by the largest whole factor that fits or fitted when larger, centred on
    // black, with no strip and no scroll bars. Leaving it sets everything
    // back as it was.
    void setFullScreen(bool on);
    // Scrolls as a turn of the wheel asks; Shift turns it sideways.
    void scroll(const QWheelEvent& event);

    // A widget laid over the visible picture, wherever that is.
    void setCover(QWidget* widget);

    Canvas& picture() { return canvas; }
    const Canvas& picture() const { return canvas; }

private:
    // The room on the screen the window is on, frame included.
    QSize availableSize() const;
    // Device pixels across one recorded pixel: a whole number, nearest the
    // device pixel ratio, so that every recorded pixel is drawn alike.
    int pixelScale() const;
    // Logical pixels that hold this many recorded pixels across, and down
    // together with the strip.
    int shownWidth(int recordedPixels) const;
    int shownHeight(int recordedPixels) const;
    // The client extents for the outer size the player asked for, with room
    // for a scroll bar along the other side when asked.
    int clientWidth(bool roomForBar) const;
    int clientHeight(bool roomForBar) const;
    int scrollBarExtent() const;
    // What the window manager's frame adds to the client area.
    QSize frameSize() const;
    // Sizes the window again for the outer size last asked for.
    void refit();
    void layoutFullScreen();

    QWidget& window;
    Canvas canvas;
    QScrollBar* horizontal;
    QScrollBar* vertical;
    QWidget* cover = nullptr;
    const QSize designed;
    // Client-area rows above the recorded screen: the strip as laid out.
    const int strip;
    // The recorded screen's size as the player's outer sizes give it, and
    // the client area set for it.
    QSize recorded{0, 0};
    QSize client;
    double widthTwips = 0, heightTwips = 0;
    bool sizeAsked = false;
    // The view the user chose, which full screen leaves as it was.
    bool fitWanted = false;
    int zoomFactor = 1;
    bool fullScreen = false;
    QSize frameKept;
    std::optional<QSize> framePromised;
    int pathFieldHeight = 0;
};

}  // namespace telmora
