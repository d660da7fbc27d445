/*
 * Clips painted rows to the recorded screen, copies them into it and keeps the bounds of what was
 * painted, until takeChange() hands them over and starts afresh.
 */
#include "export/ScreenView.h"

#include <algorithm>
#include <cstring>

namespace telmora {

ScreenView::ScreenView(std::string path, int width, int height)
    : screen_(width, height), left_(width), top_(height), path_(std::move(path))
{
}

void ScreenView::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    // y counts from the top of the drawing area, strip included.
    y -= topStripHeight;
    if (y < 0 || y >= height() || x >= width())
        return;
    // Grays left of the screen are skipped: x = -3 drops the first 3. x is widened before the
    // minus, since negating the lowest int would overflow.
    std::size_t skip = x < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(x)) : 0;
    if (skip >= count)
        return;
    std::size_t column = static_cast<std::size_t>(std::max(x, 0));
    std::size_t n = std::min(count - skip, static_cast<std::size_t>(width()) - column);
    // Once something changed, the rows after only widen the rectangle; but
    // what leaves a row never painted as it was makes no band.
    bool copy = true;
    if (!changed_ || !screen_.made(y)) {
        copy = std::memcmp(screen_.row(y) + column, grays + skip, n) != 0;
        changed_ = changed_ || copy;
    }
    if (copy)
        std::memcpy(screen_.rowToPaint(y) + column, grays + skip, n);
    // Rows that changed nothing widen the bounds too; changed_ decides whether takeChange()
    // reports them.
    left_ = std::min(left_, static_cast<int>(column));
    right_ = std::max(right_, static_cast<int>(column + n));
    top_ = std::min(top_, y);
    bottom_ = std::max(bottom_, y + 1);
}

Rectangle ScreenView::takeChange()
{
    Rectangle change;
    if (changed_)
        change = {left_, top_, right_ - left_, bottom_ - top_};
    changed_ = false;
    // Inverted bounds, so that the next row painted sets all four.
    left_ = width();
    top_ = height();
    right_ = bottom_ = 0;
    return change;
}

}  // namespace telmora
