#include "export/ScreenView.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace telmora {

ScreenView::ScreenView(std::string path, int width, int height)
    : WindowlessView(std::move(path)), screen_(width, height)
{
}

void ScreenView::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    const std::optional<ScreenSpan> span = onScreen(x, y, count, width(), height());
    if (!span)
        return;
    const auto column = static_cast<std::size_t>(span->column);
    // Once something changed, the rows after only widen the rectangle; but
    // what leaves a row never painted as it was makes no band.
    bool copy = true;
    if (!changed_ || !screen_.made(span->row)) {
        copy = std::memcmp(screen_.row(span->row) + column, grays + span->skip, span->count) != 0;
        changed_ = changed_ || copy;
    }
    if (copy)
        std::memcpy(screen_.rowToPaint(span->row) + column, grays + span->skip, span->count);
    painted_.add(*span);
}

Rectangle ScreenView::takeChange()
{
    const Rectangle painted = painted_.take();
    return std::exchange(changed_, false) ? painted : Rectangle{};
}

}  // namespace telmora
