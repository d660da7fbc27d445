#pragma once

// The clock of an exported movie: playback time (record 1 at 0, record k at
// the sum of the timer intervals of records 2 .. k) with long waits cut,
// sped up, and started at a chosen moment.

#include <cstdint>
#include <optional>

namespace telmora {

struct TimeOptions {
    double speed = 1;                       // times are divided by it
    std::optional<std::int64_t> idleLimitMs;  // a longer wait is cut to it
    std::int64_t fromMs = 0;                // playback time shown at 0
    // Nothing at or after it is shown, and the last picture stays until it,
    // however soon the recording ends.
    std::optional<std::int64_t> toMs;
};

class Timeline {
public:
    explicit Timeline(const TimeOptions& options) : options(options) {}

    // Records arrive in playback order; `rawMs` never decreases.
    void passRecord(std::int64_t rawMs);
    // Where playback time `rawMs` (not before the last record passed) falls
    // on the movie's clock, in ms.
    std::int64_t at(std::int64_t rawMs) const;
    bool beforeStart(std::int64_t rawMs) const { return rawMs <= options.fromMs; }
    // A record at the end itself would be on show for no time in a movie;
    // only a picture of that one moment (from and to the same) shows it.
    bool pastEnd(std::int64_t rawMs) const
    {
        return options.toMs && (rawMs > *options.toMs ||
                                (rawMs == *options.toMs && *options.toMs > options.fromMs));
    }

private:
    double cut(std::int64_t rawMs) const;

    TimeOptions options;
    std::int64_t lastRaw = 0;
    double lastCut = 0;  // playback time with the waits cut, in ms
    std::optional<double> startCut;
};

}  // namespace telmora
