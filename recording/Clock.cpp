/*
 * Turns delay texts into paint times: recordWaitMs works out one wait, and RecordClock adds the
 * waits up, so next must be called in file order.
 */
#include "recording/Clock.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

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
    double ms = std::nearbyint(static_cast<double>(t) * 1000.0);
    if (ms > INT32_MAX)
        return timerInterval(seconds);
    return static_cast<std::int64_t>(ms);
}

std::int64_t RecordClock::next(std::string_view delayText)
{
    // Played, the texts 9, 0.05 and 0.5 give 0, 120 and 620; a throw here leaves count and last
    // untouched.
    std::int64_t at = count == 0 ? 0 : last + recordWaitMs(delayText, pacing);
    ++count;
    last = at;
    return at;
}

}  // namespace telmora
