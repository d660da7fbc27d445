// Takes the input as a recording and plays it through the web page's entry
// points, built natively: opened, every key of the page pressed, seeks to
// times the input's last byte chooses, and timed playback ticked to its end
// on a clock of the target's own, its waits cut to an idle limit the same
// byte chooses. Whatever the bytes, the page stays within
// its screen, shows no record beyond those found and ends its playback.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "testing/Scratch.h"
#include "web/Page.h"

using namespace telmora;

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// What a page shows after a command: a painted part within the screen, and
// a record and a position within what was found.
void check(Page& page)
{
    const double* s = page.status();
    const int* c = page.change();
    const int width = static_cast<int>(s[11]), height = static_cast<int>(s[12]);
    require(width >= 0 && height >= 0 && width <= Page::maxSide && height <= Page::maxSide,
            "the screen is no canvas");
    if (c[2] > 0 || c[3] > 0)
        require(c[0] >= 0 && c[1] >= 0 && c[0] + c[2] <= width && c[1] + c[3] <= height,
                "the painted part lies outside the screen");
    // A record cut short by the end of the file is painted as far as it
    // goes, and is no playable record.
    require(s[0] <= s[1] + 1 || s[2] == 0, "a record beyond those found is shown");
    // From the last playable record on, playback may move towards such a
    // record, which lies past the length.
    require(s[4] >= 0 && (s[2] == 0 || s[4] <= s[5] || s[0] >= s[1]), "the position is outside the recording");
    constexpr int columns = 7;
    const double* strip = page.strip(columns);
    for (int i = 0; i < columns * Page::stripFields; i += Page::stripFields)
        require(strip[i] >= -1 && strip[i] <= 1 && (strip[i + 1] == 0 || strip[i + 1] == 1) &&
                    (strip[i + 2] == 0 || strip[i + 2] == 1),
                "the timeline's strip holds no level");
    page.message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Screens the page would paint for long are skipped: they cost what they claim.
    if (size > 8) {
        const std::size_t at = 9 + std::size_t{data[8]};
        const auto field = [&](std::size_t i) { return std::uint64_t{data[i]} | std::uint64_t{data[i + 1]} << 8; };
        if (size >= at + 4 && field(at) * field(at + 2) > 2048 * 2048)
            return 0;
    }
    scratchHolding(data, size);
    std::chrono::steady_clock::time_point clock{};
    Page page(scratchPath(), [&clock] { return clock; });
    page.open();
    check(page);
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    for (const char* key : {"ArrowRight", "End", ".", ",", "PageDown", "PageUp", "ArrowLeft", "]",
                            "[", "Backspace", "5", "Home", "x"}) {
        page.key(key, (choice & 1) != 0);
        check(page);
    }
    const double lengthMs = page.status()[5];
    page.command([&](Player& p) { p.seekTo(static_cast<std::int64_t>(lengthMs * choice / 255)); });
    check(page);
    page.command([](Player& p) { p.seekToFirst(); });
    if (choice & 2)
        page.limitWaits(choice * 4);
    page.key("p", false);
    // Each tick comes when the timer is due; every record is painted by one.
    for (std::size_t ticks = 0; page.status()[8] == 1; ++ticks) {
        require(ticks <= size + 2, "timed playback does not end");
        clock += std::chrono::milliseconds(static_cast<std::int64_t>(page.status()[9]));
        page.tick();
        check(page);
    }
    ::unlink(scratchPath().c_str());
    return 0;
}
