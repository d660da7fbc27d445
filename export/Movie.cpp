#include "export/Movie.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "export/GifWriter.h"
#include "export/Output.h"
#include "export/TerminalLine.h"
#include "player/Player.h"
#include "probe/Probe.h"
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

// The YUV4MPEG2 stream at a constant rate: frame i shows the picture of
// time i / fps, and the last picture has a frame of its own.
class Y4mWriter : public PictureWriter {
public:
    Y4mWriter(int width, int height, int fps)
        : width(width), height(height), fps(fps),
          shown(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    {
    }
    bool open(int to, const std::string& named)
    {
        fd = to;
        name = named;
        const std::string header = y4mHeader(width, height, fps);
        return write(header.data(), header.size(), nullptr, 0);
    }

    bool picture(const std::uint8_t* screen, std::int64_t ms) override
    {
        if (!framesBefore(ms))
            return false;
        // A screen of no pixels has no bytes to copy, and maybe no address.
        if (!shown.empty())
            std::memcpy(shown.data(), screen, shown.size());
        lastShown = false;
        return true;
    }

    bool finish(std::int64_t ms) override
    {
        return framesBefore(ms) && (lastShown || frame());
    }

    std::string error() const override { return message; }

private:
    bool framesBefore(std::int64_t ms)
    {
        while (static_cast<std::int64_t>(frames) * 1000 < ms * fps)
            if (!frame())
                return false;
        return true;
    }
    bool frame()
    {
        static const char head[] = "FRAME\n";
        ++frames;
        lastShown = true;
        return write(head, sizeof head - 1, shown.data(), shown.size());
    }
    bool write(const void* head, std::size_t headSize, const void* body, std::size_t bodySize)
    {
        int code = writeAll(fd, head, headSize, body, bodySize);
        return code == 0 || fail(code);
    }
    bool fail(int code)
    {
        message = code == EPIPE ? "" : "cannot write " + name + ": " + std::strerror(code) + ".";
        return false;
    }

    int width, height, fps;
    std::vector<std::uint8_t> shown;
    std::uint64_t frames = 0;
    bool lastShown = true;
    int fd = -1;
    std::string name, message;
};

// A bar on the terminal, redrawn at most ten times a second: how far through
// the playback time, pictures written, and the time left at this pace.
class ProgressBar {
public:
    ProgressBar(std::FILE* to, std::int64_t fromMs, std::int64_t toMs)
        : line(to), fromMs(fromMs), spanMs(std::max<std::int64_t>(toMs - fromMs, 1)),
          start(std::chrono::steady_clock::now())
    {
    }

