#include "Canvas.h"

#include "GrayToRgb32.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace telmora {

QColor Canvas::background() const { return window.palette().color(QPalette::Window); }

// Only the program sets the picture's size: the window manager may report
// other sizes on the way to the one asked for, or force a larger one, and
// neither may drop what was painted. Painting stays clipped to this picture.
void Canvas::resize(QSize size)
{
    if (image.size() == size)
        return;
    QImage resized(size, QImage::Format_RGB32);
    resized.fill(background());
    if (!image.isNull()) {
        QPainter painter(&resized);
        painter.drawImage(0, 0, image);
    }
    image = std::move(resized);
    dirty = dirty.intersected(image.rect());
}

std::size_t Canvas::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    if (y < 0 || y >= image.height() || count == 0)
        return 0;
    long long first = std::max<long long>(x, 0);
    long long last = std::min<long long>(static_cast<long long>(x) + static_cast<long long>(count),
                                         image.width());
    if (first >= last)
        return 0;
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y)) + first;
    const std::size_t n = static_cast<std::size_t>(last - first);
    grayToRgb32(grays + (first - x), out, n);
    // Grown by hand: the general union is a call per row.
    const int left = static_cast<int>(first), right = static_cast<int>(last) - 1;
    if (dirty.isEmpty())
        dirty.setCoords(left, y, right, y);
    else
        dirty.setCoords(std::min(dirty.left(), left), std::min(dirty.top(), y),
                        std::max(dirty.right(), right), std::max(dirty.bottom(), y));
    return n;
}

bool Canvas::flush()
{
    if (!dirty.isEmpty()) {
        window.update(dirty);
        dirty = QRect();
    }
    bool deliver = repaintHeld;
    repaintHeld = false;
    return deliver;
}

// While the player paints, a repaint of the window costs a round trip to
// the window system, and the Step button changes state with every record:
// such repaints wait for the next flush, at most one flush interval.
bool Canvas::holdUpdateRequest()
{
    if (!holdingRepaints)
        return false;
    repaintHeld = true;
    return true;
}

void Canvas::paint(QPainter& painter, const QRegion& asked) const
{
    for (const QRect& rect : asked)
        painter.drawImage(rect, image, rect);
    // Nothing was painted beyond the picture; show it as the bare window.
    for (const QRect& rect : asked.subtracted(image.rect()))
        painter.fillRect(rect, background());
}

}  // namespace telmora
