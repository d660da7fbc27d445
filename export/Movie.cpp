/*
 * Turns the user's movie options into one export job and hands it to the shared playback loop.
 * `chooseFormat` settles the format first, since everything after it branches on `options.format`.
 * `exportMovie` then probes the recording, refuses what cannot be exported while nothing has been
 * written yet, and fills an `ExportJob` whose `open` callback builds the writer for that format.
 * Playback calls the callback only when the first picture is due.
 */
#include "export/Movie.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "cli/CommandLine.h"
#include "export/Budget.h"
#include "export/GifWriter.h"
#include "export/VideoWriter.h"

namespace telmora {

namespace {

bool isVideo(Format format)
{
    return format == Format::Mp4 || format == Format::Webm || format == Format::Mkv;
}

}  // namespace

bool chooseFormat(MovieOptions& options, const Destination& out, bool frame, std::string& error)
{
    // A format chosen by option skips the look at the output's name, but still has to pass the
    // frame check below.
    if (!options.formatChosen) {
        // A device or a pipe by name is a stream, as standard output is,
        // unless its extension names a format.
        const std::optional<Format> named = formatOfOutput(out.target());
        // Standard output is a stream whatever its name; for a device or pipe, a known extension
        // wins.
        const bool stream = out.standardOutput() || (!named && out.stream());
        std::optional<Format> format = stream ? (frame ? Format::Png : Format::Y4m) : named;
        if (!format) {
            std::string extension = std::filesystem::path(out.target()).extension().string();
            error = cli::quoted(out.target()) + ": " +
                    (extension.empty() ? "no extension" : "unknown extension " + cli::quoted(extension)) +
                    "; the known ones are " + formatNames(".") + " (or choose with --format).";
            return false;
        }
        options.format = *format;
    }
    // Frame and PNG must come together or not at all: a frame with a GIF output fails here, and so
    // does a PNG output without a frame.
    if (frame != (options.format == Format::Png)) {
        error = frame ? "--frame writes a PNG picture, not " + std::string(formatName(options.format)) + "."
                      : "a PNG picture needs --frame K or --at T.";
        return false;
    }
    return true;
}

// False only while each option tested here still has its default, so one set explicitly to its
// default value does not count as given.
bool needsMovieWriter(const MovieOptions& options)
{
    return options.format != Format::Y4m || options.time.speed != 1 || options.time.idleLimitMs ||
           options.time.fromMs != 0 || options.time.toMs || options.fpsCap != 0 ||
           options.lastFrameMs;
}

ExportResult exportMovie(const std::string& path, const MovieOptions& options,
                         const Destination& out, std::FILE* progressTo)
{
    if (options.format == Format::Png)
        return {cli::NothingDone, "a PNG picture needs --frame K or --at T.", 0};
    // Equal times are refused too: from 5000 to 5000 would leave an empty span.
    if (options.time.toMs && *options.time.toMs <= options.time.fromMs)
        return {cli::NothingDone, "--to must be later than --from.", 0};
    PaintedCells cells;
    ProbeReport report = probeRecording(path, {}, cells.sink());
    if (auto nothing = nothingToExport(report))
        return *nothing;
    const bool stream = options.format == Format::Y4m;
    // Only the stream lets a screen without pixels past this point.
    if (!stream && (report.width == 0 || report.height == 0))
        return {cli::NothingDone, "the recorded screen of " + std::to_string(report.width) + "x" +
                                      std::to_string(report.height) + " has no pixels to show.",
                0};

    // Refused before the screen is made or anything is written.
    const Framing& framing = options.framing;
    if (std::string why = cropProblem(framing, report.width, report.height); !why.empty())
        return {cli::NothingDone, why, 0};
    // From here on the limits apply to the framed size, not the recorded one, so a crop or scale
    // can bring a large screen within a video format's bounds.
    const int width = framing.width(report.width, report.height);
    const int height = framing.height(report.width, report.height);
    const std::string picture = framing.active() ? "the picture cropped or scaled from the recorded screen of " +
                                                       std::to_string(report.width) + "×" +
                                                       std::to_string(report.height)
                                                 : std::string("the recorded screen");
    if (isVideo(options.format))
        if (std::string why = videoSizeProblem(options.format, width, height, picture); !why.empty())
            return {cli::NothingDone, why + ".", 0};
    // The player still paints what there is of such a record, so the prediction counts the whole
    // screen as painted.
    if (firstRecordCutShort(report))
        cells.paintAll();
    ExportShape shape;
    shape.writer = writerOf(options.format);
    shape.width = report.width;
    shape.height = report.height;
    shape.framing = framing;
    // Each record at most, its repeat at the end, and the last picture's
    // once more.
    shape.pictures = report.playableRecords() + 2;
    shape.cores = encoderThreads();
    shape.fastest = options.fastestEncoders;
    // A picture that does not fit with the encoder's usual settings may
    // with those of a large one.
    shape.frugal = isVideo(options.format) && predictPeak(shape, cells).total() > options.maxMemory;
    // Must follow the choice of `frugal`, so that the prediction is made for the settings the
    // encoder will really get.
    if (auto refused = refusal(shape, cells, options.maxMemory))
        return *refused;

    // With no cap given, GIF pictures less than 1000 / 30 = 33.3 ms apart merge, and video
    // pictures less than 16.7 ms apart: GIF changes at 0 and 20 ms become one picture at 0,
    // showing the later screen.
    const int fpsCap = options.fpsCap ? options.fpsCap : options.format == Format::Gif ? 30 : 60;
    ExportJob job;
    job.path = path;
    job.out = out;
    job.maxBytes = options.maxBytes;
    job.progressTo = options.quiet ? nullptr : progressTo;
    job.progressStyle = stream ? Progress::Style::File : Progress::Style::Bar;
    job.playback.time = options.time;
    job.playback.pacing = options.pacing;
    // The stream has a frame for each 1 / fps anyway.
    job.playback.mergeMs = stream && !options.fpsCap ? 0 : 1000.0 / fpsCap;
    job.playback.holdMs = options.lastFrameMs;
    job.framing = framing;
    // With no end time set, a last record at 5000 ms then ends the movie at 8000. The stream's
    // hold stays unset, which makes playback write the last record once more at its own time
    // instead.
    if (!stream && !options.lastFrameMs)
        job.playback.holdMs = 3000;
    const bool frugal = shape.frugal;
    // `options` is held by reference, which is sound because `runExport` plays the job to its end
    // before this function returns. The width and height passed in are already framed.
    job.open = [&options, fpsCap, frugal](Output& output, int width, int height) {
        if (options.format == Format::Gif)
            return openGif(output, width, height, options.loop);
        if (isVideo(options.format))
            return openVideo(options.format, output, width, height, fpsCap, options.fastestEncoders, frugal);
        return openStream(output, width, height, options.fps);
    };
    return runExport(job, report);
}

}  // namespace telmora
