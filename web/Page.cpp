// The page's entry points: the real Player, over a view that keeps the
// screen in memory for the page's script to paint into its canvas. The
// script only shows what these return and calls them for the clock's ticks,
// the keys and the timeline; every rule of playback stays in player/.

#include "web/Page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/CommandLine.h"
#include "player/Player.h"
#include "player/SeekEngine.h"
#include "player/WindowSize.h"

// The module keeps these by the link's list of exported functions.
#define PAGE_ENTRY extern "C"

namespace telmora {

PageView::PageView(std::string path, Clock clock) : WindowlessView(std::move(path)), clock(std::move(clock)) {}

void PageView::size(int w, int h)
{
    flat.resize(w, h);
    flat.paintedAll();
}

void PageView::showMessage(Notice notice, const std::string& text)
{
    // The end of the recording is where playback stops, as the timeline
    // shows; the page has no box to dismiss for it.
    if (notice == Notice::EndOfFile || notice == Notice::PlaybackStopped)
        return;
    message = text;
}

void PageView::setTimerInterval(int ms)
{
    // The player counts the whole wait on its clock; the timer runs for the
    // limit only, and the clock skips the rest at once.
    if (idleLimitMs && speedNow) {
        const double limit = static_cast<double>(*idleLimitMs) / speedNow();
        if (ms > limit) {
            skipped += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double, std::milli>(ms - std::ceil(limit)));
            ms = static_cast<int>(std::ceil(limit));
        }
    }
    timerMs = ms;
    ++timerArmings;
}

void PageView::limitWaits(std::int64_t limitMs, std::function<double()> speed)
{
    idleLimitMs = limitMs;
    speedNow = std::move(speed);
}

Page::Page(std::string path, PageView::Clock clock) : view(std::move(path), std::move(clock)), player(view) {}

int Page::open()
{
    RecordingFile probe;
    try {
        probe.open(view.pathText());
        Bytes buf, name;
        FormatReader reader(probe, buf, false);
        int w = 0, h = 0;
        if (reader.readMagic() && reader.readScreenName(name) == PieceRead::Whole &&
            reader.readScreenSize(w, h) == PieceRead::Whole) {
            if (w > maxSide || h > maxSide) {
                view.showMessage(Notice::Error, "The recorded screen is " + std::to_string(w) + "x" +
                                                    std::to_string(h) +
                                                    ", larger than a page's canvas can be (" +
                                                    std::to_string(maxSide) + " on a side).");
                return 0;
            }
            view.size(w, h);
        }
    } catch (const std::exception& error) {
        view.showMessage(Notice::Error, error.what());
        return 0;
    }
    probe.close();
    // Open makes the seek engine, whose work waits for settle() where there
    // are no threads: the timeline has its length once that is done.
    runEvent(view, [this] { player.open(); });
    return player.recordedWidth() > 0 ? 1 : 0;
}

void Page::settle()
{
    runEvent(view, [this] {
        if (const SeekEngine* engine = player.seekEngine())
            engine->catchUp();
    });
}

const double* Page::strip(int columns)
{
    columns = std::clamp(columns, 1, maxSide);
    stripBuf.assign(static_cast<std::size_t>(columns) * stripFields, 0);
    const SeekEngine* engine = player.seekEngine();
    if (!engine)
        return stripBuf.data();
    const double screen = static_cast<double>(view.screenWidth()) * view.screenHeight();
    const std::vector<ActivitySpan> spans = engine->recordIndex().activity(columns, player.status().lengthMs);
    double* out = stripBuf.data();
    for (const ActivitySpan& span : spans) {
        out[0] = span.records > 0 ? span.level(screen) : -1;
        out[1] = span.mostlyIdle() ? 1 : 0;
        out[2] = span.marked ? 1 : 0;
        out += stripFields;
    }
    return stripBuf.data();
}

void Page::limitWaits(std::int64_t limitMs)
{
    view.limitWaits(limitMs, [this] { return player.speed(); });
}

void Page::command(const std::function<void(Player&)>& what)
{
    runEvent(view, [&] { what(player); });
}

void Page::tick()
{
    runEvent(view, [this] { player.timerTick(); });
}

