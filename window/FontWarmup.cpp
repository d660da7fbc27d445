/*
 * Runs FcInit on a thread of its own, which wait() or at the latest the destructor joins.
 */
#include "window/FontWarmup.h"

#include <system_error>

#if defined(TELMORA_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace telmora {

FontWarmup::FontWarmup()
{
#if defined(TELMORA_FONTCONFIG)
    try {
        reading = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // The toolkit reads it itself.
    }
#endif
}

FontWarmup::~FontWarmup() { wait(); }

void FontWarmup::wait()
{
    // Not joinable if no thread started or an earlier wait() joined it.
    if (reading.joinable())
        reading.join();
}

}  // namespace telmora
