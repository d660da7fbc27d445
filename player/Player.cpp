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

// While a seek waits for the scan or replays, processPendingEvents() runs
// commands that must meet it as they meet a paint: `busy` is set (by the
// seek, if nothing else had set it) and navigation is kept for later. Once a
// command run meanwhile closed the recording or opened one, what the seek
// found belongs to a recording no longer open: the seek gives up, and the
// engine stops waiting. A seek queued meanwhile that replaces all before it
// stops the engine's wait the same way, but the recording is still the one
// open and the seek goes on with what replaced it.
class Player::Seeking {
public:
    explicit Seeking(Player& p)
        : player(p), opened(p.slotChanges), replacing(p.replacingSeeks), wasSeeking(p.state.seeking),
          setsBusy(!p.state.busy)
    {
        player.state.seeking = true;
        player.state.busy = true;
    }
    ~Seeking()
    {
        player.state.seeking = wasSeeking;
        if (setsBusy)
            player.state.busy = false;
        // A command run inside the seek may have begun a wait the slot
        // no longer guards.
        assert(!player.state.waiting || player.state.busy);
    }
    Seeking(const Seeking&) = delete;
    Seeking& operator=(const Seeking&) = delete;

    bool givenUp() const { return player.slotChanges != opened; }
    // Whether a seek queued since the request in hand was taken replaces it.
    bool replaced() const { return player.replacingSeeks != replacing; }
    // A request was taken from the queue: only what is queued from now on
    // replaces it.
    void took() { replacing = player.replacingSeeks; }
    // For the engine's waits: false, to stop, once the seek gave up or was
    // replaced.
    const SeekEngine::Meanwhile& events() const { return deliver; }

private:
    bool goesOn() const { return !givenUp() && !replaced(); }

    Player& player;
    const std::uint64_t opened;
    std::uint64_t replacing;
    const SeekEngine::Meanwhile deliver{[this] {
        if (!goesOn())
            return false;
        player.view.processPendingEvents();
        return goesOn();
    }};
    bool wasSeeking;
    bool setsBusy;
};

Player::Player(PlayerView& view, PixelReads reads) : view(view), reads(reads) {}

Player::~Player() = default;

void Player::open() { openRecording(view.pathText(), true); }

