/*
 * Turns a recording into a monochrome YUV4MPEG2 stream or a single PNG. Each export probes the
 * recording first, and the same pass marks the painted cells that the memory prediction reads.
 * Requests that cannot be met are answered before the job reaches runExport(), so the order of the
 * checks decides which message the user sees. The job carries an `open` callback that makes the
 * writer. Both writers read the driver's screen when called and keep no pixels: the stream writes
 * frames as time passes, the PNG waits for the end.
 */
#include "export/Export.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/CommandLine.h"
#include "export/Budget.h"
#include "output/Png.h"

namespace telmora {

namespace {

constexpr char frameHead[] = "FRAME\n";
// Without the string's terminating zero, so 6 bytes a frame.
constexpr std::uint64_t frameHeadBytes = sizeof frameHead - 1;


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
        // Stays false until a frame is written, which lets finish() see that this picture has not
        // reached the stream yet.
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
        // A last picture that falls between two frame times still gets a frame. At 25 fps, frames
        // start at 0, 40 and 80 ms; a picture at 90 ms with the end at 110 ms has none of its own,
        // so one more is written.
        return framesBefore(ms, screen) && (lastShown || frame(screen));
    }
    std::uint64_t written() const override { return frames; }

private:
    // Frames strictly before `ms` show `screen`. A long run is refused
    // before its first frame when it would pass the output's limit.
    bool framesBefore(std::int64_t ms, const Screen& screen)
    {
        // No frame starts before 0, and a negative time must not reach the unsigned arithmetic
        // below.
        if (ms <= 0)
            return true;
        // Frame i starts at i * 1000 / fps ms, so the count strictly before `ms` is ms * fps /
        // 1000 rounded up. At 30 fps, 100 ms gives 3 (0, 33.3 and 66.7 ms) and 101 ms gives 4.
        auto due = (static_cast<std::uint64_t>(ms) * static_cast<std::uint64_t>(fps) + 999) / 1000;
        // Time may advance by less than a frame; returning here also keeps the subtraction below
        // from wrapping.
        if (due <= frames)
            return true;
        std::uint64_t frameBytes = frameHeadBytes + screenBytes;
        std::uint64_t count = due - frames;
        // A product too large for 64 bits is asked for as the largest number, since a wrapped one
        // could look small enough to allow.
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
        // The screen's rows need not all lie together in memory, so it is written in runs of
        // adjacent rows. A screen of no rows gives a frame of the head alone.
        int rows = screen.height() > 0 ? screen.rowsTogether(0) : 0;
        if (!output.write(frameHead, frameHeadBytes, rows ? screen.row(0) : nullptr, rows * rowBytes))
            return false;
        // `rows` is the length of the run just written, so the step lands on the first row of the
        // next one; this relies on every run having at least one row.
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
    // Frames written so far, which is also the number of the next frame and so fixes its time.
    std::uint64_t frames = 0;
    // True at the start, so that finish() adds no frame when no picture ever came.
    bool lastShown = true;
};

// A picture of the screen as the export ends, written a row at a time.
class PngWriter : public PictureWriter {
public:
    PngWriter(Output& output, int width, int height) : output(output), width(width), height(height) {}

