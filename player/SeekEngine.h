#pragma once

// Moving through a recording without replaying it from the start. A thread
// of its own scans the record headers into a RecordIndex, then paints every
// record into a screen of its own and keeps snapshots of it now and then.
// The screen at record k is rebuilt from the nearest restart point at or
// before k (a snapshot, a record that covers the whole screen, or the start
// screen before record 1, all of one gray) by replaying the records after it.
//
// The window's thread calls everything here; the thread works only on what
// it owns (its own file handle and screen) and hands over snapshots and the
// index under their locks. Snapshots are made of tiles that never change
// once made, shared between snapshots wherever the screen did not change.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/PlayerView.h"
#include "player/Worker.h"
#include "recording/Platform.h"
#include "recording/RecordIndex.h"
#include "recording/RecordingFile.h"

namespace telmora {

class SeekEngine {
public:
    // What the engine may hold, replay and paint at once, by screen size.
    struct Limits {
        // The background pass runs only for screens that it can afford.
        bool snapshots = false;
        // All snapshots together: their tiles and their tables of tiles.
        std::uint64_t snapshotBytes = 0;
        // Snapshots are taken this many bytes of records, or this many
        // records, apart; both double whenever the snapshots are thinned to
        // stay within snapshotBytes.
        std::uint64_t spacingBytes = 0;
        std::uint64_t spacingRecords = 0;
        // Rows rebuilt at once: a band of the screen of at most this size.
        std::uint64_t bandBytes = 0;
    };
    static Limits limitsFor(int width, int height);

    // Opens the recording at `path` twice more, one handle for each thread,
    // checks that it is still the file `slot` has open, and starts the scan
    // and, when the limits allow snapshots, the pass after it; the scan goes
    // no further than `gate` lets it, when one is given. The screen before
    // record 1 is all `startGray`. Throws what opening throws, and
    // CannotOpen when the path names another file by now.
    SeekEngine(const std::string& path, const RecordingFile& slot, std::uint64_t recordsStart,
               int width, int height, const Limits& limits,
               std::shared_ptr<const ScanGate> gate = nullptr, std::uint8_t startGray = 0);
    // Stops the thread and waits for it.
    ~SeekEngine();
    SeekEngine(const SeekEngine&) = delete;
    SeekEngine& operator=(const SeekEngine&) = delete;

    // Whether `slot` has the file open that this engine was made for, of the
    // same size, so that what was found in it still holds.
    bool serves(const RecordingFile& slot) const;

    // Lets go of the file once the recording is closed: stops the thread
    // where it is and closes both handles. What was found stays. Only once
    // the scan has ended, which the index needs to answer without waiting.
    void release();
    bool isReleased() const { return !walker.isOpen(); }
    // Where there is no thread for the background work, does it now (see
    // Worker); elsewhere nothing.
    void catchUp() const { thread.catchUp(); }
    // After release(): opens the file at `path` again for the window's
    // thread; the background work does not go on. Throws as the constructor.
    void reacquire(const std::string& path);

    // Called about every eventSlice while a query waits for the scan or
    // show() replays, on the calling thread, to deliver the window's events.
    // It returns whether to go on: false ends the wait or the replay there,
    // and the call reports it given up, touching neither the file nor the
    // view again, since the caller may have let go of both meanwhile.
    using Meanwhile = std::function<bool()>;
    // Short, as a view may look at its events only every so many calls.
    static constexpr std::chrono::milliseconds eventSlice{1};

    // The record a target names, waiting for the scan only as far as that
    // record; empty when no record is playable, or when given up. The last record whose time
    // is not after ms (the first for a time before it, the last playable one
    // for a time after the end); record k, clamped the same way; the last.
    std::optional<RecordPlace> recordAtTime(std::int64_t ms, const Meanwhile& meanwhile = {});
    std::optional<RecordPlace> record(std::uint64_t k, const Meanwhile& meanwhile = {});
    std::optional<RecordPlace> lastRecord(const Meanwhile& meanwhile = {});
    // The first mark after record k, waiting for the scan only until one is
    // found; the last mark before k. Empty when there is none, or when given
    // up.
    std::optional<RecordPlace> markAfter(std::uint64_t k, const Meanwhile& meanwhile = {});
    std::optional<RecordPlace> markBefore(std::uint64_t k) const
    {
        thread.catchUp();
        return index.markBefore(k);
    }
    // What the scan found so far: its activity and marks, for the timeline.
    const RecordIndex& recordIndex() const { return index; }
    // What the scan found so far; the same once it has ended (empty when
    // given up).
    IndexTotals totals() const { return index.totals(); }
    std::optional<IndexTotals> totalsAtEnd(const Meanwhile& meanwhile = {}) const;

    struct Shown {
        // The record the screen was rebuilt to, and where the next begins.
        RecordPlace place;
        std::uint64_t nextOffset = 0;
        // The replay stopped as `meanwhile` said, the screen half rebuilt.
        bool givenUp = false;
    };
    // Paints the screen as painting records 1 .. target.record in order
    // onto the start screen leaves it, every row of the recorded screen
    // below the strip: rows still all of the start gray through
    // view.paintStart, rows all black through view.paintBlack, the others
    // through view.paintRow. A record that can no longer be
    // read as the scan found it (the file was changed since) ends the replay
    // before it. Throws what reading throws.
    Shown show(const RecordPlace& target, PlayerView& view, const Meanwhile& meanwhile = {});

