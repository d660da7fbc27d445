#include "export/Export.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/CommandLine.h"
#include "output/Png.h"

namespace telmora {

namespace {

constexpr char frameHead[] = "FRAME\n";
constexpr std::uint64_t frameHeadBytes = sizeof frameHead - 1;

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

// Frames are written from the screen as it stands whenever the driver says
// how long it stays, so the stream keeps no copy of it.
class Y4mWriter : public PictureWriter {
public:
    Y4mWriter(Output& output, int width, int height, int fps)
        : output(output), fps(fps),
          screenBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    {
    }

    bool picture(const Picture&) override
    {
        lastShown = false;
        pictureDone();
        return true;
    }
    bool showUntil(std::int64_t ms, const Screen& screen) override
    {
        return framesBefore(ms, screen);
    }
    bool finish(std::int64_t ms, const Screen& screen) override
    {
        return framesBefore(ms, screen) && (lastShown || frame(screen));
    }
    std::uint64_t written() const override { return frames; }

private:
    // Frames strictly before `ms` show `screen`. A long run is refused
    // before its first frame when it would pass the output's limit.
    bool framesBefore(std::int64_t ms, const Screen& screen)
    {
        if (ms <= 0)
            return true;
        auto due = (static_cast<std::uint64_t>(ms) * static_cast<std::uint64_t>(fps) + 999) / 1000;
        if (due <= frames)
            return true;
        std::uint64_t frameBytes = frameHeadBytes + screenBytes;
        std::uint64_t count = due - frames;
        if (!output.allows(count > UINT64_MAX / frameBytes ? UINT64_MAX : count * frameBytes))
            return false;
        while (frames < due)
            if (!frame(screen))
                return false;
        return true;
    }
    // The head goes with the first piece of the screen that lies together.
    bool frame(const Screen& screen)
    {
        const std::size_t rowBytes = static_cast<std::size_t>(screen.width());
        int rows = screen.height() > 0 ? screen.rowsTogether(0) : 0;
        if (!output.write(frameHead, frameHeadBytes, rows ? screen.row(0) : nullptr, rows * rowBytes))
            return false;
        for (int y = rows; y < screen.height(); y += rows) {
            rows = screen.rowsTogether(y);
            if (!output.write(screen.row(y), rows * rowBytes))
                return false;
        }
        ++frames;
        lastShown = true;
        return true;
    }

    Output& output;
    int fps;
    std::size_t screenBytes;
    std::uint64_t frames = 0;
    bool lastShown = true;
};

// A picture of the screen as the export ends.
class PngWriter : public PictureWriter {
public:
    PngWriter(Output& output, int width, int height) : output(output), width(width), height(height) {}

