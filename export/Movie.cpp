#include "export/Movie.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "export/GifWriter.h"
#include "export/VideoWriter.h"

namespace telmora {

namespace {

constexpr std::array<const char*, 6> names = {"gif", "mp4", "webm", "mkv", "y4m", "png"};

// A number written in decimal, with a fraction or none.
std::optional<double> decimal(const char* text)
{
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long> whole(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0)
        return std::nullopt;
    return value;
}

std::int64_t toMs(double seconds) { return std::llround(seconds * 1000); }

bool isVideo(Format format)
{
    return format == Format::Mp4 || format == Format::Webm || format == Format::Mkv;
}

}  // namespace

const char* formatName(Format format) { return names[static_cast<std::size_t>(format)]; }

std::optional<Format> formatNamed(const std::string& name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return static_cast<Format>(i);
    return std::nullopt;
}

std::string formatNames()
{
    std::string list;
    for (const char* name : names)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

std::optional<Format> formatOfOutput(const std::string& out)
{
    std::string extension = std::filesystem::path(out).extension().string();
    if (out == "-" || extension.size() < 2)
        return std::nullopt;
    std::string lower;
    for (char c : extension.substr(1))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return formatNamed(lower);
}

int takeMovieOption(int argc, char** argv, int i, MovieOptions& options, std::string& error)
{
    std::string option = argv[i];
    if (option == "--quiet") {
        options.quiet = true;
        return 1;
    }
    static const std::array<const char*, 8> valued = {"--format", "--fps-cap", "--loop",
                                                       "--last-frame", "--speed", "--idle-limit",
                                                       "--from", "--to"};
    if (std::find(valued.begin(), valued.end(), option) == valued.end())
        return 0;
    if (i + 1 >= argc) {
        error = option + " needs a value";
        return -1;
    }
    const char* value = argv[i + 1];
    auto wrong = [&](const std::string& rule) {
        error = option + " " + value + ": must be " + rule;
        return -1;
    };
    if (option == "--format") {
        auto format = formatNamed(value);
        if (!format)
            return wrong("one of " + formatNames());
        options.format = *format;
        options.formatChosen = true;
        return 2;
    }
    if (option == "--fps-cap" || option == "--loop") {
        auto n = whole(value);
        if (option == "--fps-cap") {
            if (!n || *n < 1 || *n > 1000)
                return wrong("a whole number from 1 to 1000");
            options.fpsCap = static_cast<int>(*n);
        } else {
            if (!n || *n < 0 || *n > 65536)
                return wrong("a whole number from 0 (for ever) to 65536");
            options.loop = static_cast<int>(*n);
        }
        return 2;
    }
    auto seconds = decimal(value);
    if (option == "--speed") {
        if (!seconds || *seconds < 0.1 || *seconds > 100)
            return wrong("a number from 0.1 to 100");
        options.time.speed = *seconds;
        return 2;
    }
    // A day of seconds and more would overflow no clock, but means a typo.
    if (!seconds || *seconds < 0 || *seconds > 1e9)
        return wrong("a number of seconds, 0 or more");
    std::int64_t ms = toMs(*seconds);
    if (option == "--last-frame")
        options.lastFrameMs = ms;
    else if (option == "--idle-limit")
        options.time.idleLimitMs = ms;
    else if (option == "--from")
        options.time.fromMs = ms;
    else
        options.time.toMs = ms;
    return 2;
}

bool chooseFormat(MovieOptions& options, const std::string& out, bool frame, std::string& error)
{
    if (!options.formatChosen) {
        // A device or a pipe by name is a stream, as standard output is.
        std::error_code ignored;
        bool stream = out == "-" || (!formatOfOutput(out) && std::filesystem::exists(out, ignored) &&
                                     !std::filesystem::is_regular_file(out, ignored) &&
                                     !std::filesystem::is_directory(out, ignored));
        std::optional<Format> format = stream ? (frame ? Format::Png : Format::Y4m)
                                              : formatOfOutput(out);
        if (!format) {
            std::string extension = std::filesystem::path(out).extension().string();
            std::string known;
            for (const char* name : names)
                known += (known.empty() ? "." : ", .") + std::string(name);
            error = "\"" + out + "\": " +
                    (extension.empty() ? "no extension" : "unknown extension \"" + extension + "\"") +
                    "; the known ones are " + known + " (or choose with --format).";
            return false;
        }
        options.format = *format;
    }
    if (frame != (options.format == Format::Png)) {
        error = frame ? "--frame writes a PNG picture, not " + std::string(formatName(options.format)) + "."
                      : "a PNG picture needs --frame K.";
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
                         const std::string& out, std::FILE* progressTo)
{
    if (options.format == Format::Png)
        return {cli::NothingDone, "a PNG picture needs --frame K.", 0};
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
    job.open = [&options, &out, fpsCap](Output& output, int width, int height) {
        if (options.format == Format::Gif)
            return openGif(output, width, height, options.loop);
        if (isVideo(options.format))
            return openVideo(options.format, output, out, width, height, fpsCap);
        return openStream(output, width, height, options.fps);
    };
    return runExport(job, report);
}

}  // namespace telmora
