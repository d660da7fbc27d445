#pragma once

// The player of a page in a browser, and the view it paints: the screen in
// memory at one byte a pixel, and what changed since the page last painted
// its canvas.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "player/Player.h"
#include "player/WindowlessView.h"
#include "recording/Format.h"

namespace telmora {

// The view the page's player paints: the page's events come between the
// calls into the module, so none is ever pending inside a command.
class PageView : public WindowlessView {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `clock`, when given, paces timed playback instead of the machine's.
    explicit PageView(std::string path, Clock clock = {});

    // The recorded screen, black.
    void size(int w, int h);

    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count) override
    {
        flat.paintRow(x, y, grays, count);
    }
    AreaSize drawingArea() override { return {flat.width(), topStripHeight + flat.height()}; }
    void showMessage(Notice notice, const std::string& text) override;
    void setTimerInterval(int ms) override;
    // The clock the player paces by: the page's, moved on by what the waits
    // cut by the idle limit skipped.
    std::chrono::steady_clock::time_point now() override
    {
        return (clock ? clock() : PlayerView::now()) + skipped;
    }
    // No wait longer than limitMs of the recording's clock, at the speed
    // `speed` tells: a longer one is skipped through but for the limit.
    void limitWaits(std::int64_t limitMs, std::function<double()> speed);

    // The part of the screen painted since the last call; no width when none.
    Rectangle takeChange() { return flat.takePainted(); }
    const std::uint8_t* pixels() const { return flat.data(); }
    std::string takeMessage() { return std::exchange(message, std::string()); }

    int screenWidth() const { return flat.width(); }
    int screenHeight() const { return flat.height(); }
    // The timer as the player set it last; every setting counts, as each
    // starts the interval afresh.
    int timerInterval() const { return timerMs; }
    std::uint64_t timerSettings() const { return timerArmings; }

private:
    int timerMs = 0;
    std::uint64_t timerArmings = 0;
    std::optional<std::int64_t> idleLimitMs;
    std::function<double()> speedNow;
    std::chrono::steady_clock::duration skipped{0};
    Clock clock;
    std::string message;
    FlatScreen flat;
};

class Page {
public:
    // A canvas larger than this on a side is refused by browsers.
    static constexpr int maxSide = 16384;
    static constexpr int statusFields = 14;

    explicit Page(std::string path, PageView::Clock clock = {});
    // Waits longer than limitMs are cut to it, as export's --idle-limit cuts them.
    void limitWaits(std::int64_t limitMs);
    // Opens the recording and shows its first record; 0 when nothing can be
    // shown (the reason is the message). The seek engine's scan and
    // snapshots are left for settle(), or for the first command that needs
    // them, so that the first record is shown without waiting for them.
    int open();
    // Does the seek engine's work that open() left.
    void settle();
    void tick();
    // The window's key of that name (the page's KeyboardEvent.key); false
    // for a key that is not one.
    bool key(const std::string& name, bool shift);
    void command(const std::function<void(Player&)>& what);
    // Record shown, records, final, record ms, position ms, length ms,
    // paused, speed, timer on, timer ms, timer armings, width, height,
    // playing; valid until the next call.
    const double* status();
    // What changed since the last call, as x, y, width and height.
    const int* change();
    // The timeline's strip in `columns` equal stretches of the length, as the
    // window draws it, three numbers each: the activity from 0 to 1, or -1
    // where no record is; 1 where the stretch is mostly idle; 1 where it
    // holds a mark. All 0 until the scan has found something; valid until
    // the next call.
    static constexpr int stripFields = 3;
    const double* strip(int columns);
    // The message to show, once; empty when there is none new.
    const char* message();
    const char* caption();
    PageView& screenView() { return view; }

private:
    PageView view;
    Player player;
    double statusBuf[statusFields] = {};
    int changeBuf[4] = {};
    std::vector<double> stripBuf;
    std::string messageText;
    std::string captionText;
};

}  // namespace telmora