void Player::openRecording(const std::string& path, bool paintFirst)
{
    // An error here leaves everything as it was, including a recording that
    // is still playing.
    recording.open(path);
    ++slotChanges;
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
    state.waiting = state.wait.recordPending = state.wait.paced = state.paused = state.deferredResume = false;
    state.wait.heldMs.reset();
    if (engine && !engine->serves(recording))
        engine.reset();
    if (!engine && reads == PixelReads::WithRecord) {
        // Without an engine the recording still plays; navigation tries again.
        try {
            seeker();
        } catch (const std::exception&) {
        }
    }
    state.busy = false;
    if (paintFirst) {
        seekOrigin.reset();
        loopA.reset();
        loopB.reset();
        shownRecord = 0;
        shownMs = positionMs = skippedMs = 0;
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
        limits.snapshots = limits.snapshots && reads == PixelReads::WithRecord;
        engine = std::make_shared<SeekEngine>(openedPath, recording, recordsStart, screenWidth,
                                              screenHeight, limits, scanGate, view.startGray());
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
    state.wait.heldMs.reset();
}

void Player::stopRecording()
{
    recording.close();
    ++slotChanges;
    // Nothing holds the file once the recording is closed; what the engine
    // found is kept for the keys, which open it again, when it is complete.
    // Where the engine's work waits for the caller, it is done now rather
    // than lost.
    // A failure caught again further out stops a closed recording twice.
    if (engine && !engine->isReleased()) {
        engine->catchUp();
        if (engine->totals().finished)
            engine->release();
        else
            engine.reset();
    }
    state.busy = false;
    state.waiting = state.wait.recordPending = state.wait.paced = state.paused = state.deferredResume = false;
    state.wait.heldMs.reset();
    view.disableTimer();
}

void Player::step() { step(false); }

void Player::step(bool first)
{
    if (state.busy)
        return;
    state.busy = true;
    view.setStepEnabled(false);
    try {
        RecordHeader header;
        if (!readRecord(header, first))
            return;
        nextShown(header.delayText, first);
        const Rectangle& rect = header.rect;
        pixels.start(rect);
        pixels.draw(rect.x, rect.y, rect.w, rect.h);
        state.busy = false;
        if (recording.atEnd()) {
            view.showMessage(Notice::EndOfFile, "end of file!");
            stopRecording();
        } else {
            view.setStepEnabled(true);
        }
    } catch (const std::exception&) {
        failed();
        throw;
    }
    runDeferred();
}

void Player::failed()
{
    deferredSeeks.clear();
    view.setStepEnabled(false);
    stopRecording();
}

void Player::unload()
{
    engine.reset();
    recording.close();
    ++slotChanges;
    view.endProgram();
}

void Player::close()
{
    deferredSeeks.clear();
    engine.reset();
    openedPath.clear();
    seekOrigin.reset();
    search.reset();
    loopA.reset();
    loopB.reset();
    view.setStepEnabled(false);
    stopRecording();
    shownRecord = 0;
    shownMs = positionMs = skippedMs = 0;
    view.setCaption("TELMORA");
}

bool Player::openInPlace()
{
    const std::string path = view.pathText();
    {
        // Tried in a slot of its own first, so that a file that holds no
        // recording leaves the open one as it was.
        RecordingFile trial;
        trial.open(path);
        Bytes bytes;
        if (!FormatReader(trial, bytes, false).readMagic()) {
            view.showMessage(Notice::NotARecording, "Not a KASPUL01 file!");
            return false;
        }
    }
    close();
    openRecording(path, true);
    return !openedPath.empty();
}

void Player::play()
{
    state.paused = false;
    state.deferredResume = false;
    state.wait.heldMs.reset();
    playOn();
}

void Player::playOn()
{
    if (view.timingChecked()) {
        timedstart();
        return;
    }
    ++state.continuousRuns;
    OnExit done{[this] { --state.continuousRuns; }};
    try {
        for (;;) {
            // Paused, playback stops at the record shown and says nothing.
            if (state.paused)
                return;
            // A step still painting further up, or a timed record waiting
            // for its tick, would make every step here return at once: stop
            // instead of spinning.
            if (state.busy)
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
            if (state.paused)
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
    std::chrono::duration<double, std::milli> after(
        (static_cast<double>(ms) - state.wait.baseMs) / speedFactor);
    return state.wait.baseAt + std::chrono::duration_cast<TimePoint::duration>(after);
}

void Player::armTimer(TimePoint now)
{
    // Rounded up, so that a timer that keeps its interval never paints a
    // record before it is due.
    double left = std::chrono::duration<double, std::milli>(state.wait.tickDue - now).count();
    double ms = std::clamp(std::ceil(left), 0.0, static_cast<double>(INT_MAX));
    view.setTimerDue(state.wait.tickDue);
    view.setTimerInterval(static_cast<int>(ms));
    view.enableTimer();
}

std::int64_t Player::currentPositionMs() const
{
    if (state.waiting && state.wait.recordPending && state.wait.paced) {
        double at = state.wait.baseMs
            + std::chrono::duration<double, std::milli>(view.now() - state.wait.baseAt).count() * speedFactor;
        return std::clamp(static_cast<std::int64_t>(std::floor(at)), shownMs, state.wait.pendingMs);
    }
    return positionMs;
}

void Player::timedstart()
{
    if (state.busy)
        return;
    state.busy = true;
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
        pixels.start(header.rect);
        if (reads == PixelReads::WithRecord)
            pixels.hold();
        // The clock's wait: the timer's interval rule, and its Overflow for a
        // delay it cannot hold, before the timer is touched.
        const std::int64_t wait = recordWaitMs(header.delayText);
        pendingDelayText = header.delayText;
        pendingX = header.rect.x;
        pendingY = header.rect.y;
        pendingWidth = header.rect.w;
        pendingHeight = header.rect.h;
        state.wait.pendingOffset = at;
        state.wait.pendingMs = shownMs + wait;
        state.wait.recordPending = true;
        const TimePoint now = view.now();
        if (!state.wait.paced) {
            // Playback starts (or starts again after a pause, a seek or a
            // change of speed) now; every later record is due by the
            // recording's clock from here, however late a tick comes.
            state.wait.paced = true;
            state.wait.baseAt = now;
            state.wait.baseMs = static_cast<double>(
                state.wait.pendingMs - (state.wait.heldMs ? std::min(*state.wait.heldMs, wait) : wait));
        }
        state.wait.heldMs.reset();
        skipIdle(std::min(state.wait.pendingMs - shownMs,
            static_cast<std::int64_t>(std::ceil(state.wait.pendingMs - state.wait.baseMs))));
        state.wait.tickDue = dueOf(state.wait.pendingMs);
        state.waiting = true;
        armTimer(now);
    } catch (const std::exception&) {
        failed();
        throw;
    }
}

void Player::timerTick()
{
    // The timer runs only while a record waits for it; no later tick may
    // repaint stale bytes.
    view.disableTimer();
    try {
        tickOn();
    } catch (const std::exception&) {
        failed();
        throw;
    }
}

void Player::tickOn()
{
    if (!state.waiting)
        return;
    const TimePoint now = view.now();
    if (now < state.wait.tickDue) {
        // A timer that fires early waits for the rest.
        armTimer(now);
        return;
    }
    state.waiting = false;
    if (state.wait.recordPending && loopsBefore(state.wait.pendingMs)) {
        // The record after B is not shown: playback goes on from A, and
        // Shift+Backspace still goes back to where the user's last seek began.
        state.wait.recordPending = false;
        state.busy = false;
        const std::optional<Target> origin = seekOrigin;
        seekTo(*loopA);
        seekOrigin = origin;
        if (!state.waiting && !state.busy && !state.paused)
            play();
        return;
    }
    if (state.wait.recordPending) {
        state.wait.recordPending = false;
        shownRecord += 1;
        shownMs = positionMs = state.wait.pendingMs;
        state.ticking = true;
        OnExit done{[this] { state.ticking = false; }};
        pixels.draw(pendingX, pendingY, pendingWidth, pendingHeight);
    }
    state.busy = false;
    runDeferred();
    if (state.waiting || state.busy)
        return;
    if (state.paused) {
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
    if (state.busy) {
        // A step is painting with nothing playing: play once it is painted.
        state.paused = false;
        state.deferredResume = !state.deferredResume;
        return;
    }
    resume();
}

void Player::holdPlayback()
{
    state.deferredResume = false;
    if (playing())
        pause();
}

void Player::pause()
{
    state.paused = true;
    state.deferredResume = false;
    positionMs = currentPositionMs();
    state.wait.paced = false;
    if (!state.waiting)
        // Continuous playback, or a tick painting: they stop once the record
        // under way is painted.
        return;
    if (state.wait.recordPending) {
        double left = std::chrono::duration<double, std::milli>(state.wait.tickDue - view.now()).count();
        state.wait.heldMs
            = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(left * speedFactor)));
        // The record read ahead is read again on resuming.
        recording.seek(state.wait.pendingOffset);
    }
    view.disableTimer();
    state.waiting = state.wait.recordPending = false;
    state.busy = false;
    view.setStepEnabled(true);
}

void Player::resume()
{
    state.paused = false;
    if (!recording.isOpen()) {
        // Played to its end: from the start again.
        deferredSeeks.add({SeekRequest::Kind::First});
        if (!runSeeks())
            return;
    }
    playOn();
}

void Player::setSpeed(double factor)
{
    factor = std::clamp(factor, minSpeed, maxSpeed);
    if (factor == speedFactor)
        return;
    if (state.waiting && state.wait.recordPending && state.wait.paced) {
        // The wait under way goes on at the new speed from where it stands.
        const TimePoint now = view.now();
        state.wait.baseMs = state.wait.baseMs
            + std::chrono::duration<double, std::milli>(now - state.wait.baseAt).count() * speedFactor;
        state.wait.baseAt = now;
        speedFactor = factor;
        state.wait.tickDue = dueOf(state.wait.pendingMs);
        armTimer(now);
        return;
    }
    speedFactor = factor;
    // Between a tick's paint and the next record, the next waits afresh.
    state.wait.paced = false;
}

void Player::skipIdle(std::int64_t waitMs)
{
    if (!idleSkipping || waitMs <= idleLimitMs)
        return;
    // Every record from here on is due that much sooner.
    const std::int64_t cut = waitMs - idleLimitMs;
    state.wait.baseMs += static_cast<double>(cut);
    skippedMs += cut;
}

void Player::toggleIdleSkipping()
{
    idleSkipping = !idleSkipping;
    if (!idleSkipping || !(state.waiting && state.wait.recordPending && state.wait.paced))
        return;
    const TimePoint now = view.now();
    const double left
        = std::chrono::duration<double, std::milli>(state.wait.tickDue - now).count() * speedFactor;
    skipIdle(static_cast<std::int64_t>(std::floor(left)));
    state.wait.tickDue = dueOf(state.wait.pendingMs);
    armTimer(now);
}

void Player::navigate(const SeekRequest& request)
{
    deferredSeeks.add(request);
    if (request.absolute())
        ++replacingSeeks;
    if (painting() || state.seeking)
        return;
    runDeferred();
}

bool Player::runSeeks()
{
    const bool wasOpen = recording.isOpen();
    if (!reopen()) {
        deferredSeeks.clear();
        return false;
    }
    const std::uint64_t opened = slotChanges;
    // A rebuild that was replaced stopped timed playback's wait; the seek
    // that replaced it goes on with playback as it was.
    bool timed = false;
    try {
        for (;;) {
            std::optional<Target> to = resolveSeeks();
            if (!to && slotChanges == opened) {
                // Nothing plays in it; a recording opened only for this closes.
                if (!wasOpen)
                    stopRecording();
                return false;
            }
            if (!to)
                break;
            timed = timed || state.waiting;
            const Showing shown = showTarget(*to, timed);
            if (shown == Showing::Shown)
                return true;
            if (shown == Showing::GivenUp)
                break;
        }
        // Given up: the player is as the command that closed or opened left it.
        deferredSeeks.clear();
        return false;
    } catch (const std::exception&) {
        // Under a paint the slot is the step's, whose own catch ends it.
        if (painting())
            deferredSeeks.clear();
        else
            failed();
        throw;
    }
}

std::optional<Player::Target> Player::resolveSeeks()
{
    Seeking under(*this);
    SeekEngine& seekEngine = seeker();
    // A command run while it waits may let go of the engine.
    const std::shared_ptr<SeekEngine> held = engine;
    const Target from{{shownRecord, 0, shownMs}, currentPositionMs()};
    std::optional<Target> to;
    // Seeks clicked while one waits join the queue, merged with what is
    // still in it.
    while (std::optional<SeekRequest> request = deferredSeeks.take()) {
        under.took();
        std::optional<Target> next = resolve(*request, to ? *to : from, seekEngine, under);
        if (under.givenUp())
            return std::nullopt;
        // What replaced it heads the queue, and goes where it goes from
        // wherever this one would have.
        if (under.replaced()) {
            to.reset();
            continue;
        }
        if (next)
            to = next;
    }
    if (to)
        seekOrigin = from;
    return to;
}

namespace {

// Record k (clamped to the playable ones), where playback then stands.
template <class Target>
std::optional<Target> atRecord(SeekEngine& e, std::uint64_t k, const SeekEngine::Meanwhile& m)
{
    std::optional<RecordPlace> place = e.record(k, m);
    if (!place)
        return std::nullopt;
    return Target{*place, place->ms};
}

}  // namespace

std::optional<Player::Target> Player::resolve(const SeekRequest& request, const Target& from, SeekEngine& e,
                                              const Seeking& under)
{
    using Kind = SeekRequest::Kind;
    const SeekEngine::Meanwhile& m = under.events();
    const std::int64_t amount = request.amount;
    // Marks and changes one after another, each from the one found before;
    // the last found, or nothing when the first is not there.
    auto stepwise = [&](auto next) -> std::optional<Target> {
        const std::uint64_t count = amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
        std::optional<RecordPlace> at;
        for (std::uint64_t n = 0; n < count; ++n) {
            std::optional<RecordPlace> found = next(at ? at->record : from.place.record);
            if (!found || under.givenUp())
                break;
            at = found;
        }
        if (!at)
            return std::nullopt;
        return Target{*at, at->ms};
    };
    switch (request.kind) {
    case Kind::ToTime:
        return atTime(e, amount, m);
    case Kind::ByTime:
        return atTime(e, from.positionMs + std::clamp<std::int64_t>(amount, -INT64_MAX / 4, INT64_MAX / 4), m);
    case Kind::ByRecords: {
        std::uint64_t k = from.place.record;
        if (amount < 0)
            k -= std::min<std::uint64_t>(k, static_cast<std::uint64_t>(-(amount + 1)) + 1);
        else
            k += std::min<std::uint64_t>(static_cast<std::uint64_t>(amount), UINT64_MAX - k);
        return atRecord<Target>(e, k, m);
    }
    case Kind::First:
        return atRecord<Target>(e, 1, m);
    case Kind::Last: {
        std::optional<RecordPlace> place = e.lastRecord(m);
        if (!place)
            return std::nullopt;
        return Target{*place, place->ms};
    }
    case Kind::Fraction: {
        // Every record after the first waits some time, so 0 % is record 1
        // whatever the length, which needs no more of the scan than that.
        if (amount == 0)
            return atRecord<Target>(e, 1, m);
        std::optional<IndexTotals> end = e.totalsAtEnd(m);
        if (!end)
            return std::nullopt;
        const std::int64_t length = end->lengthMs;
        return atTime(e, length / 10 * amount + length % 10 * amount / 10, m);
    }
    case Kind::ByMarks:
        if (amount > 0)
            return stepwise([&](std::uint64_t k) { return e.markAfter(k, m); });
        return stepwise([&](std::uint64_t k) { return e.markBefore(k); });
    case Kind::Back: {
        if (!seekOrigin)
            return std::nullopt;
        std::optional<Target> back = atRecord<Target>(e, seekOrigin->place.record, m);
        if (back)
            back->positionMs = std::max(back->place.ms, seekOrigin->positionMs);
        return back;
    }
    case Kind::ByChanges:
        return stepwise([&](std::uint64_t k) { return findChange(request.region, k, amount > 0, m); });
    }
    return std::nullopt;
}

std::optional<Player::Target> Player::atTime(SeekEngine& engine, std::int64_t ms,
                                             const SeekEngine::Meanwhile& meanwhile)
{
    std::optional<RecordPlace> place = engine.recordAtTime(ms, meanwhile);
    if (!place)
        return std::nullopt;
    IndexTotals found = engine.totals();
    std::int64_t at = std::max<std::int64_t>(ms, 0);
    if (found.finished && at > found.lengthMs)
        at = found.lengthMs;
    return Target{*place, std::max(at, place->ms)};
}

Player::Showing Player::showTarget(const Target& target, bool timed)
{
    if (state.waiting) {
        view.disableTimer();
        state.waiting = state.wait.recordPending = false;
        state.busy = false;
    }
    SeekEngine::Shown shown;
    {
        Seeking under(*this);
        SeekEngine& seekEngine = seeker();
        const std::shared_ptr<SeekEngine> held = engine;
        shown = seekEngine.show(target.place, view, under.events());
        // Nothing of the screen half rebuilt counts: the seek that replaced
        // it paints every row again.
        if (shown.givenUp)
            return under.givenUp() ? Showing::GivenUp : Showing::Replaced;
    }
    recording.seek(shown.nextOffset);
    ++seeksShown;
    shownRecord = shown.place.record;
    shownMs = shown.place.ms;
    positionMs = shown.place.record == target.place.record ? target.positionMs : shownMs;
    state.wait.heldMs.reset();
    state.wait.paced = false;
    if (timed && !state.paused) {
        // Timed playback goes on from here: the tick that comes at once reads
        // the next record, which then waits its own interval. Should that
        // meet the end, playback, not the seek, says so.
        state.busy = true;
        state.waiting = true;
        view.setStepEnabled(false);
        const TimePoint now = view.now();
        state.wait.tickDue = now;
        armTimer(now);
        return Showing::Shown;
    }
    view.setStepEnabled(true);
    return Showing::Shown;
}

void Player::runDeferred()
{
    // Seeks clicked while the last of these replayed go on from its record.
    while (!deferredSeeks.empty() && !state.seeking && !painting())
        runSeeks();
    if (state.deferredResume && !state.seeking) {
        state.deferredResume = false;
        if (!playing())
            resume();
    }
}

void Player::seekTo(std::int64_t ms) { navigate({SeekRequest::Kind::ToTime, ms}); }

void Player::seekBy(std::int64_t deltaMs) { navigate({SeekRequest::Kind::ByTime, deltaMs}); }

void Player::seekRecords(std::int64_t delta) { navigate({SeekRequest::Kind::ByRecords, delta}); }

void Player::seekToFirst() { navigate({SeekRequest::Kind::First}); }

void Player::seekToLast() { navigate({SeekRequest::Kind::Last}); }

void Player::seekToNextMark() { navigate({SeekRequest::Kind::ByMarks, 1}); }

void Player::seekToPreviousMark() { navigate({SeekRequest::Kind::ByMarks, -1}); }

void Player::seekToFraction(int tenths) { navigate({SeekRequest::Kind::Fraction, std::clamp(tenths, 0, 9)}); }

void Player::seekBack() { navigate({SeekRequest::Kind::Back}); }

void Player::cycleLoop()
{
    if (openedPath.empty())
        return;
    const std::int64_t at = currentPositionMs();
    if (!loopA) {
        loopA = at;
    } else if (!loopB && at != *loopA) {
        loopB = at;
        if (*loopB < *loopA)
            std::swap(*loopA, *loopB);
    } else {
        loopA.reset();
        loopB.reset();
    }
}

void Player::seekToChange(const Rectangle& region, bool forward)
{
    navigate({SeekRequest::Kind::ByChanges, forward ? 1 : -1, region});
}

std::optional<RecordPlace> Player::findChange(const Rectangle& region, std::uint64_t k, bool forward,
                                              const SeekEngine::Meanwhile& meanwhile)
{
    if (!ChangeFinder::fits(region, screenWidth, screenHeight))
        return std::nullopt;
    const Rectangle& was = search && search->finder ? search->finder->area() : Rectangle{};
    const bool goesOn = search && search->finder && search->file.identity() == recording.identity() &&
                        was.x == region.x && was.y == region.y && was.w == region.w && was.h == region.h &&
                        (forward ? search->finder->reached().record <= k : search->finder->reached().record < k);
    if (!goesOn) {
        search = std::make_unique<ChangeSearch>();
        search->file.open(openedPath);
        if (search->file.identity() != recording.identity()) {
            search.reset();
            throw RecordingError(ErrorKind::CannotOpen, Operation::Open,
                                 "Cannot open \"" + openedPath + "\" again: it names another file now.");
        }
        search->finder.emplace(search->file, recordsStart, region);
    }
    ChangeSearch& s = *search;
    std::optional<RecordPlace> before = s.found && s.found->record < k ? s.found : std::nullopt;
    // Given up between two records, the finder can go on from there.
    try {
        while (std::optional<RecordPlace> change = s.finder->next(meanwhile)) {
            s.found = change;
            if (forward ? change->record > k : change->record >= k)
                break;
            before = change;
        }
    } catch (...) {
        // A read that failed inside a record leaves nothing to go on from.
        search.reset();
        throw;
    }
    if (forward)
        return s.found && s.found->record > k ? s.found : std::nullopt;
    return before;
}

PlaybackStatus Player::status() const
{
    PlaybackStatus s;
    s.open = recording.isOpen();
    s.navigable = s.open || !openedPath.empty();
    s.record = shownRecord;
    s.recordMs = shownMs;
    s.positionMs = currentPositionMs();
    s.paused = state.paused;
    s.speed = speedFactor;
    s.loopA = loopA;
    s.loopB = loopB;
    s.idleSkipping = idleSkipping;
    s.skippedMs = skippedMs;
    s.seeks = seeksShown;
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
