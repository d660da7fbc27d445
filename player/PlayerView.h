#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telmora {

// What a message tells: one of the player's four messages, or an error that a
// command let through. Views that act on what happened look at this, never
// at the text, which is for people.
enum class Notice { NotARecording, BadData, EndOfFile, PlaybackStopped, Error };

// A size in pixels of the drawing area.
struct AreaSize {
    int width = 0, height = 0;
};

// What the player needs of its window. The window implements it; tests use an
// off-screen view that paints into memory and records what happened.
class PlayerView {
public:
    virtual ~PlayerView() = default;

    // Current text of the path field.
    virtual std::string pathText() = 0;
    virtual std::string caption() = 0;
    virtual void setCaption(const std::string& text) = 0;

    // Twips (1/1440 inch) per screen pixel, across and down: 15 at 96 dpi.
    virtual double twipsPerPixelX() = 0;
    virtual double twipsPerPixelY() = 0;
    // Height of the path field in pixels of the drawing area.
    virtual int pathFieldHeight() = 0;
    // Outer size of the window in twips, frame and title bar included.
    virtual void setWindowWidth(double twips) = 0;
    virtual void setWindowHeight(double twips) = 0;

    virtual void setStepEnabled(bool enabled) = 0;

    // Paints one pixel of the drawing area (origin at the top-left corner of
    // the client area) in the gray red = green = blue = gray. Points outside
    // the area are dropped.
    virtual void setPixel(int x, int y, std::uint8_t gray) = 0;
    // Paints count pixels from (x, y) rightwards; the same as as many
    // setPixel calls, clipping included. Views override it to go faster.
    virtual void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
    {
        for (std::size_t c = 0; c < count; ++c)
            setPixel(x + static_cast<int>(c), y, grays[c]);
    }
    // Paints `rows` rows of count black pixels from (x, y) down; the same as
    // as many paintRow calls. Views override it to hold no memory for them.
    virtual void paintBlack(int x, int y, std::size_t count, int rows)
    {
        const std::vector<std::uint8_t> black(count, 0);
        for (int r = 0; r < rows; ++r)
            paintRow(x, y + r, black.data(), count);
    }
    // The gray the drawing area shows where no record has painted since
    // Open: a seek shows it there too, as playing from Open would. Black
    // unless a view says otherwise.
    virtual std::uint8_t startGray() { return 0; }
    // Paints `rows` rows of count pixels from (x, y) down in startGray();
    // the same as as many paintRow calls. Views override it to hold no
    // memory for them.
    virtual void paintStart(int x, int y, std::size_t count, int rows)
    {
        const std::uint8_t gray = startGray();
        if (gray == 0) {
            paintBlack(x, y, count, rows);
            return;
        }
        const std::vector<std::uint8_t> blank(count, gray);
        for (int r = 0; r < rows; ++r)
            paintRow(x, y + r, blank.data(), count);
    }
    // How far from its top-left corner the drawing area keeps what is
    // painted: pixels painted beyond are dropped, so the player need not
    // even read them. Unbounded unless a view says otherwise.
    virtual AreaSize drawingArea() { return {INT_MAX, INT_MAX}; }
    // The view's own memory for `width` pixels from (x, y) rightwards and as
    // many on each row below, one row right after the other, for the player
    // to read rows of pixels into straight from the file. `rows` asks for
    // rows and comes back as how many it holds. Null where the view keeps no
    // such memory, as by default.
    virtual std::uint8_t* rowsInPlace(int /*x*/, int /*y*/, int /*width*/, int& /*rows*/)
    {
        return nullptr;
    }
    // Paints count pixels from (x, y) rightwards with what the player read
    // into the memory rowsInPlace gave; as paintRow otherwise.
    virtual void paintedInPlace(int /*x*/, int /*y*/, std::size_t /*count*/) {}

    // Modal box with the text and an OK button; returns once dismissed.
    virtual void showMessage(Notice notice, const std::string& text) = 0;

    // Delivers the waiting window events (clicks, ticks, repaints, close)
    // through their handlers, each behind its own error boundary, and
    // returns. Handlers run inside this call, so commands nest.
    virtual void processPendingEvents() = 0;

    // Whether "Obey update timing" is ticked.
    virtual bool timingChecked() = 0;
    // Sets the timer's interval, which starts the count afresh.
    virtual void setTimerInterval(int ms) = 0;
    // Given just before the interval: when the record the timer is set for
    // is due, on now()'s clock. The interval is that rounded up to whole
    // milliseconds; a view with a finer timer may tick at this instead.
    virtual void setTimerDue(std::chrono::steady_clock::time_point) {}
    virtual void enableTimer() = 0;
    virtual void disableTimer() = 0;
    // The time that timed playback is paced by: each record is due at the
    // moment playback started plus the recording's time of it. A view with
    // a clock of its own (a test's, an export's) returns that instead.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

    // Ends the program at once; never returns.
    virtual void endProgram() = 0;
};

}  // namespace telmora
