#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "player/PlayerView.h"
#include "player/RecordPixels.h"
#include "player/SeekEngine.h"
#include "player/SeekRequest.h"
#include "player/WindowSize.h"
#include "recording/ChangeFinder.h"
#include "recording/Format.h"
#include "recording/RecordIndex.h"
#include "recording/RecordingFile.h"

namespace telmora {

// Where playback stands, for the window to show over the picture.
struct PlaybackStatus {
    // A recording is open in the slot.
    bool open = false;
    // The navigation commands have a recording to act on: the one open, or
    // the one opened last, which they open again.
    bool navigable = false;
    // The record shown, 1 for the first; 0 before any was painted.
    std::uint64_t record = 0;
    // Playable records found so far, and whether that is all of them.
    std::uint64_t records = 0;
    bool recordsFinal = false;
    // The recording's clock (recording/Clock.h), in ms: the time of the
    // record shown; where playback stands (a seek's target, or the time that
    // timed playback has reached between two records); the time of the last
    // playable record found so far.
    std::int64_t recordMs = 0;
    std::int64_t positionMs = 0;
    std::int64_t lengthMs = 0;
    bool paused = false;
    double speed = 1;
    // The A-B loop's ends, as they are set.
    std::optional<std::int64_t> loopA, loopB;
    // Idle skipping is on, and how much of the recording's time it has cut
    // from the waits since Open, in ms.
    bool idleSkipping = false;
    std::int64_t skippedMs = 0;
    // Seeks shown since the player was made, so that a view can tell one
    // happened.
    std::uint64_t seeks = 0;
};

// The playback logic. Every command is a window event's handler; they nest
// through PlayerView::processPendingEvents(), and PlayState below is the only guard.
class Player {
public:
    // How a record's pixels are read. With the record, as the window needs
    // them: a step reads them while it paints them, events processed after
    // every row, and timed playback reads them when it reads the record, for
    // its tick to paint. Or row by row, only while they are painted, timed
    // playback's tick included, with no events between rows, for a view that
    // paints nothing between them. Either way only the part of a record that
    // falls on the drawing area is read, a piece at a time, straight into
    // the view's memory where it offers some, and the rest is skipped: a
    // record costs a piece at most, or what the drawing area holds while a
    // timed record waits for its tick.
    enum class PixelReads { WithRecord, RowByRow };
    // How rows are read: see RecordPixels.
    static constexpr std::size_t rowReadBytes = RecordPixels::rowReadBytes;
    static constexpr std::size_t skipBytes = RecordPixels::skipBytes;
    static constexpr std::size_t inPlaceReadBytes = RecordPixels::inPlaceReadBytes;

    // A player that reads its pixels with the record serves a window: Open
    // starts the seek engine's scan and background pass at once. One that
    // reads row by row serves a view with no window, which seldom moves
    // about: the engine starts with its first navigation command, and makes
    // no snapshots.
    explicit Player(PlayerView& view, PixelReads reads = PixelReads::WithRecord);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void open();
    void step();
    void play();
    void timedstart();
    void timerTick();
    void unload();
    // Closes the recording as unload does, without ending the program:
    // nothing plays or waits, Step FB is disabled, the caption is "TELMORA"
    // again and the navigation commands do nothing until the next Open. Run
    // from the window's main loop, never from inside another command.
    void close();
    // Opens the path in the field in place of the open recording, as the
    // keys and a drop do: only once the path is found to hold a recording is
    // the open one closed, as close() does; otherwise the message or the
    // error leaves it as it was. Nothing open, it is Open. True when the
    // path's recording was opened.
    bool openInPlace();

    // Moving through the recording. Each is a window event's command, run
    // on the window's thread like the others. A seek shows the screen exactly
    // as painting records 1 .. k in order leaves it, k being the last record
    // whose time is not after the target (clamped to the first and the last
    // playable record), and never shows a message. Timed playback goes on
    // from record k, each record paced by its own interval; paused playback
    // stays paused; otherwise the seek only shows, and Step FB paints the
    // record after k. Once the recording has been closed at its end (or by
    // a problem), a command opens the recording opened last again, from the
    // same path, as Open would, then acts; if that fails, the error goes to
    // the event's boundary as Open's would. With nothing ever opened they do
    // nothing. Clicked while a step or a tick is painting a record, a
    // command waits until that record is painted, then acts; seeks clicked
    // meanwhile add up, and only the last one shows. A seek whose target
    // does not depend on where playback stands (a time, a tenth, the first
    // or the last record), clicked while another waits for the scan or
    // replays, ends that one at once, which then shows nothing; any other
    // waits for it and goes on from its target.

