#include "player/Player.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "player/SeekEngine.h"
#include "recording/Clock.h"

namespace telmora {

namespace {

// Runs `undo` when the scope ends, however it ends.
template <class F>
struct OnExit {
    F undo;
    ~OnExit() { undo(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

}  // namespace

Player::Player(PlayerView& view, PixelReads reads) : view(view), reads(reads) {}

Player::~Player() = default;

void Player::open() { openRecording(view.pathText(), true); }

void Player::openRecording(const std::string& path, bool paintFirst)
{
    // An error here leaves everything as it was, including a recording that
    // is still playing.
    recording.open(path);
    try {
        if (!reader().readMagic()) {
            view.showMessage(Notice::NotARecording, "Not a KASPUL01 file!");
            recording.close();
            return;
        }
        Bytes name;
        reader().readScreenName(name);
        view.setCaption("TELMORA - [" + screenNameCaption(name) + "]");

        reader().readScreenSize(screenWidth, screenHeight);
        view.setCaption(view.caption() + " " + std::to_string(screenWidth) + "x" +
                        std::to_string(screenHeight));
        // The path field's height is added as a count of pixels, unconverted:
        // that sum is the window's designed outer size, and views take the
        // recorded screen back out of it by the same sum.
        view.setWindowWidth(outerWidthTwips(view.twipsPerPixelX(), screenWidth));
        view.setWindowHeight(
            outerHeightTwips(view.twipsPerPixelY(), screenHeight, view.pathFieldHeight()));
    } catch (const std::exception&) {
        // A header that cannot be read must not hold the slot, or no other
        // recording could be opened.
        recording.close();
        throw;
    }
    openedPath = path;
    recordsStart = recording.position();
    waiting = recordPending = paced = paused = deferredResume = false;
    heldMs.reset();
    if (engine && !engine->serves(recording))
        engine.reset();
    if (!engine && reads == PixelReads::WholeRecord) {
        // Without an engine the recording still plays; navigation tries again.
        try {
            seeker();
        } catch (const std::exception&) {
        }
    }
    busy = false;
    if (paintFirst) {
        shownRecord = 0;
        shownMs = positionMs = 0;
        step(true);
    }
}

bool Player::reopen()
{
    if (recording.isOpen())
        return true;
    if (openedPath.empty())
        return false;
    const std::string path = openedPath;
    openRecording(path, false);
    return recording.isOpen();
}

SeekEngine& Player::seeker()
{
    if (engine && engine->serves(recording) && engine->isReleased()) {
        try {
            engine->reacquire(openedPath);
        } catch (const std::exception&) {
            engine.reset();
        }
    }
    if (!engine || !engine->serves(recording)) {
        engine.reset();
        SeekEngine::Limits limits = SeekEngine::limitsFor(screenWidth, screenHeight);
        limits.snapshots = limits.snapshots && reads == PixelReads::WholeRecord;
        engine = std::make_unique<SeekEngine>(openedPath, recording, recordsStart, screenWidth,
                                              screenHeight, limits);
    }
    return *engine;
}

bool Player::readRecord(RecordHeader& header, bool first)
{
    const std::uint64_t markerAt = recording.position();
    if (reader().readRecordHeader(header) == PieceRead::BadMarker) {
        // Past the first record, a marker with no byte in the file means
        // the data ended: the file was cut while it played, and what was
        // read ahead of the cut is gone from it. A recording with no record
        // at all is bad data, as are bytes that are there but not a marker.
        bool ended = !first && (readBuf.empty() || !recording.holdsByteAt(markerAt));
        if (ended)
            view.showMessage(Notice::EndOfFile, "end of file!");
        else
            view.showMessage(Notice::BadData, "BAD FRAMEBUFFER DATA!");
        stopRecording();
        return false;
    }
    const Rectangle& rect = header.rect;
    if (reads == PixelReads::WholeRecord)
        recording.readField(static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h),
                            readBuf);
    return true;
}

void Player::nextShown(const std::string& delayText, bool first)
{
    std::int64_t wait = 0;
    try {
        wait = first ? 0 : recordWaitMs(delayText);
    } catch (const std::exception&) {
        // Stepping never looks at delays; a record the clock cannot time
        // takes the time of the one before.
    }
    shownRecord = first ? 1 : shownRecord + 1;
    shownMs += wait;
    if (first)
        shownMs = 0;
    positionMs = shownMs;
    heldMs.reset();
}

void Player::stopRecording()
{
    recording.close();
    // Nothing holds the file once the recording is closed; what the engine
    // found is kept for the keys, which open it again, when it is complete.
    if (engine) {
        if (engine->totals().finished)
            engine->release();
        else
            engine.reset();
    }
    busy = false;
    waiting = recordPending = paced = paused = deferredResume = false;
    heldMs.reset();
    view.disableTimer();
}

void Player::step() { step(false); }

void Player::step(bool first)
{
    if (busy)
        return;
    busy = true;
    view.setStepEnabled(false);
    try {
        RecordHeader header;
        if (!readRecord(header, first))
            return;
        nextShown(header.delayText, first);
        const Rectangle& rect = header.rect;
        drawFrame(rect.x, rect.y, rect.w, rect.h);
        busy = false;
        if (recording.atEnd()) {
            view.showMessage(Notice::EndOfFile, "end of file!");
            stopRecording();
        } else {
            view.setStepEnabled(true);
        }
    } catch (const std::exception&) {
        deferredSeek.reset();
        deferredResume = false;
        stopRecording();
        throw;
    }
    runDeferred();
}

void Player::drawFrame(int x, int y, int w, int h)
{
    const std::size_t width = static_cast<std::size_t>(std::max(w, 0));
    if (reads == PixelReads::RowByRow) {
        // Rows come in reads of about rowReadBytes, or one row when a row is
        // larger. A row cut short by the end of the file is painted as far
        // as it goes, and the rows after it get nothing, as with a whole
        // record.
        const int rowsPerRead =
            static_cast<int>(std::max<std::size_t>(1, rowReadBytes / std::max<std::size_t>(width, 1)));
        for (int r = 0; r < h;) {
            int rows = std::min(rowsPerRead, h - r);
            recording.readField(width * static_cast<std::size_t>(rows), readBuf);
            for (int i = 0; i < rows; ++i, ++r) {
                std::size_t k = static_cast<std::size_t>(i) * width;
                if (k >= readBuf.size())
                    return;
                view.paintRow(x, y + r + topStripHeight, readBuf.data() + k,
                              std::min(width, readBuf.size() - k));
            }
            if (readBuf.size() < width * static_cast<std::size_t>(rows))
                return;
        }
        return;
    }
    for (int r = 0; r < h; ++r) {
        // readBuf is looked at afresh for every row: a command run inside
        // processPendingEvents() may have replaced it.
        std::size_t k = static_cast<std::size_t>(r) * width;
        std::size_t count = k < readBuf.size() ? std::min(width, readBuf.size() - k) : 0;
        if (count > 0)
            view.paintRow(x, y + r + topStripHeight, readBuf.data() + k, count);
        view.processPendingEvents();
    }
}

void Player::unload()
{
    engine.reset();
    recording.close();
    view.endProgram();
}

void Player::play()
{
    paused = false;
    deferredResume = false;
    heldMs.reset();
    playOn();
}

void Player::playOn()
{
    if (view.timingChecked()) {
        timedstart();
        return;
    }
    ++continuousRuns;
    OnExit done{[this] { --continuousRuns; }};
    try {
        for (;;) {
            // Paused, playback stops at the record shown and says nothing.
            if (paused)
                return;
            // A step still painting further up, or a timed record waiting
            // for its tick, would make every step here return at once: stop
            // instead of spinning.
            if (busy)
                break;
            if (recording.atEnd()) {
                // A tick, or a seek to the last record, left the end
                // unnoticed; finish the recording as a step would.
                view.setStepEnabled(false);
                view.showMessage(Notice::EndOfFile, "end of file!");
                stopRecording();
                break;
            }
            step();
            if (paused)
                return;
            view.processPendingEvents();
        }
    } catch (const std::exception&) {
        // Any failure of the loop ends playback with the same message.
    }
    view.showMessage(Notice::PlaybackStopped, "playback stopped.");
}

Player::TimePoint Player::dueOf(std::int64_t ms) const
{
    std::chrono::duration<double, std::milli> after((static_cast<double>(ms) - baseMs) / speedFactor);
    return baseAt + std::chrono::duration_cast<TimePoint::duration>(after);
}

void Player::armTimer(TimePoint now)
{
    // Rounded up, so that a timer that keeps its interval never paints a
    // record before it is due.
    double left = std::chrono::duration<double, std::milli>(tickDue - now).count();
    double ms = std::clamp(std::ceil(left), 0.0, static_cast<double>(INT_MAX));
    view.setTimerInterval(static_cast<int>(ms));
    view.enableTimer();
}

std::int64_t Player::currentPositionMs() const
{
    if (waiting && recordPending && paced) {
        double at = baseMs + std::chrono::duration<double, std::milli>(view.now() - baseAt).count() *
                                 speedFactor;
        return std::clamp(static_cast<std::int64_t>(std::floor(at)), shownMs, pendingMs);
    }
    return positionMs;
}

void Player::timedstart()
{
    if (busy)
        return;
    busy = true;
    view.setStepEnabled(false);
    try {
        if (recording.atEnd()) {
            view.showMessage(Notice::EndOfFile, "end of file!");
            stopRecording();
            return;
        }
        const std::uint64_t at = recording.position();
        RecordHeader header;
        if (!readRecord(header, false))
            return;
        // The clock's wait: the timer's interval rule, and its Overflow for a
        // delay it cannot hold, before the timer is touched.
        const std::int64_t wait = recordWaitMs(header.delayText);
        pendingDelayText = header.delayText;
        pendingX = header.rect.x;
        pendingY = header.rect.y;
        pendingWidth = header.rect.w;
        pendingHeight = header.rect.h;
        pendingOffset = at;
        pendingMs = shownMs + wait;
        recordPending = true;
        const TimePoint now = view.now();
        if (!paced) {
            // Playback starts (or starts again after a pause, a seek or a
            // change of speed) now; every later record is due by the
            // recording's clock from here, however late a tick comes.
            paced = true;
            baseAt = now;
            baseMs = static_cast<double>(pendingMs - (heldMs ? std::min(*heldMs, wait) : wait));
        }
        heldMs.reset();
        tickDue = dueOf(pendingMs);
        waiting = true;
        armTimer(now);
    } catch (const std::exception&) {
        stopRecording();
        throw;
    }
}

void Player::timerTick()
{
    // The timer runs only while a record waits for it; no later tick may
    // repaint stale bytes.
    view.disableTimer();
    if (!waiting)
        return;
    const TimePoint now = view.now();
    if (now < tickDue) {
        // A timer that fires early waits for the rest.
        armTimer(now);
        return;
    }
    waiting = false;
    if (recordPending) {
        recordPending = false;
        shownRecord += 1;
        shownMs = positionMs = pendingMs;
        ticking = true;
        OnExit done{[this] { ticking = false; }};
        drawFrame(pendingX, pendingY, pendingWidth, pendingHeight);
    }
    busy = false;
    runDeferred();
    if (waiting || busy)
        return;
    if (paused) {
        if (recording.isOpen())
            view.setStepEnabled(true);
        return;
    }
    play();
}

void Player::togglePause()
{
    if (playing()) {
        pause();
        return;
    }
    if (busy) {
        // A step is painting with nothing playing: play once it is painted.
        paused = false;
        deferredResume = !deferredResume;
        return;
    }
    resume();
}

void Player::pause()
{
    paused = true;
    deferredResume = false;
    positionMs = currentPositionMs();
    paced = false;
    if (!waiting)
        // Continuous playback, or a tick painting: they stop once the record
        // under way is painted.
        return;
    if (recordPending) {
        double left = std::chrono::duration<double, std::milli>(tickDue - view.now()).count();
        heldMs = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(left * speedFactor)));
        // The record read ahead is read again on resuming.
        recording.seek(pendingOffset);
    }
    view.disableTimer();
    waiting = recordPending = false;
    busy = false;
    view.setStepEnabled(true);
}

void Player::resume()
{
    paused = false;
    if (!recording.isOpen()) {
        // Played to its end: from the start again.
        if (!reopen())
            return;
        std::optional<RecordPlace> first = seeker().record(1);
        if (!first) {
            stopRecording();
            return;
        }
        showTarget({*first, 0});
    }
    playOn();
}

void Player::setSpeed(double factor)
{
    factor = std::clamp(factor, minSpeed, maxSpeed);
    if (factor == speedFactor)
        return;
    if (waiting && recordPending && paced) {
        // The wait under way goes on at the new speed from where it stands.
        const TimePoint now = view.now();
        baseMs = baseMs + std::chrono::duration<double, std::milli>(now - baseAt).count() * speedFactor;
        baseAt = now;
        speedFactor = factor;
        tickDue = dueOf(pendingMs);
        armTimer(now);
        return;
    }
    speedFactor = factor;
    // Between a tick's paint and the next record, the next waits afresh.
    paced = false;
}

void Player::navigate(const std::function<std::optional<Target>(SeekEngine&, const Target&)>& resolve)
{
    const bool wasOpen = recording.isOpen();
    if (!reopen())
        return;
    try {
        Target from = deferredSeek ? *deferredSeek
                                   : Target{{shownRecord, 0, shownMs}, currentPositionMs()};
        std::optional<Target> to = resolve(seeker(), from);
        if (!to) {
            // Nothing plays in it; a recording opened only for this closes.
            if (!wasOpen)
                stopRecording();
            return;
        }
        if (painting()) {
            deferredSeek = to;
            return;
        }
        showTarget(*to);
    } catch (const std::exception&) {
        // Under a paint the slot is the step's; otherwise nothing is left
        // half done.
        if (!painting()) {
            view.setStepEnabled(false);
            stopRecording();
        }
        throw;
    }
}

std::optional<Player::Target> Player::atTime(SeekEngine& engine, std::int64_t ms)
{
    std::optional<RecordPlace> place = engine.recordAtTime(ms);
    if (!place)
        return std::nullopt;
    IndexTotals found = engine.totals();
    std::int64_t at = std::max<std::int64_t>(ms, 0);
    if (found.finished && at > found.lengthMs)
        at = found.lengthMs;
    return Target{*place, std::max(at, place->ms)};
}

void Player::showTarget(const Target& target)
{
    const bool timed = waiting;
    if (waiting) {
        view.disableTimer();
        waiting = recordPending = false;
        busy = false;
    }
    SeekEngine::Shown shown = seeker().show(target.place, view);
    recording.seek(shown.nextOffset);
    shownRecord = shown.place.record;
    shownMs = shown.place.ms;
    positionMs = shown.place.record == target.place.record ? target.positionMs : shownMs;
    heldMs.reset();
    paced = false;
    if (timed && !paused) {
        // Timed playback goes on from here: the tick that comes at once reads
        // the next record, which then waits its own interval. Should that
        // meet the end, playback, not the seek, says so.
        busy = true;
        waiting = true;
        view.setStepEnabled(false);
        const TimePoint now = view.now();
        tickDue = now;
        armTimer(now);
        return;
    }
    view.setStepEnabled(true);
}

void Player::runDeferred()
{
    if (deferredSeek) {
        Target target = *deferredSeek;
        deferredSeek.reset();
        if (reopen())
            showTarget(target);
    }
    if (deferredResume) {
        deferredResume = false;
        if (!playing())
            resume();
    }
}

void Player::seekTo(std::int64_t ms)
{
    navigate([ms](SeekEngine& e, const Target&) { return atTime(e, ms); });
}

void Player::seekBy(std::int64_t deltaMs)
{
    navigate([deltaMs](SeekEngine& e, const Target& from) {
        return atTime(e, from.positionMs + std::clamp<std::int64_t>(deltaMs, -INT64_MAX / 4, INT64_MAX / 4));
    });
}

void Player::seekRecords(std::int64_t delta)
{
    navigate([delta](SeekEngine& e, const Target& from) -> std::optional<Target> {
        std::uint64_t k = from.place.record;
        if (delta < 0)
            k -= std::min<std::uint64_t>(k, static_cast<std::uint64_t>(-(delta + 1)) + 1);
        else
            k += std::min<std::uint64_t>(static_cast<std::uint64_t>(delta), UINT64_MAX - k);
        std::optional<RecordPlace> place = e.record(k);
        if (!place)
            return std::nullopt;
        return Target{*place, place->ms};
    });
}

void Player::seekToFirst()
{
    navigate([](SeekEngine& e, const Target&) -> std::optional<Target> {
        std::optional<RecordPlace> place = e.record(1);
        if (!place)
            return std::nullopt;
        return Target{*place, place->ms};
    });
}

void Player::seekToLast()
{
    navigate([](SeekEngine& e, const Target&) -> std::optional<Target> {
        std::optional<RecordPlace> place = e.lastRecord();
        if (!place)
            return std::nullopt;
        return Target{*place, place->ms};
    });
}

void Player::seekToFraction(int tenths)
{
    navigate([tenths](SeekEngine& e, const Target&) {
        std::int64_t length = e.totalsAtEnd().lengthMs;
        return atTime(e, length / 10 * std::clamp(tenths, 0, 9) + length % 10 * std::clamp(tenths, 0, 9) / 10);
    });
}

PlaybackStatus Player::status() const
{
    PlaybackStatus s;
    s.open = recording.isOpen();
    s.navigable = s.open || !openedPath.empty();
    s.record = shownRecord;
    s.recordMs = shownMs;
    s.positionMs = currentPositionMs();
    s.paused = paused;
    s.speed = speedFactor;
    if (engine) {
        IndexTotals found = engine->totals();
        s.records = found.records;
        s.recordsFinal = found.finished;
        s.lengthMs = found.lengthMs;
    }
    return s;
}

bool runEvent(PlayerView& view, const std::function<void()>& command)
{
    std::string failure;
    try {
        command();
        return true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    view.showMessage(Notice::Error, failure);
    return false;
}

}  // namespace telmora
