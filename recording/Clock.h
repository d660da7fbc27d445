#pragma once

// The one clock of a recording, shared by the window, probe and export: when
// timed playback paints each record. Record 1 is painted at 0 (Open paints
// it at once); record k at the sum of the waits of records 2 .. k, in whole
// milliseconds.

#include <cstdint>
#include <string>
#include <string_view>

namespace telmora {

enum class Pacing {
    // As the player's timer waits: a delay of 0.055 s or less waits 0.12 s.
    Played,
    // The delays as written, for a drag recorded at 33 ms to move at 33 ms;
    // nothing waits less than 0.
    AsRecorded,
};

// How long a record whose delay text is `delayText` waits after the record
// before it, in ms. Throws Overflow, as the timer's interval does, for a delay
// beyond a single-precision number or a signed 32-bit count of ms.
std::int64_t recordWaitMs(std::string_view delayText, Pacing pacing = Pacing::Played);

// The times of a recording's records, one record after another.
class RecordClock {
public:
    explicit RecordClock(Pacing pacing = Pacing::Played) : pacing(pacing) {}

    // The time of the next record, given its delay text. The first record's
    // delay is never waited for, so it is not looked at. Throws as
    // recordWaitMs does, and then counts nothing.
    std::int64_t next(std::string_view delayText);

    // Records timed so far.
    std::uint64_t records() const { return count; }
    // The time of the last record timed: the length of what was timed.
    std::int64_t lastMs() const { return last; }

private:
    Pacing pacing;
    std::uint64_t count = 0;
    std::int64_t last = 0;
};

// A time of the clock as text: "1:02:03.500", "2:03.500", "0:00.120" to the
// millisecond, as export's messages give it; "1:02:03.5", "2:03.5" cut to the
// tenth, as the window shows it. A time before 0 reads as 0.
std::string clockTextMs(std::int64_t ms);
std::string clockTextTenths(std::int64_t ms);

}  // namespace telmora
