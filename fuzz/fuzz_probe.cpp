// Probes the input as a recording: probe must neither crash nor hang, what it
// reports must hang together, and its count of whole records must be the
// number of records the player paints in full when it steps through the
// same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "player/Player.h"
#include "probe/Probe.h"
#include "testing/FakeView.h"
#include "testing/RecordingBuilder.h"
#include "testing/Scratch.h"

using namespace telmora;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "probe disagrees: %s\n", what);
    std::abort();
}

struct Stepped {
    std::uint64_t painted = 0;        // steps that painted their record
    bool lastReachedEnd = false;      // the last of them said "end of file!"
    std::uint64_t endOfStep = 0;      // position after step `stopAfter`
    bool stepAfterWasFollowed = false;  // Step FB was enabled after it
};

// Opens the scratch file and steps while Step FB is enabled. A step painted
// its record when it ends with Step FB enabled or with "end of file!".
Stepped step(std::uint64_t stopAfter, std::size_t maxSteps)
{
    FakeView view(16, 64);
    view.path = scratchPath();
    Player player(view);
    Stepped s;
    auto after = [&] {
        bool painted = view.stepEnabled ||
                       (!view.notices.empty() && view.notices.back() == Notice::EndOfFile);
        if (!painted)
            return false;
        ++s.painted;
        s.lastReachedEnd = !view.stepEnabled;
        if (s.painted == stopAfter) {
            s.stepAfterWasFollowed = view.stepEnabled;
            s.endOfStep = player.position();
        }
        return view.stepEnabled;
    };
    runEvent(view, [&] { player.open(); });
    bool more = after();
    for (std::size_t i = 0; more && i < maxSteps && s.painted != stopAfter; ++i) {
        runEvent(view, [&] { player.step(); });
        more = after();
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RecordingBuilder input;
    input.bytes().assign(data, data + size);
    input.writeTo(scratchPath());

    ProbeReport report = probeRecording(scratchPath());
    reportJson(report);
    reportTable(scratchPath(), report);
    if (report.recording) {
        if (report.fileBytes != size)
            fail("file size");
        if (report.problem) {
            const Problem& p = *report.problem;
            if (p.offset > size || p.record < 1 || p.record > report.records + 1)
                fail("problem place");
            if (p.kind != ProblemKind::Delay && p.record != report.records + 1)
                fail("records after a problem that stops reading");
        }
        if (report.pixelBytes > size || report.outsideScreen > report.records)
            fail("totals");
    } else if (report.failure.empty()) {
        fail("no reason given");
    }

    Stepped plain = step(0, size + 2);
    std::uint64_t whole = plain.painted;
    // The last painted record reached the end of the file: it was whole only
    // if its reads found every byte they asked for. With one more byte
    // behind it, a whole record still ends at the old end of the file, and
    // a cut one reads on.
    if (plain.lastReachedEnd && whole > 0) {
        input.byte(0xFF);
        input.writeTo(scratchPath());
        Stepped padded = step(whole, size + 2);
        if (!(padded.painted == whole && padded.stepAfterWasFollowed && padded.endOfStep == size))
            --whole;
    }
    if (report.records != whole) {
        std::fprintf(stderr, "probe counts %llu whole records, the player painted %llu in full\n",
                     static_cast<unsigned long long>(report.records),
                     static_cast<unsigned long long>(whole));
        fail("whole records");
    }
    ::unlink(scratchPath().c_str());
    return 0;
}