    // Pause: holds timed playback (the wait begun goes on from what was left
    // of it on resuming) or stops continuous playback at the record shown,
    // with no message; Step FB then steps. Resume, and the same command when
    // nothing plays: plays on in the mode the box says now, as Play does;
    // after the end, from the first record again. Play while paused plays
    // the rest, as ever, with each record's whole wait.
    void togglePause();
    bool isPaused() const { return state.paused; }
    // Pauses whatever plays, as the pause command does; nothing otherwise.
    // Continuous playback stops once the record under way is painted.
    void holdPlayback();
    // To the time `ms` of the recording's clock.
    void seekTo(std::int64_t ms);
    // By `deltaMs` from where playback stands (see PlaybackStatus).
    void seekBy(std::int64_t deltaMs);
    // `delta` records on from the record shown (back when negative).
    void seekRecords(std::int64_t delta);
    void seekToFirst();
    // The last record that plays: before the first problem of a damaged
    // recording.
    void seekToLast();
    // To the next mark after the record shown, or the last before it (see
    // RecordIndex::markAfter); where there is none, nothing moves.
    void seekToNextMark();
    void seekToPreviousMark();
    // To tenths/10 of the length, 0 <= tenths <= 9.
    void seekToFraction(int tenths);
    // Back to where playback stood when the last seek began; that is a
    // seek too, so doing it again goes back where it came from.
    void seekBack();
    // Sets A at where playback stands, then B, then clears the loop. While
    // A and B are set, timed playback that is due to show a record after B
    // goes on from A instead. A B before A swaps them; a B at A clears the
    // loop.
    void cycleLoop();
    // To the next record after the one shown, or the last one before it,
    // that changes a pixel inside `region` of the recorded screen
    // (recording/ChangeFinder.h); nothing when there is none or the region
    // does not fit the screen. A find that goes on from the record the last
    // one found reads on from there; any other reads from the first record.
    void seekToChange(const Rectangle& region, bool forward);
    // The speed of timed playback, clamped to minSpeed .. maxSpeed: the
    // recording's times are divided by it. A wait under way goes on at the
    // new speed from where it stands.
    void setSpeed(double factor);
    double speed() const { return speedFactor; }
    static constexpr double minSpeed = 1.0 / 8;
    static constexpr double maxSpeed = 64;
    // Idle skipping: while it is on, timed playback cuts every wait longer
    // than the idle limit, in ms of the recording's clock, to the limit, as
    // export's --idle-limit does, before the speed divides it; the wait
    // under way is cut when it is turned on. The recording's clock, and the
    // position on it, stay as they are: the position moves on by what was
    // cut as the wait begins.
    void toggleIdleSkipping();
    void setIdleLimit(std::int64_t ms) { idleLimitMs = std::max<std::int64_t>(ms, 0); }
    static constexpr std::int64_t defaultIdleLimitMs = 2000;
    // What the window's overlay shows.
    PlaybackStatus status() const;

