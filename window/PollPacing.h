#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace telmora {

// When the player's polls for events, one after every painted row, look at
// the window system, and when they also hand it what was painted: often
// enough that a waiting click or tick runs well within a millisecond and
// painting shows at least every 16 ms, seldom enough that neither costs
// painting much.
class PollPacing {
public:
    using Clock = std::chrono::steady_clock;

    void painted(std::size_t pixels) { pixelsSinceClockRead += pixels; }

    // Whether this poll looks at the window system; if so, `now` is when.
    bool pollDue(Clock::time_point& now)
    {
        if (++callsSinceClockRead < callsPerClockRead && pixelsSinceClockRead < pixelsPerClockRead)
            return false;
        callsSinceClockRead = 0;
        pixelsSinceClockRead = 0;
        now = Clock::now();
        if (now - lastEvents < eventSlice)
            return false;
        lastEvents = now;
        return true;
    }

    // Whether the poll at `now` shows what was painted. A picture slow to
    // repaint (the fit view rescales what was painted) is shown less often,
    // so that painting keeps two thirds of the time.
    bool flushDue(Clock::time_point now, double repaintSeconds) const
    {
        const auto repaintCost = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(3 * repaintSeconds));
        return now - lastFlush >= std::max<Clock::duration>(flushInterval, repaintCost);
    }

    void flushed() { lastFlush = Clock::now(); }

    // The program is about to wait: the first poll after the wait looks at
    // the clock at once, so a timed record's tick is seen as soon as it is
    // due and keeps its timing.
    void waiting() { callsSinceClockRead = callsPerClockRead; }

private:
    // Painting is shown at least this often while a long frame is drawn.
    static constexpr std::chrono::milliseconds flushInterval{16};
    // Asking the window system for events costs a system call or more;
    // looking at most this often still delivers a waiting click or tick
    // well within a millisecond.
    static constexpr std::chrono::microseconds eventSlice{250};
    // Even reading the clock costs about as much as painting a few hundred
    // pixels, so it is read only once this many pixels have been painted or
    // this many calls have gone by: a few microseconds of work at most.
    static constexpr std::size_t pixelsPerClockRead = 8192;
    static constexpr int callsPerClockRead = 16;

    Clock::time_point lastFlush;
    Clock::time_point lastEvents;
    std::size_t pixelsSinceClockRead = 0;
    int callsSinceClockRead = 0;
};

}  // namespace telmora
