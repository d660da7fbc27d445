// Exports the input as a recording, as a stream and as pictures: export
// must neither crash nor leak, the stream must be no larger than the size it
// worked out beforehand (and exactly that size when it ends clean), and the
// memory it holds at its peak must be one recorded screen plus a bounded
// amount, whatever the records claim.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/Export.h"
#include "fuzz/Heap.h"
#include "probe/Probe.h"
#include "testing/Scratch.h"

using namespace telmora;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "export: %s\n", what.c_str());
    std::abort();
}

// Screens larger than this cost what they claim, as agreed; fuzzing them
// would only measure the zeroing of a gigabyte.
constexpr std::uint64_t largestScreen = std::uint64_t{2048} * 2048;
// Streams larger than this are refused, which the guard must do before it
// writes a byte.
constexpr std::uint64_t maxBytes = std::uint64_t{8} << 20;
// Beside the screen: the reader's and the prober's buffers, the player's rows
// and what the library keeps.
constexpr std::uint64_t slack = std::uint64_t{8} << 20;
// The picture encoder works in memory: a filtered copy of the screen and its
// compressed form beside the screen itself.
constexpr std::uint64_t pictureScreens = 4;

std::uint64_t sizeOf(const std::string& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = scratchHolding(data, size);
    ProbeReport report = probeRecording(path);
    const std::uint64_t screen =
        static_cast<std::uint64_t>(report.width) * static_cast<std::uint64_t>(report.height);
    if (!report.recording || screen > largestScreen) {
        std::remove(path.c_str());
        return 0;
    }

    const std::string stream = path + ".y4m";
    const StreamSize stated = streamSize(report, 30);
    ExportResult streamed;
    std::uint64_t peak = peakOf([&] { streamed = exportStream(path, 30, stream, nullptr, maxBytes); });
    if (peak > screen + slack)
        fail("the stream took " + std::to_string(peak) + " bytes of memory for a screen of " +
             std::to_string(screen));
    std::uint64_t written = sizeOf(stream);
    if (written > stated.bytes)
        fail("the stream is " + std::to_string(written) + " bytes, more than the " +
             std::to_string(stated.bytes) + " worked out");
    if (stated.bytes > maxBytes && (streamed.status != 2 || written != 0))
        fail("a stream past the limit was not refused before writing");
    if (streamed.status == 0 && written != stated.bytes)
        fail("a clean stream is " + std::to_string(written) + " bytes, not the " +
             std::to_string(stated.bytes) + " worked out");
    std::remove(stream.c_str());

    const std::string picture = path + ".png";
    std::uint64_t k = report.records > 0 ? data[size - 1] % report.records + 1 : 1;
    ExportResult painted;
    peak = peakOf([&] { painted = exportPicture(path, k, picture); });
    if (peak > pictureScreens * screen + slack)
        fail("the picture took " + std::to_string(peak) + " bytes of memory for a screen of " +
             std::to_string(screen));
    if (painted.status == 0 && sizeOf(picture) == 0)
        fail("a picture said to be written is missing");
    std::remove(picture.c_str());

    // The picture at a time up to a little past the end, which is refused.
    std::int64_t ms = report.durationMs * (data[0] % 5) / 4;
    peak = peakOf([&] { painted = exportPictureAt(path, ms, picture); });
    if (peak > pictureScreens * screen + slack)
        fail("the picture at a time took " + std::to_string(peak) +
             " bytes of memory for a screen of " + std::to_string(screen));
    bool past = ms > report.durationMs;
    if ((past && (painted.status != 2 || sizeOf(picture) != 0)) ||
        (painted.status == 0 && sizeOf(picture) == 0))
        fail("the picture at " + std::to_string(ms) + " ms of " + std::to_string(report.durationMs) +
             " ms ended with status " + std::to_string(painted.status));
    std::remove(picture.c_str());
    std::remove(path.c_str());
    return 0;
}
