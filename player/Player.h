#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "player/PlayerView.h"
#include "player/WindowSize.h"
#include "recording/Format.h"
#include "recording/RecordIndex.h"
#include "recording/RecordingFile.h"

namespace telmora {

class SeekEngine;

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
};

// The playback logic. Every command is a window event's handler; they nest
// through PlayerView::processPendingEvents(), and `busy` is the only guard.
class Player {
public:
    // How a record's pixels are read: whole, before the record is painted,
    // as the window needs it; or a few rows at a time while it is painted,
    // so that a record never costs more memory than rowReadBytes or one of
    // its rows, for a view that paints nothing between rows.
    enum class PixelReads { WholeRecord, RowByRow };
    // Row by row, rows are read this many bytes at a time.
    static constexpr std::size_t rowReadBytes = std::size_t{1} << 18;

    // A player that reads whole records serves a window: Open starts the
    // seek engine's scan and background pass at once. One that reads row by
    // row serves a view with no window, which seldom moves about: the engine
    // starts with its first navigation command, and makes no snapshots.
    explicit Player(PlayerView& view, PixelReads reads = PixelReads::WholeRecord);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void open();
    void step();
    void play();
    void timedstart();
    void timerTick();
    void unload();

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
    // meanwhile add up, and only the last one shows.

    // Pause: holds timed playback (the wait begun goes on from what was left
    // of it on resuming) or stops continuous playback at the record shown,
    // with no message; Step FB then steps. Resume, and the same command when
    // nothing plays: plays on in the mode the box says now, as Play does;
    // after the end, from the first record again. Play while paused plays
    // the rest, as ever, with each record's whole wait.
    void togglePause();
    bool isPaused() const { return paused; }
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
    // To tenths/10 of the length, 0 <= tenths <= 9.
    void seekToFraction(int tenths);
    // The speed of timed playback, clamped to minSpeed .. maxSpeed: the
    // recording's times are divided by it. A wait under way goes on at the
    // new speed from where it stands.
    void setSpeed(double factor);
    double speed() const { return speedFactor; }
    static constexpr double minSpeed = 1.0 / 8;
    static constexpr double maxSpeed = 64;
    // What the window's overlay shows.
    PlaybackStatus status() const;

    bool isOpen() const { return recording.isOpen(); }
    bool isBusy() const { return busy; }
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

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A seek's target: the record to show, and where playback then stands.
    struct Target {
        RecordPlace place;
        std::int64_t positionMs = 0;
    };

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
    // Reads one frame record up to its pixels (and, reading whole records,
    // its pixels into readBuf). False after a bad marker or the end of the
    // data (already reported and stopped).
    bool readRecord(RecordHeader& header, bool first);
    // Counts record `shownRecord + 1` as shown, timed by its delay text.
    void nextShown(const std::string& delayText, bool first);
    // Paints the first w*h bytes of readBuf as the rectangle at (x, y) of the
    // recorded screen, below the control strip.
    void drawFrame(int x, int y, int w, int h);
    // Leaves playback in the state a user can go on from: nothing open,
    // nothing waiting, Step FB disabled.
    void stopRecording();
    FormatReader reader() { return FormatReader(recording, readBuf, false); }

    // Play without forgetting the wait a pause held.
    void playOn();
    bool playing() const { return waiting || continuousRuns > 0 || ticking; }
    bool painting() const { return busy && !waiting; }
    void pause();
    void resume();
    // Resolves a target from where playback stands (or from the target of a
    // seek still waiting for a paint to end), then shows it or keeps it for
    // when the paint ends.
    void navigate(const std::function<std::optional<Target>(SeekEngine&, const Target&)>& resolve);
    // A target for a time: the record it falls in, the time clamped to the
    // recording.
    static std::optional<Target> atTime(SeekEngine& engine, std::int64_t ms);
    void showTarget(const Target& target);
    // What was clicked while a record was painted.
    void runDeferred();

    // Timed playback: record time `ms` is due at baseAt + (ms - baseMs) /
    // speed; the timer is set for tickDue.
    TimePoint dueOf(std::int64_t ms) const;
    void armTimer(TimePoint now);
    std::int64_t currentPositionMs() const;

    int screenWidth = 0;
    int screenHeight = 0;
    bool busy = false;
    Bytes readBuf;
    int pendingX = 0;
    int pendingY = 0;
    int pendingWidth = 0;
    int pendingHeight = 0;
    std::string pendingDelayText;
    RecordingFile recording;
    PlayerView& view;
    PixelReads reads;

    // Navigation.
    std::string openedPath;  // of the last Open that found a recording
    std::uint64_t recordsStart = 0;
    std::unique_ptr<SeekEngine> engine;
    std::uint64_t shownRecord = 0;  // the record shown, or being painted
    std::int64_t shownMs = 0;
    std::int64_t positionMs = 0;  // where playback stands, when not timed
    std::optional<Target> deferredSeek;
    bool deferredResume = false;
    int continuousRuns = 0;
    bool ticking = false;

    // Timed playback. `waiting`: the timer runs for the tick, which paints
    // the record read ahead when recordPending, or only goes on after a seek.
    bool waiting = false;
    bool recordPending = false;
    std::uint64_t pendingOffset = 0;
    std::int64_t pendingMs = 0;
    bool paced = false;  // baseAt and baseMs hold
    TimePoint baseAt{};
    double baseMs = 0;
    TimePoint tickDue{};
    bool paused = false;
    // What a pause left of the wait for the record after the one shown, in
    // ms of the recording.
    std::optional<std::int64_t> heldMs;
    double speedFactor = 1;
};

// The error boundary of one window event: an error that escapes the command
// is shown as a message and goes no further.
// False when the command failed.
bool runEvent(PlayerView& view, const std::function<void()>& command);

}  // namespace telmora