    bool isOpen() const { return recording.isOpen(); }
    bool isBusy() const { return state.busy; }
    // Bytes of the open recording read so far; 0 when none is open.
    std::uint64_t position() const { return recording.position(); }
    // The screen size of the recording opened last.
    int recordedWidth() const { return screenWidth; }
    int recordedHeight() const { return screenHeight; }
    // The rectangle of the record that timed playback read last.
    Rectangle pending() const { return {pendingX, pendingY, pendingWidth, pendingHeight}; }
    // Its delay text as written, for a clock of the caller's own.
    const std::string& pendingDelay() const { return pendingDelayText; }
    // What the last read brought in.
    const Bytes& lastRead() const { return readBuf; }
    // The seek engine of the recording opened last, if one was started.
    SeekEngine* seekEngine() const { return engine.get(); }
    // For tests: the engines started from now on scan only as far as `gate`
    // lets them.
    void setScanGate(std::shared_ptr<const ScanGate> gate) { scanGate = std::move(gate); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A seek's target: the record to show, and where playback then stands.
    struct Target {
        RecordPlace place;
        std::int64_t positionMs = 0;
    };
    // Marks a seek under way for as long as it lives, and delivers the
    // window's events while the engine waits.
    class Seeking;

    // Open from `path`; with paintFirst false (a reopening to move to some
    // record) the first record is not painted.
    void openRecording(const std::string& path, bool paintFirst);
    // Opens the recording opened last again when it was closed; false when
    // there is none or it is no recording now.
    bool reopen();
    // The engine of the open recording, made when there is none for it.
    SeekEngine& seeker();
    // Step, told whether it paints the first record, as Open's step does.
    void step(bool first);
    // Reads one frame record up to its pixels, which come next in the file.
    // False after a bad marker or the end of the data (already reported and
    // stopped).
    bool readRecord(RecordHeader& header, bool first);
    // Counts record `shownRecord + 1` as shown, timed by its delay text.
    void nextShown(const std::string& delayText, bool first);
    // Leaves playback in the state a user can go on from: nothing open,
    // nothing waiting, Step FB disabled.
    void stopRecording();
    // The catch of every command that can fail: stops as stopRecording()
    // does and forgets the seeks kept, before the error goes on to the
    // event's boundary.
    void failed();
    // The tick, inside its catch.
    void tickOn();
    FormatReader reader() { return FormatReader(recording, readBuf, false); }

    // Play without forgetting the wait a pause held.
    void playOn();
    bool playing() const { return state.waiting || state.continuousRuns > 0 || state.ticking; }
    bool painting() const
    {
        // A paint holds the slot without a wait; a wait without it cannot be.
        assert(!state.waiting || state.busy);
        return state.busy && !state.waiting;
    }
    void pause();
    void resume();
    // Runs the seek now, or keeps it for when the paint or the seek under
    // way ends.
    void navigate(const SeekRequest& request);
    // Runs the seeks kept, each from the target of the one before, and shows
    // the last. False when there was nothing to show, or when a command run
    // while it waited closed the recording or opened another.
    bool runSeeks();
    // The target of the seeks kept; nothing when none names one, or when the
    // seek gave up.
    std::optional<Target> resolveSeeks();
    // The one place a seek becomes a target: the record `request` names from
    // `from`, and where playback then stands. Nothing when it names none, or
    // when `under` gave up while the engine waited.
    std::optional<Target> resolve(const SeekRequest& request, const Target& from, SeekEngine& engine,
                                  const Seeking& under);
    // A target for a time: the record it falls in, the time clamped to the
    // recording.
    static std::optional<Target> atTime(SeekEngine& engine, std::int64_t ms,
                                        const SeekEngine::Meanwhile& meanwhile);
    // How a seek's rebuilding of the screen ended: shown; given up, the
    // recording closed or another opened meanwhile; or replaced by a seek
    // clicked meanwhile, which is still queued.
    enum class Showing { Shown, GivenUp, Replaced };
    // Timed playback goes on from the target when `timed`.
    Showing showTarget(const Target& target, bool timed);
    // What was clicked while a record was painted.
    void runDeferred();
    // Whether timed playback, due to show a record at `ms`, goes back to A.
    bool loopsBefore(std::int64_t ms) const { return loopA && loopB && ms > *loopB; }
    // The change a find looks for, from record k on or back.
    std::optional<RecordPlace> findChange(const Rectangle& region, std::uint64_t k, bool forward,
                                          const SeekEngine::Meanwhile& meanwhile);

    // Timed playback: record time `ms` is due at baseAt + (ms - baseMs) /
    // speed; the timer is set for tickDue.
    TimePoint dueOf(std::int64_t ms) const;
    void armTimer(TimePoint now);
    std::int64_t currentPositionMs() const;

    int screenWidth = 0;
    int screenHeight = 0;
    // What the next tick needs while timed playback waits for it.
    struct TimedWait {
        // The record read ahead waits at pendingOffset to be painted at
        // pendingMs; without it the tick only goes on, as after a seek.
        bool recordPending = false;
        std::uint64_t pendingOffset = 0;
        std::int64_t pendingMs = 0;
        // Record time `ms` is due at baseAt + (ms - baseMs) / speed, while
        // paced; the timer is set for tickDue.
        bool paced = false;
        TimePoint baseAt{};
        double baseMs = 0;
        TimePoint tickDue{};
        // What a pause left of the wait for the record after the one shown,
        // in ms of the recording.
        std::optional<std::int64_t> heldMs;
    };
    // The player's one state. Commands nest through processPendingEvents()
    // (a paint's rows, a seek's waits, continuous playback between steps),
    // so several can be under way; doing() names the innermost one that
    // guards the slot, and a command clicked meanwhile meets it so:
    //
    //   doing           busy waiting seeking  Step, Play, Timed  a seek          Pause
    //   Idle            -    -       -        runs               runs            plays
    //   BackToBack      -    -       -        runs               runs            stops it
    //   Stepping        yes  -       -        nothing            kept for after  plays after
    //   WaitingForTick  yes  yes     -        nothing            runs, goes on   holds the wait
    //   Seeking         yes  any     yes      nothing            joins it        as beneath
    //
    // BackToBack is continuous playback between two steps, depth > 0 deep.
    // A tick painting its record is Stepping, and plays (ticking). Waiting
    // implies busy: the slot is held while a record waits for its tick.
    struct PlayState {
        enum class Doing { Idle, BackToBack, Stepping, WaitingForTick, Seeking };
        Doing doing() const
        {
            assert(!waiting || busy);
            if (seeking)
                return Doing::Seeking;
            if (waiting)
                return Doing::WaitingForTick;
            if (busy)
                return Doing::Stepping;
            return continuousRuns > 0 ? Doing::BackToBack : Doing::Idle;
        }
        bool busy = false;
        bool waiting = false;
        bool seeking = false;
        bool ticking = false;
        // The nesting depth of continuous playback.
        int continuousRuns = 0;
        bool paused = false;
        // Resume was clicked during a paint, to run once it ends.
        bool deferredResume = false;
        TimedWait wait;
    } state;
    Bytes readBuf;
    int pendingX = 0;
    int pendingY = 0;
    int pendingWidth = 0;
    int pendingHeight = 0;
    std::string pendingDelayText;
    RecordingFile recording;
    PlayerView& view;
    PixelReads reads;
    // The pixels of the record being painted or waiting for its tick.
    RecordPixels pixels{recording, view, readBuf, reads == PixelReads::WithRecord};

    // Navigation.
    std::string openedPath;  // of the last Open that found a recording
    std::uint64_t recordsStart = 0;
    // Shared with a seek under way, which a command it runs may let go of it.
    std::shared_ptr<SeekEngine> engine;
    std::shared_ptr<const ScanGate> scanGate;
    std::uint64_t shownRecord = 0;  // the record shown, or being painted
    std::int64_t shownMs = 0;
    std::int64_t positionMs = 0;  // where playback stands, when not timed
    // Seeks clicked while a record was painted, or while a seek was under way.
    SeekQueue deferredSeeks;
    // Counts the seeks queued that replace everything before them: a seek
    // under way that sees it change was replaced, and stops.
    std::uint64_t replacingSeeks = 0;
    // Where playback stood when the last seek that showed something began.
    std::optional<Target> seekOrigin;
    std::optional<std::int64_t> loopA, loopB;
    std::uint64_t seeksShown = 0;
    // Counts every opening and closing of the slot: a seek that waited can
    // tell whether the recording it found things in is still the one open.
    std::uint64_t slotChanges = 0;
    // The last find's own handle on the recording, where its finder stands,
    // and the last change it found.
    struct ChangeSearch {
        RecordingFile file;
        std::optional<ChangeFinder> finder;
        std::optional<RecordPlace> found;
    };
    std::unique_ptr<ChangeSearch> search;

    double speedFactor = 1;
    bool idleSkipping = false;
    std::int64_t idleLimitMs = defaultIdleLimitMs;
    std::int64_t skippedMs = 0;
    // Cuts the wait timed playback has begun to the idle limit, when
    // skipping and it is longer: `waitMs` of the recording's time are left.
    void skipIdle(std::int64_t waitMs);
};

// The error boundary of one window event: an error that escapes the command
// is shown as a message and goes no further.
// False when the command failed.
bool runEvent(PlayerView& view, const std::function<void()>& command);

}  // namespace telmora