    // A small picture of the screen as a seek to time ms would show it,
    // every pixel sampled from the recorded screen, at most width x height
    // and of the screen's shape. It is made on a thread of its own with a
    // file handle of its own, so nothing of playback moves. A request
    // replaces the one before, which is dropped unfinished; `ready` then runs
    // on that thread with the one asked for last, holding the engine's
    // preview lock, so it hands the picture on and asks the engine nothing.
    // Returns the request's number; 0 when the engine was released.
    struct Preview {
        std::uint64_t request = 0;
        RecordPlace place;
        int width = 0, height = 0;
        std::vector<std::uint8_t> grays;
    };
    using PreviewReady = std::function<void(const Preview&)>;
    std::uint64_t requestPreview(std::int64_t ms, int width, int height, PreviewReady ready);
    // Drops what was asked; once it returns, no `ready` runs for it.
    void cancelPreview();

    // For tests and benchmarks.
    struct SnapshotStats {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        std::uint64_t spacingBytes = 0;
        std::uint64_t spacingRecords = 0;
    };
    SnapshotStats snapshotStats() const;
    // Bytes of records the last show() read to rebuild the screen, and how
    // many times show() rebuilt it.
    std::uint64_t lastReplayBytes() const { return replayed; }
    std::uint64_t rebuilds() const { return rebuilt; }
    // Blocks until the thread has nothing more to do; where there is none,
    // does that work first (see Worker).
    void waitUntilIdle() const;
    const Limits& limits() const { return limit; }

private:
    using Tile = std::vector<std::uint8_t>;
    using TileTable = std::vector<std::shared_ptr<const Tile>>;  // null: all start gray
    struct Snapshot {
        RecordPlace after;  // the screen after this record
        std::uint64_t nextOffset = 0;
        TileTable tiles;
    };
    // Where a replay starts, and the screen before it.
    struct Restart {
        std::uint64_t record = 1;
        std::uint64_t offset = 0;
        // The time of the record before `record`, or of `record` itself when
        // timeIsOwn (the first record, a record that covers the screen).
        std::int64_t ms = 0;
        bool timeIsOwn = true;
        TileTable tiles;
    };
    static constexpr int tileSide = 64;

    void work();
    void previewWork();
    // The preview asked for, or nothing when a later request came.
    std::optional<Preview> makePreview(std::uint64_t request, std::int64_t ms, int width, int height,
                                       RecordingFile& file, Bytes& buf);
    void stopPreview();
    // What the scan found once `ready` holds of it or the scan has ended;
    // empty when given up.
    std::optional<IndexTotals> awaitScan(const std::function<bool(const IndexTotals&)>& ready,
                                         const Meanwhile& meanwhile) const;
    void snapshotPass();
    void takeSnapshot(const RecordPlace& after, std::uint64_t nextOffset,
                      const std::vector<std::uint8_t>& screen, TileTable& previous);
    std::shared_ptr<const Tile> makeTile(Tile&& pixels);
    // Walks the headers from `from` on, up to record `last`, while the record
    // after the one reached is not `beyond`.
    template <class Beyond>
    RecordPlace walk(RecordingFile& file, Bytes& buf, RecordPlace from, std::uint64_t last, Beyond beyond);
    Restart restartFor(std::uint64_t k);
    // Copies the restart's tiles into band rows y0 .. y1.
    void fillBand(const TileTable& tiles, int y0, int y1, std::vector<std::uint8_t>& band) const;
    // Paints band rows y0 .. y1, `columns` pixels each, into the view.
    void paintBand(PlayerView& view, const std::vector<std::uint8_t>& band, int y0, int y1, int columns) const;

    // Set by the constructor, read by every thread.
    const int width;
    const int height;
    const std::uint64_t recordsStart;
    const Limits limit;
    const int tilesAcross;
    const int tilesDown;
    const std::uint8_t startGray;
    FileIdentity identity;
    std::uint64_t fileSize = 0;
    const std::string path;
    std::shared_ptr<const ScanGate> gate;

    // Written by the scan, read by any thread: under the index's own lock.
    RecordIndex index;
    // Tiles count themselves here from whichever thread lets go of the last
    // snapshot that holds them, so it outlives every snapshot.
    std::atomic<std::uint64_t> tileBytes{0};

    // The window's thread alone: its handle, buffer and counts.
    RecordingFile walker;
    Bytes walkBuf;
    std::uint64_t replayed = 0;
    std::uint64_t rebuilt = 0;

    // The background thread alone, from its start until it is joined.
    RecordingFile passFile;

    // Under `mutex`: written by the background thread, read by the window's.
    mutable std::mutex mutex;
    mutable std::condition_variable idleChanged;
    std::vector<Snapshot> snapshots;
    std::uint64_t spacingBytes;
    std::uint64_t spacingRecords;
    bool idle = false;

    // Set by the window's thread, read by the background thread at every
    // record.
    std::atomic<bool> stopping{false};
    // Started and joined by the window's thread; waiting for the work does
    // it, where there is no thread to.
    mutable Worker thread;

    // Previews. Under `previewMutex`: the last request, taken by the
    // preview's thread, and what to call with its picture. previewRequest is
    // raised under it too, and read without it by the preview's thread to
    // drop a picture no longer wanted. The thread is started and joined by
    // the window's thread.
    struct PreviewAsked {
        std::int64_t ms = 0;
        int width = 0, height = 0;
    };
    std::mutex previewMutex;
    std::condition_variable previewAsked;
    std::optional<PreviewAsked> previewWanted;
    PreviewReady previewReady;
    std::atomic<std::uint64_t> previewRequest{0};
    bool previewStopping = false;
    std::thread previewThread;
};

}  // namespace telmora
