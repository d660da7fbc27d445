#include "export/Timeline.h"

#include <algorithm>
#include <cmath>

namespace telmora {

double Timeline::cut(std::int64_t rawMs) const
{
    double wait = static_cast<double>(rawMs - lastRaw);
    if (options.idleLimitMs)
        wait = std::min(wait, static_cast<double>(*options.idleLimitMs));
    return lastCut + wait;
}

void Timeline::passRecord(std::int64_t rawMs)
{
    // The start lies in the wait that this record ends, or at it.
    if (!startCut && rawMs >= options.fromMs)
        startCut = cut(options.fromMs);
    lastCut = cut(rawMs);
    lastRaw = rawMs;
}

std::int64_t Timeline::at(std::int64_t rawMs) const
{
    double start = startCut ? *startCut : cut(options.fromMs);
    return std::llround(std::max(cut(rawMs) - start, 0.0) / options.speed);
}

}  // namespace telmora