bool Page::key(const std::string& name, bool shift)
{
    // The window's keys, by the names the page's KeyboardEvent.key gives.
    using Command = std::function<void(Player&)>;
    constexpr std::int64_t step = 5000, stride = 60000;
    const std::int64_t by = shift ? stride : step;
    const std::vector<std::pair<std::string_view, Command>> keys = {
        {"p", [](Player& p) { p.togglePause(); }},
        {"P", [](Player& p) { p.togglePause(); }},
        {" ", [](Player& p) { p.togglePause(); }},
        {"ArrowRight", [by](Player& p) { p.seekBy(by); }},
        {"ArrowLeft", [by](Player& p) { p.seekBy(-by); }},
        {".", [](Player& p) { p.seekRecords(1); }},
        {",", [](Player& p) { p.seekRecords(-1); }},
        {"Home", [](Player& p) { p.seekToFirst(); }},
        {"End", [](Player& p) { p.seekToLast(); }},
        {"]", [](Player& p) { p.setSpeed(p.speed() * 2); }},
        {"[", [](Player& p) { p.setSpeed(p.speed() / 2); }},
        {"Backspace", [](Player& p) { p.setSpeed(1); }},
        {"PageUp", [](Player& p) { p.seekToPreviousMark(); }},
        {"PageDown", [](Player& p) { p.seekToNextMark(); }},
    };
    for (const auto& [key, what] : keys)
        if (key == name) {
            command(what);
            return true;
        }
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        const int tenths = name[0] - '0';
        command([tenths](Player& p) { p.seekToFraction(tenths); });
        return true;
    }
    return false;
}

const double* Page::status()
{
    double* out = statusBuf;
    const PlaybackStatus s = player.status();
    out[0] = static_cast<double>(s.record);
    out[1] = static_cast<double>(s.records);
    out[2] = s.recordsFinal ? 1 : 0;
    out[3] = static_cast<double>(s.recordMs);
    out[4] = static_cast<double>(s.positionMs);
    out[5] = static_cast<double>(s.lengthMs);
    out[6] = s.paused ? 1 : 0;
    out[7] = s.speed;
    out[8] = view.timerOn() ? 1 : 0;
    out[9] = view.timerInterval();
    out[10] = static_cast<double>(view.timerSettings());
    out[11] = view.screenWidth();
    out[12] = view.screenHeight();
    // Playing: the timer runs for a record, and no pause holds it.
    out[13] = view.timerOn() && !s.paused ? 1 : 0;
    return statusBuf;
}

const int* Page::change()
{
    const Rectangle r = view.takeChange();
    changeBuf[0] = r.x;
    changeBuf[1] = r.y;
    changeBuf[2] = r.w;
    changeBuf[3] = r.h;
    return changeBuf;
}

const char* Page::caption()
{
    captionText = view.caption();
    return captionText.c_str();
}

const char* Page::message()
{
    messageText = view.takeMessage();
    return messageText.c_str();
}

}  // namespace telmora

// The C entry points the page's script calls, on the page that page_open
// made and page_close ends.
using telmora::Page;

PAGE_ENTRY Page* page_open(const char* path)
{
    auto* page = new Page(path);
    page->open();
    return page;
}

// The seek engine's work that page_open left, once the first record is shown.
PAGE_ENTRY void page_settle(Page* page)
{
    page->settle();
}

PAGE_ENTRY void page_limit_waits(Page* page, double ms)
{
    page->limitWaits(static_cast<std::int64_t>(std::llround(ms)));
}

PAGE_ENTRY void page_close(Page* page)
{
    delete page;
}

PAGE_ENTRY void page_tick(Page* page)
{
    page->tick();
}

PAGE_ENTRY int page_key(Page* page, const char* name, int shift)
{
    return page->key(name, shift != 0) ? 1 : 0;
}

PAGE_ENTRY void page_seek(Page* page, double ms)
{
    const auto to = static_cast<std::int64_t>(std::llround(ms));
    page->command([to](telmora::Player& p) { p.seekTo(to); });
}

PAGE_ENTRY void page_toggle(Page* page)
{
    page->command([](telmora::Player& p) { p.togglePause(); });
}

PAGE_ENTRY void page_set_speed(Page* page, double factor)
{
    page->command([factor](telmora::Player& p) { p.setSpeed(factor); });
}

PAGE_ENTRY const double* page_status(Page* page)
{
    return page->status();
}

// The part of the screen painted since the last call, as x, y, width and
// height; no width when none.
PAGE_ENTRY const int* page_change(Page* page)
{
    return page->change();
}

// The timeline's strip: three numbers for each of `columns` stretches.
PAGE_ENTRY const double* page_strip(Page* page, int columns)
{
    return page->strip(columns);
}

// The screen, one gray byte a pixel, row after row.
PAGE_ENTRY const std::uint8_t* page_screen(Page* page)
{
    return page->screenView().pixels();
}

// The message to show, once; empty when there is none new.
PAGE_ENTRY const char* page_message(Page* page)
{
    return page->message();
}

// The caption the window would show.
PAGE_ENTRY const char* page_caption(Page* page)
{
    return page->caption();
}

// A time as --at takes it, in ms; -1 when the text is none.
PAGE_ENTRY double page_time(const char* text)
{
    const std::optional<std::int64_t> ms = telmora::cli::timeMs(text);
    return ms ? static_cast<double>(*ms) : -1;
}
