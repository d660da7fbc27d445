#include "export/Export.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "cli/CommandLine.h"
#include "export/Png.h"
#include "export/TerminalLine.h"
#include "player/Player.h"
#include "recording/Platform.h"

namespace telmora {

ScreenView::ScreenView(std::string path, int width, int height)
    : width(width), height(height),
      screen(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0),
      path(std::move(path))
{
}

void ScreenView::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    y -= topStripHeight;
    if (y < 0 || y >= height || x >= width)
        return;
    std::size_t skip = x < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(x)) : 0;
    if (skip >= count)
        return;
    std::size_t column = static_cast<std::size_t>(std::max(x, 0));
    std::size_t n = std::min(count - skip, static_cast<std::size_t>(width) - column);
    std::uint8_t* to = screen.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + column;
    if (!changed && std::memcmp(to, grays + skip, n) != 0)
        changed = true;
    std::memcpy(to, grays + skip, n);
}

namespace {

// How far through the file the stream export has read, and the frames written.
class Progress {
public:
    Progress(std::FILE* to, std::uint64_t fileBytes) : line(to), fileBytes(fileBytes) {}

    void show(const char* what, std::uint64_t position, std::uint64_t frames, bool force = false)
    {
        if (!line.due(force))
            return;
        int percent = fileBytes ? static_cast<int>(position * 100 / fileBytes) : 100;
        char text[96];
        std::snprintf(text, sizeof text, "%s %3d%% of the file, %llu frames ", what, percent,
                      static_cast<unsigned long long>(frames));
        line.draw(text);
    }
    void finish() { line.finish(); }

private:
    TerminalLine line;
    std::uint64_t fileBytes;
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The size of a whole number of bytes for people: "19.5 TiB".
std::string sizeText(std::uint64_t bytes)
{
    static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// Whether the file at `path` is still the one `report` describes.
bool unchanged(const std::string& path, const ProbeReport& report)
{
    std::string reason;
    std::FILE* file = openRegularFile(path, reason);
    if (!file)
        return false;
    std::uint64_t size = 0;
    FileIdentity identity;
    bool same = describeOpenFile(file, size, identity) && size == report.fileBytes &&
                identity == report.identity;
    std::fclose(file);
    return same;
}

constexpr char frameHead[] = "FRAME\n";

}  // namespace

std::string stoppedEarly(const std::string& path, const ProbeReport& report, std::uint64_t painted,
                         const ScreenView& view)
{
    std::string where = painted == 0 ? std::string("stopped at record 1: ")
                                     : "stopped after record " + std::to_string(painted) + ": ";
    // A failed read of a file that is still as it was is the system's doing.
    if (unchanged(path, report) && !view.lastMessage.empty())
        return where + view.lastMessage;
    return where + "the recording changed while it was exported.";
}

bool firstRecordCutShort(const ProbeReport& report)
{
    return report.records == 0 && report.problem && report.problem->kind == ProblemKind::Truncated &&
           report.problem->record == 1 && report.problem->offset > report.recordsStart;
}

std::string y4mHeader(int width, int height, int fps)
{
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(fps) + ":1 Ip A1:1 Cmono XCOLORRANGE=FULL\n";
}

StreamSize streamSize(const ProbeReport& report, int fps)
{
    StreamSize size;
    std::uint64_t last = report.playableRecords();
    if (last == 0 && !firstRecordCutShort(report))
        size.frames = 0;
    else {
        // Frame i shows time i / fps; the last frame is the first at or
        // after the last record's time.
        auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(report.durationMs, 0));
        auto rate = static_cast<std::uint64_t>(fps);
        size.frames = ms / 1000 * rate + (ms % 1000 * rate + 999) / 1000 + 1;
    }
    std::uint64_t frameBytes = sizeof frameHead - 1 + static_cast<std::uint64_t>(report.width) *
                                                          static_cast<std::uint64_t>(report.height);
    std::uint64_t head = y4mHeader(report.width, report.height, fps).size();
    if (size.frames > (UINT64_MAX - head) / frameBytes)
        size.bytes = UINT64_MAX;
    else
        size.bytes = head + size.frames * frameBytes;
    return size;
}

ExportResult exportStream(const std::string& path, int fps, const std::string& out,
                          std::FILE* progressTo, std::uint64_t maxBytes)
{
    using namespace cli;
    ProbeReport report = probeRecording(path);
    if (!report.recording)
        return {NothingDone, report.failure, 0};
    Progress progress(progressTo, report.fileBytes);
    StreamSize size = streamSize(report, fps);
    if (size.bytes > maxBytes)
        return {NothingDone,
                "the stream would take " +
                    (size.bytes == UINT64_MAX ? std::string("more than 16 EiB")
                     : size.bytes < 1024 ? std::to_string(size.bytes) + " bytes"
                                         : std::to_string(size.bytes) + " bytes (" +
                                               sizeText(size.bytes) + ")") +
                    " at " + std::to_string(fps) + " fps, more than the limit of " +
                    std::to_string(maxBytes) + " bytes; --max-bytes BYTES allows more, " +
                    "or --fps fewer frames.",
                0};

    Output output;
    if (!output.open(out, path, report.identity))
        return {NothingDone, output.message(), 0};
    auto failed = [&](std::uint64_t frames) {
        output.discard();
        return ExportResult{Stopped, output.message(), frames};
    };

    std::string header = y4mHeader(report.width, report.height, fps);
    if (!output.write(header.data(), header.size()))
        return failed(0);

    const std::uint64_t last = report.playableRecords();
    const bool partialFirst = firstRecordCutShort(report);
    ScreenView view(path, report.width, report.height);
    // Rows are read as they are painted, so memory follows the screen and
    // never what a record claims.
    Player player(view, Player::PixelReads::RowByRow);
    std::uint64_t frame = 0;
    auto writeFrame = [&] {
        if (!output.write(frameHead, sizeof frameHead - 1, view.screen.data(), view.screen.size()))
            return false;
        ++frame;
        return true;
    };
    // Frames strictly before `ms` show the screen as it is now.
    auto framesBefore = [&](std::int64_t ms) {
        while (static_cast<std::int64_t>(frame) * 1000 < ms * fps)
            if (!writeFrame())
                return false;
        return true;
    };

    std::uint64_t painted = 0;
    if (last > 0 || partialFirst) {
        if (!runEvent(view, [&] { player.open(); }))
            return {Stopped, stoppedEarly(path, report, 0, view), frame};
        painted = 1;
        if (painted < last && !runEvent(view, [&] { player.play(); }))
            return {Stopped, stoppedEarly(path, report, painted, view), frame};
    }
    while (painted < last) {
        if (!view.timerOn)
            return {Stopped, stoppedEarly(path, report, painted, view), frame};
        if (!framesBefore(view.nextTickMs))
            return failed(frame);
        view.clockMs = view.nextTickMs;
        // The tick paints the record, then reads the next one; a problem
        // found there is past the records this export writes.
        bool fine = runEvent(view, [&] { player.timerTick(); });
        ++painted;
        if (!fine && painted < last)
            return {Stopped, stoppedEarly(path, report, painted, view), frame};
        progress.show("exporting", player.isOpen() ? player.position() : report.fileBytes, frame);
    }
    if (painted > 0) {
        if (!framesBefore(view.clockMs) || !writeFrame())
            return failed(frame);
    }
    if (!output.commit())
        return {Stopped, output.message(), frame};
    progress.show("exported", report.fileBytes, frame, true);
    progress.finish();
    if (partialFirst)
        return {Stopped, "exported record 1 as far as the file holds it: " + report.problem->message,
                frame};
    if (report.problem)
        return {Stopped,
                (last > 0 ? "exported records 1 to " + std::to_string(last) + ", then stopped: "
                          : std::string("exported no record: ")) +
                    report.problem->message,
                frame};
    return {Done, "", frame};
}

ExportResult exportPicture(const std::string& path, std::uint64_t k, const std::string& out)
{
    using namespace cli;
    ProbeReport report = probeRecording(path);
    if (!report.recording)
        return {NothingDone, report.failure, 0};
    const bool partial = k == 1 && firstRecordCutShort(report);
    if (!partial && (k < 1 || k > report.records)) {
        if (report.problem)
            return {Stopped, "record " + std::to_string(k) + " cannot be painted: " +
                           report.problem->message,
                    0};
        return {NothingDone, quoted(path) + " holds " + std::to_string(report.records) +
                       " frame records; --frame must be 1 to " + std::to_string(report.records) +
                       ".",
                0};
    }
    if (report.width < 1 || report.height < 1)
        return {NothingDone, quoted(path) + " records a screen of " + std::to_string(report.width) +
                                 " x " + std::to_string(report.height) +
                                 " pixels; a picture needs one pixel at least each way.",
                0};
    Output output;
    if (!output.open(out, path, report.identity))
        return {NothingDone, output.message(), 0};
    ScreenView view(path, report.width, report.height);
    Player player(view, Player::PixelReads::RowByRow);
    // Stepping paints record after record and never looks at the delays.
    if (!runEvent(view, [&] { player.open(); }))
        return {Stopped, stoppedEarly(path, report, 0, view), 0};
    for (std::uint64_t i = 2; i <= k; ++i)
        if (!runEvent(view, [&] { player.step(); }))
            return {Stopped, stoppedEarly(path, report, i - 1, view), 0};
    if (!writePng(output, view.screen.data(), view.width, view.height) || !output.commit()) {
        output.discard();
        return {Stopped, output.message(), 0};
    }
    if (partial)
        return {Stopped, "painted record 1 as far as the file holds it: " + report.problem->message,
                1};
    return {Done, "", 1};
}

}  // namespace telmora
