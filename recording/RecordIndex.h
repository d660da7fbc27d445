#pragma once

// Where the records of a recording lie and when they play, found by reading
// only their headers and seeking over their pixels. One thread scans; any
// number read what it has found so far, and wait for more.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "recording/PageWarmers.h"
#include "recording/RecordWalker.h"
#include "recording/RecordingFile.h"

namespace telmora {

// What the scan has found so far.
struct IndexTotals {
    // Playable records: whole, with fields that decode and a delay the clock
    // can time, up to the first that is not.
    std::uint64_t records = 0;
    // The time of the last of them, and where the bytes after it start.
    std::int64_t lengthMs = 0;
    std::uint64_t endOffset = 0;
    // The scan has ended: `records` are all there are.
    bool finished = false;
    // The record of the last mark kept (see RecordIndex::marksBetween); 0
    // while there is none.
    std::uint64_t lastMark = 0;
};

// What the records of a stretch of the recording's time did, for one column
// of a timeline.
struct ActivitySpan {
    // Pixels the records painted, on the screen, added up (a pixel painted
    // twice counts twice), and how many records there were.
    std::uint64_t painted = 0;
    std::uint64_t records = 0;
    // Of the stretch, the ms that lie in a wait of idleGapMs or more.
    std::int64_t idleMs = 0;
    // The time the buckets read for the stretch span together.
    std::int64_t spanMs = 0;
    // The stretch holds a mark.
    bool marked = false;

    // What a timeline draws of it: how much of a screen of screenPixels the
    // records painted, on a log scale from activityDecades below the whole
    // screen (0) to the whole screen or more (1); and whether most of the
    // stretch is idle.
    static constexpr double activityDecades = 5;
    double level(double screenPixels) const;
    bool mostlyIdle() const { return spanMs > 0 && 2 * idleMs >= spanMs; }
};

class RecordIndex {
public:
    // A record is remembered when it starts at least this far after the last
    // one remembered, so the index takes some 24 bytes for every 64 KiB of
    // the file, whatever the records' sizes; the records between two that
    // are remembered are found again by reading their headers.
    static constexpr std::uint64_t placeSpacing = std::uint64_t{1} << 16;

    // Activity is kept in this many buckets of equal time, from 0; when a
    // record falls past the last, neighbours are merged in pairs and each
    // bucket then spans twice the time. A bucket starts at bucketStartMs.
    static constexpr std::size_t activityBuckets = 4096;
    static constexpr std::int64_t bucketStartMs = 50;
    // A wait of this long or longer is idle time, and its record a mark.
    static constexpr std::int64_t idleGapMs = 2000;
    // Marks kept at most; past that they are thinned to every other one, and
    // from then on a mark is kept only at least markSpacingMs after the last
    // kept, a spacing that doubles at each thinning.
    static constexpr std::size_t maxMarks = std::size_t{1} << 15;

    IndexTotals totals() const;
    // Blocks until the scan has ended.
    IndexTotals waitForEnd() const;
    // Blocks until `ready` holds of what was found, or the scan has ended,
    // for at most `within`; returns what was found by then.
    IndexTotals waitFor(const std::function<bool(const IndexTotals&)>& ready,
                        std::chrono::milliseconds within) const;

    // The last remembered record at or before record k, or whose time is not
    // after ms; the first record when k or ms comes before it. Empty while
    // no record was found.
    std::optional<RecordPlace> placeAtRecord(std::uint64_t k) const;
    std::optional<RecordPlace> placeAtTime(std::int64_t ms) const;
    // A record from which replaying records onto the start screen up to
    // record k gives the screen after k: every part of the screen that some
    // record up to k touched is painted whole by some record between the
    // two. The latest one found for k, if any; a record that covers the
    // whole screen is one for itself.
    std::optional<RecordPlace> restartAtRecord(std::uint64_t k) const;

    // The activity of `columns` equal stretches of the time 0 .. lengthMs,
    // from the buckets found so far; a stretch shorter than a bucket reads
    // the bucket it starts in.
    std::vector<ActivitySpan> activity(int columns, std::int64_t lengthMs) const;
    // Marks stand at records that paint at least half of the screen, and at
    // records that wait idleGapMs or more after the one before. The first
    // mark after record k, the last before it; empty when none was found.
    std::optional<RecordPlace> markAfter(std::uint64_t k) const;
    std::optional<RecordPlace> markBefore(std::uint64_t k) const;
    // For tests: every mark kept, and the time a bucket spans now.
    std::vector<RecordPlace> marks() const;
    std::int64_t bucketMs() const;

    // For the scan: one more playable record, ending at endOffset, and, when
    // the scan found one, a restart that holds from this record on; it
    // painted `painted` pixels of the screen, and a mark stands at it when
    // `marked`.
    void add(const RecordPlace& place, std::uint64_t endOffset,
             const std::optional<RecordPlace>& restart, std::uint64_t painted = 0, bool marked = false);
    void finish();

private:
    struct Bucket {
        std::uint64_t painted = 0;
        std::uint64_t records = 0;
        std::int64_t idleMs = 0;
    };
    // Counts the record and the wait before it into the buckets, merging them
    // first as far as its time needs.
    void countActivity(const RecordPlace& place, std::uint64_t painted);
    void keepMark(const RecordPlace& place);

    struct Restart {
        std::uint64_t from;  // holds for every record from this one on
        RecordPlace place;
    };
    mutable std::mutex mutex;
    mutable std::condition_variable grown;
    IndexTotals found;
    std::vector<RecordPlace> places;
    std::vector<Restart> restarts;
    std::vector<Bucket> buckets = std::vector<Bucket>(activityBuckets);
    std::int64_t spanMs = bucketStartMs;
    std::vector<RecordPlace> kept;
    std::int64_t markSpacingMs = 0;
};

// How far a scan may go: it waits before each record past `allowed` until
// it is let on. Tests hold a scan with it where they need it to stand.
class ScanGate {
public:
    explicit ScanGate(std::uint64_t allowed = UINT64_MAX) : allowed(allowed) {}
    // Lets the scan add records up to `records`.
    void allow(std::uint64_t records);
    // For the scan: waits until record k may be added (true) or `stop` is
    // set (false).
    bool waitFor(std::uint64_t k, const std::atomic<bool>& stop) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::uint64_t allowed;
};

// Reads the headers of `file`'s records from recordsStart on, skipping their
// pixels, and adds each playable record to `index` until the first that is
// not or until `stop` is set, going no further than `gate` lets it when one is
// given; then finishes the index. Restarts come from the
// rectangles alone: the screen of width x height is cut into cells of a 32nd
// of its width and one row (a 4096th of its height at most), and a record
// paints a cell whole when its rectangle holds all of it.
// Activity and marks come from the rectangles and the delays alone too.
// Page warmers read ahead of it where `warming` says they pay; they change
// only how soon it finds what it finds, and are joined before it returns.
// Catches everything: what stops the scan stops it there.
void scanRecords(RecordingFile& file, std::uint64_t recordsStart, int width, int height,
                 RecordIndex& index, const std::atomic<bool>& stop, const ScanGate* gate = nullptr,
                 const WarmingRule& warming = {});

}  // namespace telmora
