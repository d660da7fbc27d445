// Takes the input as a recording and plays it to its end in every mode.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "testing/Drive.h"
#include "testing/RecordingBuilder.h"
#include "testing/Scratch.h"

using namespace telmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RecordingBuilder input;
    input.bytes().assign(data, data + size);
    input.writeTo(scratchPath());
    for (Mode mode : allModes) {
        // A fresh view and player for each mode, so no state carries over; only the scratch file,
        // written once above, is shared.
        FakeView view(64, 64);
        view.path = scratchPath();
        Player player(view);
        // The limit grows with the input, 12 for 10 bytes; isIdle is asked only once driveToEnd
        // has returned true.
        if (!driveToEnd(player, view, mode, size + 2) || !isIdle(player, view)) {
            std::fprintf(stderr, "mode %d did not end idle\n", static_cast<int>(mode));
            std::abort();
        }
    }
    ::unlink(scratchPath().c_str());
    return 0;
}
