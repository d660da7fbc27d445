#pragma once

// A seek as a value: what kind, and how far. Seeks clicked while a record is
// painted, or while another seek runs, wait in a SeekQueue, which merges them
// as they come; the player then resolves what is left, each from the target
// of the one before, and rebuilds the screen once for all of them.

#include <cstdint>
#include <deque>
#include <optional>

#include "recording/Format.h"

namespace telmora {

struct SeekRequest {
    enum class Kind {
        ToTime,     // to `amount` ms of the recording's clock
        ByTime,     // `amount` ms on from where playback stands (back when negative)
        ByRecords,  // `amount` records on from the record shown
        First,
        Last,       // the last record that plays
        Fraction,   // to `amount` tenths of the length, 0 .. 9
        ByMarks,    // `amount` marks on from the record shown
        Back,       // to where playback stood when the last seek began
        ByChanges,  // `amount` records on that change `region` of the screen
    };
    Kind kind = Kind::First;
    std::int64_t amount = 0;
    Rectangle region{};

    // Whether the target is the same wherever playback stands, and is found
    // whenever any record plays. Back is not: with no seek before it, it
    // names nothing and leaves the seek before it standing.
    bool absolute() const;
};

class SeekQueue {
public:
    // Queues `request` after the others. An absolute one replaces them all:
    // none of them changes where it goes. A relative one of the same kind and
    // direction as the last one queued adds up onto it. One the other way
    // stays a request of its own, as the ends of the recording stop each on
    // its own: ten records back from record 5, then three on, is record 4.
    void add(const SeekRequest& request);
    // The oldest request, taken out of the queue.
    std::optional<SeekRequest> take();
    bool empty() const { return queued.empty(); }
    void clear() { queued.clear(); }

private:
    std::deque<SeekRequest> queued;
};

}  // namespace telmora
