/*
 * Turns delay texts into waits and sums them into the time of each record, then formats such times
 * for display. RecordClock::next() adds one wait from recordWaitMs() to the last time, so it has
 * to see the records in order.
 */
#include "recording/Clock.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "recording/Format.h"

namespace telmora {

std::int64_t recordWaitMs(std::string_view delayText, Pacing pacing)
{
    double seconds = delaySeconds(delayText);
    if (pacing == Pacing::Played)
        return timerInterval(seconds);
    // The same limits as the timer's, without its short-delay rule.
    if (!(std::fabs(seconds) <= FLT_MAX))
        return timerInterval(seconds);
    float t = static_cast<float>(seconds);
    if (!(t > 0))
        return 0;
    // Rounded, not cut: 0.033 as a float is slightly below 0.033, and cutting would give 32 ms.
    double ms = std::nearbyint(static_cast<double>(t) * 1000.0);
    if (ms > INT32_MAX)
        return timerInterval(seconds);
    return static_cast<std::int64_t>(ms);
}

std::int64_t RecordClock::next(std::string_view delayText)
{
    // Worked out before any member changes, so a throw leaves the clock as it was.
    std::int64_t at = count == 0 ? 0 : last + recordWaitMs(delayText, pacing);
    ++count;
    last = at;
    return at;
}

namespace {

std::string clockText(std::int64_t ms, std::int64_t unitMs, const char* digits)
{
    ms = ms < 0 ? 0 : ms;
    const std::int64_t seconds = ms / 1000, minutes = seconds / 60, hours = minutes / 60;
    // For 3723456 ms in tenths this is 456 / 100 = 4, shown as "1:02:03.4".
    const long long part = static_cast<long long>(ms % 1000 / unitMs);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, digits, part);
    char text[64];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%s", static_cast<long long>(hours),
                      static_cast<long long>(minutes % 60), static_cast<long long>(seconds % 60), fraction);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%s", static_cast<long long>(minutes),
                      static_cast<long long>(seconds % 60), fraction);
    return text;
}

}  // namespace

std::string clockTextMs(std::int64_t ms) { return clockText(ms, 1, "%03lld"); }

std::string clockTextTenths(std::int64_t ms) { return clockText(ms, 100, "%lld"); }

}  // namespace telmora
