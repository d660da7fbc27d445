#pragma once

// Where the records of a recording lie and when they play, found by reading
// only their headers and seeking over their pixels. One thread scans; any
// number read what it has found so far, and wait for more.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "recording/RecordingFile.h"

namespace telmora {

// A record: its number (1 for the first), where its marker starts, and its
// time on the recording's clock (recording/Clock.h) in ms.
struct RecordPlace {
    std::uint64_t record = 0;
    std::uint64_t offset = 0;
    std::int64_t ms = 0;
};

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
};

class RecordIndex {
public:
    // A record is remembered when it starts at least this far after the last
    // one remembered, so the index takes some 24 bytes for every 64 KiB of
    // the file, whatever the records' sizes; the records between two that
    // are remembered are found again by reading their headers.
    static constexpr std::uint64_t placeSpacing = std::uint64_t{1} << 16;

    IndexTotals totals() const;
    // Each blocks until the scan has found what is asked for, or ended.
    // Record k (1-based) is found:
    IndexTotals waitForRecord(std::uint64_t k) const;
    // A record whose time is after ms is found:
    IndexTotals waitForTimeAfter(std::int64_t ms) const;
    IndexTotals waitForEnd() const;

    // The last remembered record at or before record k, or whose time is not
    // after ms; the first record when k or ms comes before it. Empty while
    // no record was found.
    std::optional<RecordPlace> placeAtRecord(std::uint64_t k) const;
    std::optional<RecordPlace> placeAtTime(std::int64_t ms) const;
    // A record from which replaying records onto a black screen up to
    // record k gives the screen after k: every part of the screen is painted
    // whole by some record between the two. The latest one found for k, if
    // any; a record that covers the whole screen is one for itself.
    std::optional<RecordPlace> restartAtRecord(std::uint64_t k) const;

    // For the scan: one more playable record, ending at endOffset, and, when
    // the scan found one, a restart that holds from this record on.
    void add(const RecordPlace& place, std::uint64_t endOffset,
             const std::optional<RecordPlace>& restart);
    void finish();

private:
    struct Restart {
        std::uint64_t from;  // holds for every record from this one on
        RecordPlace place;
    };
    mutable std::mutex mutex;
    mutable std::condition_variable grown;
    IndexTotals found;
    std::vector<RecordPlace> places;
    std::vector<Restart> restarts;
};

// Reads the headers of `file`'s records from recordsStart on, skipping their
// pixels, and adds each playable record to `index` until the first that is
// not or until `stop` is set; then finishes the index. Restarts come from the
// rectangles alone: the screen of width x height is cut into at most 32 x 32
// cells, and a record paints a cell whole when its rectangle holds all of it.
// Catches everything: what stops the scan stops it there.
void scanRecords(RecordingFile& file, std::uint64_t recordsStart, int width, int height,
                 RecordIndex& index, const std::atomic<bool>& stop);

}  // namespace telmora