    void show(std::int64_t rawMs, std::uint64_t pictures, bool done = false)
    {
        if (!line.due(done))
            return;
        double part = done ? 1.0 : std::clamp(static_cast<double>(rawMs - fromMs) / spanMs, 0.0, 1.0);
        constexpr int width = 30;
        int filled = static_cast<int>(part * width);
        std::string bar = std::string(filled, '#') + std::string(width - filled, '-');
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string left = "";
        if (part > 0.001 && !done) {
            long seconds = std::lround(elapsed * (1 - part) / part);
            char text[32];
            std::snprintf(text, sizeof text, ", %ld:%02ld left", seconds / 60, seconds % 60);
            left = text;
        }
        char text[160];
        std::snprintf(text, sizeof text, "[%s] %3d%%, %llu pictures%s   ", bar.c_str(),
                      static_cast<int>(part * 100), static_cast<unsigned long long>(pictures),
                      left.c_str());
        line.draw(text);
    }
    void finish() { line.finish(); }

private:
    TerminalLine line;
    std::int64_t fromMs, spanMs;
    std::chrono::steady_clock::time_point start;
};

bool isVideo(Format format)
{
    return format == Format::Mp4 || format == Format::Webm || format == Format::Mkv;
}

std::unique_ptr<PictureWriter> openWriter(const MovieOptions& options, const Output& output,
                                          int width, int height, int fpsCap, std::string& error)
{
    if (options.format == Format::Gif)
        return openGif(output.fd(), output.name(), width, height, options.loop, error);
    if (isVideo(options.format))
        return openVideo(options.format, output.fd(), output.name(), width, height, fpsCap,
                         options.fastestEncoders, error);
    auto writer = std::make_unique<Y4mWriter>(width, height, options.fps);
    if (!writer->open(output.fd(), output.name())) {
        error = writer->error();
        return nullptr;
    }
    return writer;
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
    if (options.time.toMs && *options.time.toMs <= options.time.fromMs)
        return {2, "--to must be later than --from.", 0};
    ProbeReport report = probeRecording(path);
    if (!report.recording)
        return {2, report.failure, 0};
    if (options.format != Format::Y4m && (report.width == 0 || report.height == 0))
        return {2, "the recorded screen of " + std::to_string(report.width) + "x" +
                       std::to_string(report.height) + " has no pixels to show.",
                0};
    // The file takes the output's name when the movie is whole.
    Output output;
    if (!output.open(out, path, report.identity))
        return {2, output.message(), 0};

    int fpsCap = options.fpsCap ? options.fpsCap : options.format == Format::Gif ? 30 : 60;
    // The stream has a frame for each 1 / fps anyway.
    double gapMs = options.format == Format::Y4m && !options.fpsCap ? 0 : 1000.0 / fpsCap;
    std::int64_t lastFrameMs =
        options.lastFrameMs ? *options.lastFrameMs : options.format == Format::Y4m ? 0 : 3000;
    std::string failure;
    std::unique_ptr<PictureWriter> writer =
        openWriter(options, output, report.width, report.height, fpsCap, failure);
    // A reader gone before the header was whole has had part of it.
    if (!writer)
        return {failure.empty() ? 1 : 2, failure, 0};

    ProgressBar progress(options.quiet ? nullptr : progressTo, options.time.fromMs,
                         options.time.toMs ? std::min(*options.time.toMs, report.durationMs)
                                           : report.durationMs);
    Timeline timeline(options.time);
    const std::uint64_t last = report.playableRecords();
    const bool partialFirst = firstRecordCutShort(report);
    ScreenView view(path, report.width, report.height);
    // Rows are read as they are painted, so memory follows the screen and
    // never what a record claims.
    Player player(view, Player::PixelReads::RowByRow);
    std::uint64_t pictures = 0;
    // The movie's time of the first change not yet written, when there is one.
    std::int64_t changedAt = 0;
    bool unwritten = false;
    std::int64_t lastAt = 0;
    auto writeChange = [&] {
        ++pictures;
        lastAt = changedAt;
        unwritten = false;
        return writer->picture(view.screen.data(), changedAt);
    };
    auto writeFailed = [&]() -> ExportResult {
        std::string why = writer->error();
        writer.reset();
        output.discard();
        return {1, why, pictures};
    };
    // The player stopped before a record the probe found whole: the file is
    // no longer the one probed, and no movie of it is kept.
    auto stopped = [&](std::uint64_t paintedBefore) -> ExportResult {
        writer.reset();
        output.discard();
        return {1, stoppedEarly(path, report, paintedBefore, view), pictures};
    };

    // One player command through the player's own error boundary; what it
    // let through is kept for the user.
    auto run = [&](void (Player::*command)()) {
        return runEvent(view, [&] { (player.*command)(); });
    };

    std::uint64_t painted = 0;
    bool started = false, cut = false;
    std::int64_t rawMs = 0;
    if (last > 0 || partialFirst) {
        if (!run(&Player::open))
            return stopped(0);
        painted = 1;
        timeline.passRecord(0);
        if (painted < last && !run(&Player::play))
            return stopped(1);
    }
    auto start = [&] {
        started = true;
        changedAt = 0;
        unwritten = true;
        view.changed = false;
    };
    if (!timeline.beforeStart(0))
        start();
    while (painted < last) {
        if (!view.timerOn)
            return stopped(painted);
        std::int64_t next = view.nextTickMs;
        if (timeline.pastEnd(next)) {
            cut = true;
            break;
        }
        if (!started && !timeline.beforeStart(next))
            start();
        std::int64_t at = started ? timeline.at(next) : 0;
        if (unwritten && at - changedAt >= gapMs && !writeChange())
            return writeFailed();
        view.clockMs = next;
        rawMs = next;
        timeline.passRecord(next);
        // The tick paints the record, then reads the next one; a problem
        // found there is past the records this export writes.
        bool fine = run(&Player::timerTick);
        ++painted;
        if (!fine && painted < last)
            return stopped(painted);
        if (started && view.changed && !unwritten) {
            changedAt = at;
            unwritten = true;
        }
        view.changed = false;
        progress.show(rawMs, pictures);
    }
    if (!started)
        start();
    if (unwritten && !writeChange())
        return writeFailed();
    std::int64_t endAt = cut ? timeline.at(*options.time.toMs)
                             : (started ? timeline.at(rawMs) : 0) + lastFrameMs;
    if (!writer->finish(std::max(endAt, lastAt)))
        return writeFailed();
    writer.reset();
    if (!output.commit())
        return {1, output.message(), pictures};
    progress.show(rawMs, pictures, true);
    progress.finish();
    if (partialFirst)
        return {1, "exported record 1 as far as the file holds it: " + report.problem->message,
                pictures};
    if (report.problem)
        return {1,
                (last > 0 ? "exported records 1 to " + std::to_string(last) + ", then stopped: "
                          : std::string("exported no record: ")) +
                    report.problem->message,
                pictures};
    return {0, "", pictures};
}

}  // namespace telmora
