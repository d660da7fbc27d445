#pragma once

// What the views that paint the recorded screen into memory share: where a
// painted row lands on that screen, the rectangle the rows painted, and the
// window a view without one pretends to be.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "player/PlayerView.h"
#include "player/WindowSize.h"
#include "recording/Format.h"

namespace telmora {

// The part of a row of the drawing area that falls on the recorded screen.
struct ScreenSpan {
    int row = 0;
    int column = 0;
    // The painted pixels left of the screen, which it drops.
    std::size_t skip = 0;
    std::size_t count = 0;
};

// Where `count` pixels painted from (x, y) of the drawing area land on a
// width x height recorded screen, which starts below the control strip;
// nothing when none of them does.
inline std::optional<ScreenSpan> onScreen(int x, int y, std::size_t count, int width, int height)
{
    y -= topStripHeight;
    if (y < 0 || y >= height || x >= width)
        return std::nullopt;
    const std::size_t skip = x < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(x)) : 0;
    if (skip >= count)
        return std::nullopt;
    const int column = std::max(x, 0);
    return ScreenSpan{y, column, skip, std::min(count - skip, static_cast<std::size_t>(width - column))};
}

// The smallest rectangle of the screen that holds every span painted since
// it was cleared.
class PaintedArea {
public:
    void add(const ScreenSpan& span)
    {
        left = std::min(left, span.column);
        right = std::max(right, span.column + static_cast<int>(span.count));
        top = std::min(top, span.row);
        bottom = std::max(bottom, span.row + 1);
    }
    void addScreen(int width, int height)
    {
        left = top = 0;
        right = std::max(right, width);
        bottom = std::max(bottom, height);
    }
    // No width while nothing was painted.
    Rectangle rectangle() const
    {
        return right > left && bottom > top ? Rectangle{left, top, right - left, bottom - top} : Rectangle{};
    }
    void clear() { *this = PaintedArea(); }
    Rectangle take()
    {
        const Rectangle painted = rectangle();
        clear();
        return painted;
    }

private:
    int left = INT_MAX, top = INT_MAX, right = 0, bottom = 0;
};

// A recorded screen kept as width x height grays, row after row, black where
// nothing was painted, and the rectangle painted since it was last taken.
class FlatScreen {
public:
    // Black, of that size, with nothing painted; no memory for no pixel.
    // The memory is zeroed by the system page by page as it is touched, so
    // a screen of a gigabyte costs only the rows painted.
    void resize(int width, int height)
    {
        pixels.reset();
        area.clear();
        w = width;
        h = height;
        const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (size == 0)
            return;
        pixels.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
        if (!pixels)
            throw std::bad_alloc();
    }
    // As PlayerView::paintRow: (x, y) is a point of the drawing area.
    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
    {
        if (!pixels)
            return;
        const std::optional<ScreenSpan> span = onScreen(x, y, count, w, h);
        if (!span)
            return;
        std::memcpy(pixels.get() + static_cast<std::size_t>(span->row) * static_cast<std::size_t>(w) +
                        static_cast<std::size_t>(span->column),
                    grays + span->skip, span->count);
        area.add(*span);
    }
    // The whole screen counts as painted, for a reader that has never seen it.
    void paintedAll() { area.addScreen(w, h); }

    int width() const { return w; }
    int height() const { return h; }
    // Null for a screen with no pixel.
    const std::uint8_t* data() const { return pixels.get(); }
    Rectangle painted() const { return area.rectangle(); }
    Rectangle takePainted() { return area.take(); }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };

    int w = 0, h = 0;
    std::unique_ptr<std::uint8_t, Free> pixels;
    PaintedArea area;
};

// A PlayerView with no window, at 96 dpi: the window's size and the step
// button are nothing to it, no events wait, timed playback obeys the timing,
// and the timer is only remembered as on or off for whoever drives it.
class WindowlessView : public PlayerView {
public:
    explicit WindowlessView(std::string path) : path(std::move(path)) {}

    std::string pathText() override { return path; }
    std::string caption() override { return captionText; }
    void setCaption(const std::string& text) override { captionText = text; }
    double twipsPerPixelX() override { return twipsPerPixelAt96Dpi; }
    double twipsPerPixelY() override { return twipsPerPixelAt96Dpi; }
    int pathFieldHeight() override { return pathFieldHeightAt96Dpi; }
    void setWindowWidth(double) override {}
    void setWindowHeight(double) override {}
    void setStepEnabled(bool) override {}
    void setPixel(int x, int y, std::uint8_t gray) override { paintRow(x, y, &gray, 1); }
    void processPendingEvents() override {}
    bool timingChecked() override { return true; }
    void enableTimer() override { timerIsOn = true; }
    void disableTimer() override { timerIsOn = false; }
    void endProgram() override {}

    // Whether a record waits for the timer: timed playback goes on.
    bool timerOn() const { return timerIsOn; }

private:
    std::string path;
    std::string captionText;
    bool timerIsOn = false;
};

}  // namespace telmora
