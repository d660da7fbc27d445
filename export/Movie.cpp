#include "export/Movie.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "cli/CommandLine.h"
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
    if (!options.formatChosen) {
        // A device or a pipe by name is a stream, as standard output is,
        // unless its extension names a format.
        const std::optional<Format> named = formatOfOutput(out.target());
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
    if (frame != (options.format == Format::Png)) {
        error = frame ? "--frame writes a PNG picture, not " + std::string(formatName(options.format)) + "."
                      : "a PNG picture needs --frame K or --at T.";
        return false;
    }
    return true;
}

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
    if (options.time.toMs && *options.time.toMs <= options.time.fromMs)
        return {cli::NothingDone, "--to must be later than --from.", 0};
    ProbeReport report = probeRecording(path);
    if (auto nothing = nothingToExport(report))
        return *nothing;
    const bool stream = options.format == Format::Y4m;
    if (!stream && (report.width == 0 || report.height == 0))
        return {cli::NothingDone, "the recorded screen of " + std::to_string(report.width) + "x" +
                                      std::to_string(report.height) + " has no pixels to show.",
                0};

    // Refused before the screen is made or anything is written.
    if (isVideo(options.format))
        if (std::string why = videoSizeProblem(options.format, report.width, report.height); !why.empty())
            return {cli::NothingDone, why + ".", 0};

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
    if (!stream && !options.lastFrameMs)
        job.playback.holdMs = 3000;
    job.open = [&options, fpsCap](Output& output, int width, int height) {
        if (options.format == Format::Gif)
            return openGif(output, width, height, options.loop);
        if (isVideo(options.format))
            return openVideo(options.format, output, width, height, fpsCap, options.fastestEncoders);
        return openStream(output, width, height, options.fps);
    };
    return runExport(job, report);
}

}  // namespace telmora