    bool picture(const Picture&) override
    {
        pictureDone();
        return true;
    }
    bool finish(std::int64_t, const Screen& screen) override
    {
        finished = writePng(output, together(screen), width, height);
        return finished;
    }
    std::uint64_t written() const override { return finished ? 1 : 0; }

private:
    // The encoder takes the screen in one piece.
    const std::uint8_t* together(const Screen& screen)
    {
        if (height == 0)
            return nullptr;
        if (screen.rowsTogether(0) == height)
            return screen.row(0);
        const std::size_t rowBytes = static_cast<std::size_t>(width);
        copy.resize(rowBytes * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(copy.data() + static_cast<std::size_t>(y) * rowBytes, screen.row(y), rowBytes);
        return copy.data();
    }

    Output& output;
    int width, height;
    std::vector<std::uint8_t> copy;
    bool finished = false;
};

ExportJob pictureJob(const std::string& path, const Destination& out)
{
    ExportJob job;
    job.path = path;
    job.out = out;
    job.wholeRecording = false;
    job.playback.holdMs = 0;
    job.open = [](Output& output, int width, int height) -> std::unique_ptr<PictureWriter> {
        return std::make_unique<PngWriter>(output, width, height);
    };
    return job;
}

std::optional<ExportResult> noPicture(const std::string& path, const ProbeReport& report)
{
    if (report.width < 1 || report.height < 1)
        return ExportResult{cli::NothingDone,
                            cli::quoted(path) + " records a screen of " + std::to_string(report.width) +
                                " x " + std::to_string(report.height) +
                                " pixels; a picture needs one pixel at least each way.",
                            0};
    return std::nullopt;
}

}  // namespace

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
    std::uint64_t frameBytes = frameHeadBytes + static_cast<std::uint64_t>(report.width) *
                                                    static_cast<std::uint64_t>(report.height);
    std::uint64_t head = y4mHeader(report.width, report.height, fps).size();
    if (size.frames > (UINT64_MAX - head) / frameBytes)
        size.bytes = UINT64_MAX;
    else
        size.bytes = head + size.frames * frameBytes;
    return size;
}

std::unique_ptr<PictureWriter> openStream(Output& output, int width, int height, int fps)
{
    const std::string header = y4mHeader(width, height, fps);
    if (!output.write(header.data(), header.size()))
        return nullptr;
    return std::make_unique<Y4mWriter>(output, width, height, fps);
}

ExportResult exportStream(const std::string& path, int fps, const Destination& out,
                          std::FILE* progress, std::uint64_t maxBytes)
{
    ProbeReport report = probeRecording(path);
    if (auto nothing = nothingToExport(report))
        return *nothing;
    StreamSize size = streamSize(report, fps);
    if (size.bytes > maxBytes)
        return {cli::NothingDone,
                "the stream would take " +
                    (size.bytes == UINT64_MAX ? std::string("more than 16 EiB")
                     : size.bytes < 1024 ? std::to_string(size.bytes) + " bytes"
                                         : std::to_string(size.bytes) + " bytes (" +
                                               sizeText(size.bytes) + ")") +
                    " at " + std::to_string(fps) + " fps, more than the limit of " +
                    std::to_string(maxBytes) + " bytes; --max-bytes BYTES allows more, " +
                    "or --fps fewer frames.",
                0};
    ExportJob job;
    job.path = path;
    job.out = out;
    job.maxBytes = maxBytes;
    job.progressTo = progress;
    job.progressStyle = Progress::Style::File;
    job.open = [fps](Output& output, int width, int height) {
        return openStream(output, width, height, fps);
    };
    return runExport(job, report);
}

ExportResult exportPicture(const std::string& path, std::uint64_t k, const Destination& out)
{
    ProbeReport report = probeRecording(path);
    if (auto nothing = nothingToExport(report))
        return *nothing;
    const bool partial = k == 1 && firstRecordCutShort(report);
    if (!partial && (k < 1 || k > report.records)) {
        if (report.problem)
            return {cli::Stopped, "record " + std::to_string(k) + " cannot be painted: " +
                                      report.problem->message,
                    0};
        return {cli::NothingDone, cli::quoted(path) + " holds " + std::to_string(report.records) +
                                      " frame records; --frame must be 1 to " +
                                      std::to_string(report.records) + ".",
                0};
    }
    if (auto refused = noPicture(path, report))
        return *refused;
    ExportJob job = pictureJob(path, out);
    job.playback.stepTo = k;
    return runExport(job, report);
}

ExportResult exportPictureAt(const std::string& path, std::int64_t ms, const Destination& out)
{
    ProbeReport report = probeRecording(path);
    if (auto nothing = nothingToExport(report))
        return *nothing;
    if (auto refused = noPicture(path, report))
        return *refused;
    // The last record at or before `ms` and nothing after it: a movie that
    // starts and ends there.
    ExportJob job = pictureJob(path, out);
    job.playback.time.fromMs = ms;
    job.playback.time.toMs = ms;
    job.playback.fromOption = "--at";
    return runExport(job, report);
}

}  // namespace telmora
