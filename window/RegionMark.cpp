/*
 * Lets the user mark a rectangle with Shift and the left button, and outlines it over the picture.
 * The mouse events are caught on their way to the cover by an event filter, which turns each point
 * into a recorded pixel and keeps the drag's two ends. The outline is worked out from those ends
 * anew for each redraw and paint, so it follows the view without the mark being changed.
 */
#include "window/RegionMark.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "window/Canvas.h"

namespace telmora {

namespace {

// The outline lies just outside the marked pixels: a light line inside a
// dark one, which shows on any gray.
constexpr int lineWidth = 2;

}  // namespace

RegionMark::RegionMark(QWidget* cover, const Canvas& picture) : QWidget(cover), cover(*cover), picture(picture)
{
    setObjectName("Region");
    // The mouse goes through to the cover, where the filter installed below sees each event before
    // the cover does.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(cover->rect());
    cover->installEventFilter(this);
}

std::optional<Rectangle> RegionMark::region() const
{
    if (!marked)
        return std::nullopt;
    const QRect r = pixels();
    return Rectangle{r.x(), r.y(), r.width(), r.height()};
}

bool RegionMark::clear()
{
    if (!marked && !dragging)
        return false;
    // Ending the drag too leaves its remaining moves and release to the cover.
    marked = dragging = false;
    redraw();
    return true;
}

// Both corners dragged between are in it, whichever way the drag went.
QRect RegionMark::pixels() const
{
    // Both ends count: a drag from (40, 10) to (12, 30) gives x 12 to 40 and y 10 to 30, 29 by 21
    // pixels. A click without a move marks one pixel.
    return QRect(QPoint(std::min(anchor.x(), reach.x()), std::min(anchor.y(), reach.y())),
                 QPoint(std::max(anchor.x(), reach.x()), std::max(anchor.y(), reach.y())));
}

QPoint RegionMark::recordedAt(QPointF at) const
{
    // The canvas works in window coordinates, so the cover's place in the window is added here and
    // taken off again in outline().
    return picture.recordedAt(at + QPointF(cover.mapTo(cover.window(), QPoint(0, 0))));
}

QRect RegionMark::outline() const
{
    if (!marked)
        return {};
    const QRect shown = picture.shownAt(pixels());
    const QPoint corner = cover.mapTo(cover.window(), QPoint(0, 0));
    return shown.translated(-corner).adjusted(-lineWidth, -lineWidth, lineWidth, lineWidth);
}

void RegionMark::redraw()
{
    QRegion dirty;
    auto edges = [](const QRect& r) {
        QRegion band(r);
        // Only a band three pixels wide is repainted, not the picture inside; a rectangle under
        // six pixels across has no inside left and is repainted whole.
        return band.subtracted(r.adjusted(lineWidth + 1, lineWidth + 1, -lineWidth - 1, -lineWidth - 1));
    };
    // The old outline must be repainted as well, or it would stay on screen after a move or a
    // clear.
    if (!drawn.isEmpty())
        dirty += edges(drawn);
    drawn = outline();
    if (!drawn.isEmpty())
        dirty += edges(drawn);
    update(dirty);
}

bool RegionMark::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &cover)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(cover.rect());
        return false;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !(mouse->modifiers() & Qt::ShiftModifier))
            return false;
        anchor = reach = recordedAt(mouse->position());
        marked = dragging = true;
        redraw();
        return true;
    }
    case QEvent::MouseMove:
        if (!dragging)
            return false;
        reach = recordedAt(static_cast<QMouseEvent*>(event)->position());
        redraw();
        return true;
    case QEvent::MouseButtonRelease:
        if (!dragging)
            return false;
        dragging = false;
        return true;
    default:
        return false;
    }
}

void RegionMark::paintEvent(QPaintEvent*)
{
    if (!marked)
        return;
    // The view may have moved since the last redraw(), which needs to know where the outline was
    // really painted in order to erase it.
    drawn = outline();
    QPainter painter(this);
    // Filled edges, each one pixel wide: a stroked rectangle's edges fall
    // on either side of its bounds with the pen.
    auto frame = [&](const QRect& r, const QColor& color) {
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), color);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), color);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), color);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), color);
    };
    frame(drawn, QColor(20, 20, 20));
    frame(drawn.adjusted(1, 1, -1, -1), QColor(255, 210, 0));
}

}  // namespace telmora