    bool picture(const Picture&) override
    {
        // Nothing of the picture is needed later: finish() takes every row from the screen itself.
        pictureDone();
        return true;
    }
    bool finish(std::int64_t, const Screen& screen) override
    {
        PngRows png;
        if (!png.begin(output, width, height))
            return false;
        for (int y = 0; y < height; ++y)
            if (!png.row(screen.row(y)))
                return false;
        // Set only once the PNG's end is out, so written() counts no picture when a row or the end
        // fails.
        finished = png.end();
        return finished;
    }
    std::uint64_t written() const override { return finished ? 1 : 0; }

private:
    Output& output;
    int width, height;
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

// A crop outside the screen, or more memory than allowed.
std::optional<ExportResult> budgetRefusal(const ProbeReport& report, PaintedCells& cells, Writer writer,
                                          const Framing& framing, std::uint64_t maxMemory)
{
    // The rectangle of a first record cut short may be unknown, so the prediction takes the whole
    // screen as painted.
    if (firstRecordCutShort(report))
        cells.paintAll();
    // Cores and the number of pictures keep their defaults, as the prediction uses them only for
    // video encoders.
    ExportShape shape;
    shape.writer = writer;
    shape.width = report.width;
    shape.height = report.height;
    shape.framing = framing;
    return refusal(shape, cells, maxMemory);
}

// Record k is there to be painted; the first counts in a recording cut
// short inside it.
std::optional<ExportResult> noRecord(const std::string& path, std::uint64_t k, const ProbeReport& report)
{
    // Such a record is not among `report.records`, yet what there is of it can be painted, so k =
    // 1 passes even when the count is 0.
    const bool partial = k == 1 && firstRecordCutShort(report);
    if (partial || (k >= 1 && k <= report.records))
        return std::nullopt;
    // A recording with a problem may have lost the record asked for, so the problem is the answer,
    // with status 1. In a sound recording of 3 records, asking for the fifth is a wrong request,
    // with status 2.
    if (report.problem)
        return ExportResult{cli::Stopped, "record " + std::to_string(k) + " cannot be painted: " +
                                              report.problem->message,
                            0};
    return ExportResult{cli::NothingDone, cli::quoted(path) + " holds " + std::to_string(report.records) +
                                              " frame records; --frame must be 1 to " +
                                              std::to_string(report.records) + ".",
                        0};
}

// One PNG: of the screen right after record k, or with no k of the screen
// on show at `ms`, the last record at or before it and nothing after it.
ExportResult exportOnePicture(const std::string& path, std::optional<std::uint64_t> k, std::int64_t ms,
                              const Destination& out, const Framing& framing, std::uint64_t maxMemory)
{
    PaintedCells cells;
    // The sink fills `cells` during the probe, so budgetRefusal() must come after it.
    ProbeReport report = probeRecording(path, {}, cells.sink());
    if (auto nothing = nothingToExport(report))
        return *nothing;
    if (k) {
        if (auto missing = noRecord(path, *k, report))
            return *missing;
    }
    if (auto refused = noPicture(path, report))
        return *refused;
    if (auto refused = budgetRefusal(report, cells, Writer::Picture, framing, maxMemory))
        return *refused;
    ExportJob job = pictureJob(path, out);
    job.framing = framing;
    if (k) {
        job.playback.stepTo = *k;
    } else {
        // Both ends at the same time leave a range of one instant.
        job.playback.time.fromMs = ms;
        job.playback.time.toMs = ms;
        job.playback.fromOption = "--at";
    }
    return runExport(job, report);
}

}  // namespace

std::string y4mHeader(int width, int height, int fps)
{
    // Cmono means a luma plane and nothing else, one byte a pixel; the frame sizes in Y4mWriter
    // and streamSize() count on it.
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
        // Whole seconds and the rest are multiplied apart, so that a long duration does not
        // overflow on the way. 1500 ms at 25 fps gives 25 + 13 + 1 = 39 frames: number 38, at 1520
        // ms, is the first at or after the last record.
        size.frames = ms / 1000 * rate + (ms % 1000 * rate + 999) / 1000 + 1;
    }
    std::uint64_t frameBytes = frameHeadBytes + static_cast<std::uint64_t>(report.width) *
                                                    static_cast<std::uint64_t>(report.height);
    std::uint64_t head = y4mHeader(report.width, report.height, fps).size();
    // Sizes beyond 64 bits become UINT64_MAX, which exportStream() words as "more than 16 EiB".
    if (size.frames > (UINT64_MAX - head) / frameBytes)
        size.bytes = UINT64_MAX;
    else
        size.bytes = head + size.frames * frameBytes;
    return size;
}

std::unique_ptr<PictureWriter> openStream(Output& output, int width, int height, int fps)
{
    const std::string header = y4mHeader(width, height, fps);
    // The header must precede every frame, so it goes out before the writer exists; null tells the
    // caller that it could not be written.
    if (!output.write(header.data(), header.size()))
        return nullptr;
    return std::make_unique<Y4mWriter>(output, width, height, fps);
}

ExportResult exportStream(const std::string& path, int fps, const Destination& out,
                          std::FILE* progress, std::uint64_t maxBytes, const Framing& framing,
                          std::uint64_t maxMemory)
{
    PaintedCells cells;
    ProbeReport report = probeRecording(path, {}, cells.sink());
    if (auto nothing = nothingToExport(report))
        return *nothing;
    if (auto refused = budgetRefusal(report, cells, Writer::Stream, framing, maxMemory))
        return *refused;
    // The stream's size follows from the cropped or scaled picture, while runExport() still gets
    // the report with the recorded size. budgetRefusal() has already turned away a crop outside
    // the screen.
    ProbeReport framed = report;
    framed.width = framing.width(report.width, report.height);
    framed.height = framing.height(report.width, report.height);
    StreamSize size = streamSize(framed, fps);
    // A stream of exactly the limit is allowed.
    if (size.bytes > maxBytes)
        return {cli::NothingDone,
                "the stream would take " +
                    (size.bytes == UINT64_MAX ? std::string("more than 16 EiB")
                     : size.bytes < 1024 ? std::to_string(size.bytes) + " bytes"
                                         : std::to_string(size.bytes) + " bytes (" +
                                               bytesText(size.bytes) + ")") +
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
    job.framing = framing;
    job.open = [fps](Output& output, int width, int height) {
        return openStream(output, width, height, fps);
    };
    return runExport(job, report);
}

ExportResult exportPicture(const std::string& path, std::uint64_t k, const Destination& out,
                           const Framing& framing, std::uint64_t maxMemory)
{
    // The optional then holds a value even for k = 0, so noRecord() judges it and the time of 0
    // goes unused.
    return exportOnePicture(path, k, 0, out, framing, maxMemory);
}

ExportResult exportPictureAt(const std::string& path, std::int64_t ms, const Destination& out,
                             const Framing& framing, std::uint64_t maxMemory)
{
    return exportOnePicture(path, std::nullopt, ms, out, framing, maxMemory);
}

}  // namespace telmora
