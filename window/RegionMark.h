#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

#include "recording/Format.h"

namespace telmora {

class Canvas;

// The rectangle of the recorded screen that the find looks in. A drag with
// Shift held on the picture marks it; it shows as an outline drawn over the
// picture around the pixels it holds, never into the picture, and stays on
// the same recorded pixels as the view scrolls or scales.
class RegionMark : public QWidget {
public:
    // Over `cover`, the widget that lies over the visible picture, and takes
    // its Shift+drags; `picture` maps them to recorded pixels.
    RegionMark(QWidget* cover, const Canvas& picture);

    // The rectangle marked, in recorded pixels; none until one is marked.
    std::optional<Rectangle> region() const;
    // Whether there was a rectangle or a drag to clear.
    bool clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The recorded pixel under a point of the cover.
    QPoint recordedAt(QPointF coverPoint) const;
    // The recorded pixels marked.
    QRect pixels() const;
    // The outline of the rectangle, in this widget's pixels.
    QRect outline() const;
    void redraw();

    QWidget& cover;
    const Canvas& picture;
    bool marked = false;
    bool dragging = false;
    QPoint anchor, reach;
    QRect drawn;
};

}  // namespace telmora
