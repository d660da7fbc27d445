// The movies as a reader takes them from the file, written by telmora-export
// as a user runs it: the videos' length, the samples' times and durations,
// the nominal rate and level, read back with ffprobe; what a format cannot
// take; and the memory a large screen costs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export/Budget.h"
#include "export/Movie.h"
#include "export/VideoWriter.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "testing/Commands.h"

using namespace telmora;

namespace {

const std::string exporter = TELMORA_EXPORT;

std::string output(const std::string& command)
{
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// What ffprobe reads of a video's clock, in milliseconds; -1 where it
// finds no value.
struct Clock {
    double containerMs = -1;
    double streamMs = -1;
    std::string frameRate;  // the stream's nominal rate, "60/1"
    std::vector<double> pts, durations;
};

double ms(const std::string& seconds)
{
    char* end = nullptr;
    double value = std::strtod(seconds.c_str(), &end);
    return end == seconds.c_str() ? -1 : value * 1000;
}

Clock readClock(const std::string& path)
{
    Clock clock;
    std::string text = output("ffprobe -v error -select_streams v -show_entries "
                              "packet=pts_time,duration_time:stream=duration,avg_frame_rate:"
                              "format=duration -of flat " + q(path));
    // Lines such as packets.packet.3.pts_time="1.250000".
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        auto endsWith = [&](const std::string& tail) {
            return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (key == "format.duration")
            clock.containerMs = ms(value);
        else if (key.rfind("streams.", 0) == 0 && endsWith(".duration"))
            clock.streamMs = ms(value);
        else if (endsWith(".avg_frame_rate"))
            clock.frameRate = value;
        else if (endsWith(".pts_time"))
            clock.pts.push_back(ms(value));
        else if (endsWith(".duration_time"))
            clock.durations.push_back(ms(value));
    }
    return clock;
}

struct Recording {
    const char* name;
    // Each record's delay text and the timer interval it sets, in ms.
    std::vector<std::pair<const char*, int>> delays;
    std::string options;  // of the export
    std::int64_t holdMs;  // how long the last picture stays
};

// Full-screen records, each of a gray of its own, so that each is a picture.
const std::vector<Recording> recordings = {
    {"long pauses between short ones",
     {{"", 0}, {"0.1", 100}, {"0.2", 200}, {"30", 30000}, {"0.15", 150}, {"0.07", 70},
      {"20", 20000}, {"0.3", 300}, {"0.05", 120}, {"0.1", 100}},
     "", 3000},
    {"uneven times, none a whole number of frames",
     {{"", 0}, {"0.0561", 56}, {"0.0573", 57}, {"12.3457", 12346}, {"0.0611", 61}, {"0.0619", 62},
      {"0.0627", 63}, {"45.001", 45001}, {"0.0631", 63}, {"0.0649", 65}, {"0.0653", 65}},
     "--last-frame 0.377", 377},
    {"one picture", {{"", 0}}, "--last-frame 1.5", 1500},
};

struct Target {
    const char* name;
    const char* extension;
    // How export is run: %s is the recording and %o where the video goes.
    const char* command;
    bool durations;  // the samples say how long each lasts
};

const std::vector<Target> outputs = {
    {"an MP4 file", "mp4", "%s -o %o", true},
    {"an MP4 through a pipe", "mp4", "%s --format mp4 | cat > %o", false},
    {"an MP4 into a FIFO", "mp4",
     "mkfifo %o.fifo.mp4 && { cat %o.fifo.mp4 > %o & %s -o %o.fifo.mp4; wait; }", false},
    {"a WebM file", "webm", "%s -o %o", false},
    {"a Matroska file", "mkv", "%s -o %o", false},
};

std::string filled(std::string text, const std::string& recording, const std::string& out)
{
    for (auto [from, to] : {std::pair<std::string, std::string>{"%s", recording}, {"%o", out}})
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(Videos, TheContainerTheSamplesAndTheLastPictureEndWhenThePlaybackDoes)
{
    TempDir dir;
    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.name);
        RecordingBuilder b;
        b.header("clock", 32, 24);
        std::vector<double> times;
        double at = 0;
        for (std::size_t k = 0; k < r.delays.size(); ++k) {
            b.solid(r.delays[k].first, 0, 0, 32, 24, static_cast<std::uint8_t>(20 + 23 * k));
            at += r.delays[k].second;
            times.push_back(at);
        }
        const double end = at + r.holdMs;
        const std::string recording = dir.file("r.qzt");
        b.writeTo(recording);
        for (const Target& o : outputs) {
            SCOPED_TRACE(o.name);
            const std::string out = dir.file(std::string("out.") + o.extension);
            std::filesystem::remove(out);
            std::filesystem::remove(out + ".fifo.mp4");
            Ran ran = shell(dir, filled(o.command, exporter + " " + q(recording) + " --quiet " + r.options, q(out)));
            ASSERT_EQ(ran.status, 0) << ran.err;
            EXPECT_EQ(ran.err, "");
            Clock clock = readClock(out);
            EXPECT_NEAR(clock.containerMs, end, 1);
            if (clock.streamMs >= 0) {
                EXPECT_NEAR(clock.streamMs, end, 1);
            }
            ASSERT_EQ(clock.pts.size(), times.size());
            for (std::size_t i = 0; i < times.size(); ++i)
                EXPECT_NEAR(clock.pts[i], times[i], 1) << i;
            if (o.durations) {
                // Each sample lasts until the next, the last until the end.
                ASSERT_EQ(clock.durations.size(), times.size());
                double sum = 0;
                for (std::size_t i = 0; i < times.size(); ++i) {
                    double next = i + 1 < times.size() ? times[i + 1] : end;
                    EXPECT_NEAR(clock.durations[i], next - times[i], 1) << i;
                    sum += clock.durations[i];
                }
                EXPECT_NEAR(sum, end, 1);
            }
            if (std::string(o.extension) != "mp4") {
                // The nominal rate, which players take for a picture whose
                // duration is not written: pictures come no faster.
                EXPECT_EQ(clock.frameRate, "60/1");
            }
        }
    }
}

TEST(Videos, APictureOnShowForDaysIsAnMp4SampleADayAtATime)
{
    // 200000 s between two pictures, and 3 s after the last: an MP4 sample
    // lasts at most 2^31 ticks of its clock.
    TempDir dir;
    RecordingBuilder b;
    b.header("days", 16, 16).solid("", 0, 0, 16, 16, 10).solid("200000", 0, 0, 16, 16, 200);
    b.writeTo(dir.file("d.qzt"));
    const std::string out = dir.file("d.mp4");
    Ran ran = shell(dir, exporter + " " + q(dir.file("d.qzt")) + " --quiet -o " + q(out));
    ASSERT_EQ(ran.status, 0) << ran.err;
    Clock clock = readClock(out);
    const double day = 86400000, end = 200003000;
    EXPECT_NEAR(clock.containerMs, end, 1);
    EXPECT_EQ(clock.pts, (std::vector<double>{0, day, 2 * day, 200000000}));
    ASSERT_EQ(clock.durations.size(), clock.pts.size());
    double sum = 0;
    for (double duration : clock.durations)
        sum += duration;
    EXPECT_NEAR(sum, end, 1);
}

TEST(Videos, TheLevelAndTheNominalRateFollowTheCap)
{
    TempDir dir;
    struct Case {
        int width, height;
        const char* cap;  // --fps-cap, or none
        const char* level;
    };
    // The largest frame rates of levels 3.1, 4.0 and 4.2 at these sizes.
    const std::vector<Case> cases = {
        {1920, 1080, "30", "40"}, {1920, 1080, nullptr, "42"}, {1280, 720, "30", "31"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     (c.cap ? c.cap : "default"));
        RecordingBuilder b;
        b.header("level", c.width, c.height).solid("", 0, 0, 64, 64, 200).solid("0.5", 8, 8, 64, 64, 90);
        b.writeTo(dir.file("l.qzt"));
        std::string cap = c.cap ? std::string(" --fps-cap ") + c.cap : "";
        for (const char* extension : {"mp4", "webm"}) {
            std::string out = dir.file(std::string("l.") + extension);
            Ran ran = shell(dir, exporter + " " + q(dir.file("l.qzt")) + " --quiet -o " + q(out) + cap);
            ASSERT_EQ(ran.status, 0) << ran.err;
            std::string expected = std::string(c.cap ? c.cap : "60") + "/1";
            if (std::string(extension) == "mp4") {
                EXPECT_EQ(output("ffprobe -v error -show_entries stream=level -of csv=p=0 " + q(out)),
                          std::string(c.level) + "\n");
            } else {
                EXPECT_EQ(readClock(out).frameRate, expected);
            }
        }
    }
}

TEST(Videos, TheH264EncoderTakesAThreadForEachCoreTheProcessMayUse)
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    if (CPU_COUNT(&cores) < 2)
        GTEST_SKIP() << "one core only";
    // The first two cores the tests may use.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &cores)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    TempDir dir;
    RecordingBuilder b;
    b.header("cores", 320, 240).solid("", 0, 0, 320, 240, 60).solid("0.2", 10, 10, 50, 50, 200);
    const std::string path = dir.file("c.qzt"), out = dir.file("c.mp4");
    b.writeTo(path);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::sched_setaffinity(0, sizeof two, &two) != 0)
            ::_exit(126);
        ::execl(exporter.c_str(), exporter.c_str(), path.c_str(), "--quiet", "-o", out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // libx264 writes its settings into the stream.
    std::string bytes = readText(out);
    EXPECT_NE(bytes.find(" threads=2 "), std::string::npos);
}

TEST(Videos, ASizeAFormatCannotTakeIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    struct Case {
        const char* extension;
        int width, height;
        const char* message;
        const char* options = "";
    };
    // The encoders' own largest side, and libavcodec's largest picture.
    const std::vector<Case> cases = {
        {"mp4", 16386, 16,
         "H.264 takes frames of at most 16384×16128 pixels; the recorded screen is 16386×16."},
        {"mp4", 32767, 32767,
         "H.264 takes frames of at most 16384×16128 pixels; the recorded screen is 32767×32767."},
        {"webm", 16384, 16384,
         "VP9 takes frames of at most 16384×16128 pixels; the recorded screen is 16384×16384."},
        {"webm", 16385, 16,
         "VP9 takes frames of at most 16384×16128 pixels; the recorded screen is 16385×16."},
        {"webm", 16, 16386,
         "VP9 takes frames of at most 16×16384 pixels; the recorded screen is 16×16386."},
        {"webm", 32767, 9000,
         "VP9 takes frames of at most 16384×16128 pixels; the recorded screen is 32767×9000."},
        {"mkv", 20001, 20000,
         "FFV1 takes frames of at most 20001×13207 pixels; the recorded screen is 20001×20000."},
        // The picture as cropped or scaled is what must fit.
        {"mp4", 32767, 32767,
         "H.264 takes frames of at most 16384×16128 pixels; the picture cropped or scaled from the "
         "recorded screen of 32767×32767 is 16384×16384.",
         "--scale 1/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.width));
        RecordingBuilder b;
        b.header("large", c.width, c.height).solid("", 0, 0, 4, 4, 200);
        b.writeTo(dir.file("large.qzt"));
        const std::string out = dir.file(std::string("large.") + c.extension);
        Ran ran = shell(dir, exporter + " " + q(dir.file("large.qzt")) + " --quiet -o " + q(out) + " " + c.options);
        EXPECT_EQ(ran.status, 2);
        // One line of ours, none of the libraries'.
        EXPECT_EQ(ran.err, std::string("telmora-export: ") + c.message + "\n");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(".")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"large.qzt", "script.sh", "stderr", "stdout"}));
    }
}

TEST(Videos, AGifOfALargeScreenHoldsTheScreenAndWhatIsPainted)
{
    // A header that claims a screen of 16384 x 16384 (256 MiB) and a record
    // that paints a corner of it, twice.
    TempDir dir;
    const int side = 16384;
    RecordingBuilder b;
    b.header("large", side, side).solid("", 0, 0, 300, 200, 250).solid("0.5", 100, 50, 40, 40, 7);
    const std::string path = dir.file("large.qzt"), out = dir.file("large.gif");
    b.writeTo(path);
    bool exited = false;
    const long peak = peakKilobytes({exporter, path, "--quiet", "-o", out}, exited);
    EXPECT_TRUE(exited);
    // In kilobytes: the screen the player paints, an eighth more for the
    // shadow a sanitizer keeps of it, and 64 MiB; a copy of the screen more
    // would be another 256 MiB.
    EXPECT_LT(peak, (side / 1024) * side * 9 / 8 + 64 * 1024);
    EXPECT_GT(std::filesystem::file_size(out), 0u);
}

namespace {

// The peak a refusal names, in bytes; 0 when the message names none.
std::uint64_t namedPeak(const std::string& message)
{
    const std::string::size_type at = message.find("would take about ");
    if (at == std::string::npos)
        return 0;
    return std::strtoull(message.c_str() + at + 17, nullptr, 10);
}

}  // namespace

TEST(Videos, EveryWriterPredictsItsPeakAndRefusesWhatPassesTheBudget)
{
    // Headers that claim a screen, with two records of 4 x 2 pixels: above
    // 4K the encoders hold fewer frames. Only the two smaller are run.
    struct Size {
        int width, height;
        bool run;
    };
    const std::vector<Size> sizes = {{1280, 720, true}, {4096, 2304, true}, {11584, 12848, false}};
    struct Row {
        const char* name;
        std::string program, arguments;  // the output is added
        const char* extension;
        bool refusedLargestAt4GiB;
    };
    std::vector<Row> rows = {
        {"gif", exporter, "--quiet", "gif", false},
        {"mp4", exporter, "--quiet", "mp4", false},
        {"webm", exporter, "--quiet", "webm", true},
        {"mkv", exporter, "--quiet", "mkv", false},
        {"y4m", exporter, "--quiet --format y4m", "y4m", false},
        {"png", exporter, "--frame 2", "png", false},
    };
#ifdef TELMORA_THUMBNAIL
    rows.push_back({"thumbnail", TELMORA_THUMBNAIL, "--size 32767", "png", false});
#endif
    TempDir dir;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        RecordingBuilder b;
        b.header("claim", size.width, size.height).solid("", 0, 0, 4, 2, 200).solid("0.5", 8, 8, 4, 2, 90);
        const std::string path = dir.file("claim.qzt");
        b.writeTo(path);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string out = dir.file(std::string("out.") + row.extension);
            const std::string command = row.program + " " + q(path) + " " + row.arguments + " -o " + q(out);
            Ran refused = shell(dir, command + " --max-memory 1");
            ASSERT_EQ(refused.status, 2) << refused.err;
            EXPECT_NE(refused.err.find("--max-memory BYTES allows more."), std::string::npos) << refused.err;
            EXPECT_FALSE(std::filesystem::exists(out));
            const std::uint64_t peak = namedPeak(refused.err);
            ASSERT_GT(peak, 0u) << refused.err;
            // One byte short is refused with the same prediction.
            Ran short1 = shell(dir, command + " --max-memory " + std::to_string(peak - 1));
            EXPECT_EQ(short1.status, 2);
            EXPECT_EQ(namedPeak(short1.err), peak);
            const std::uint64_t fourGiB = std::uint64_t{4} << 30;
            if (!size.run) {
                EXPECT_EQ(peak > fourGiB, row.refusedLargestAt4GiB) << peak;
                // The ways out the refusal names fit.
                if (peak > fourGiB) {
                    Ran at4GiB = shell(dir, command + " --max-memory " + std::to_string(fourGiB));
                    EXPECT_EQ(at4GiB.status, 2);
                    EXPECT_NE(at4GiB.err.find("--scale 1/2 (5792×6424) or --crop 0,0,"), std::string::npos)
                        << at4GiB.err;
                    Ran scaled = shell(dir, command + " --scale 1/2 --max-memory 1");
                    EXPECT_LE(namedPeak(scaled.err), fourGiB) << scaled.err;
                    const std::string::size_type crop = at4GiB.err.find("--crop ");
                    ASSERT_NE(crop, std::string::npos);
                    const std::string rectangle =
                        at4GiB.err.substr(crop + 7, at4GiB.err.find(' ', crop + 7) - crop - 7);
                    Ran cropped = shell(dir, command + " --crop " + rectangle + " --max-memory 1");
                    EXPECT_LE(namedPeak(cropped.err), fourGiB) << cropped.err;
                }
                continue;
            }
            // The peak measured is within half as much again of the
            // prediction either way. Under the sanitizers, which allocate in
            // their own way, it is only at most that, with their shadow of
            // every byte, an eighth more, and 48 MiB of their own.
#ifdef TELMORA_SANITIZED
            const double share = 1.125, own = 48 << 20, least = 0;
#else
            const double share = 1, own = 0, least = 1 / 1.5;
#endif
            auto measure = [&](std::uint64_t predicted, std::uint64_t allowed) {
                std::vector<std::string> argv = {row.program, path};
                for (std::string::size_type at = 0; at < row.arguments.size();) {
                    const std::string::size_type end =
                        std::min(row.arguments.find(' ', at), row.arguments.size());
                    argv.push_back(row.arguments.substr(at, end - at));
                    at = end + 1;
                }
                for (std::string more : {std::string("--max-memory"), std::to_string(allowed), std::string("-o"), out})
                    argv.push_back(more);
                bool exited = false;
                const double measured = static_cast<double>(peakKilobytes(argv, exited)) * 1024;
                EXPECT_TRUE(exited);
                EXPECT_LE(measured, 1.5 * static_cast<double>(predicted) * share + own);
                EXPECT_GE(measured, least * static_cast<double>(predicted));
                std::filesystem::remove(out);
            };
            // Just the prediction allowed: a video takes the settings that
            // hold fewer frames, as a large picture always does.
            measure(peak, peak);
            // With room to spare, a smaller video keeps the encoder's usual
            // settings, which the same prediction gives.
            const std::optional<Format> format = formatNamed(row.extension);
            if (format && (*format == Format::Mp4 || *format == Format::Webm || *format == Format::Mkv) &&
                std::uint64_t{1280} * 720 == std::uint64_t(size.width) * size.height) {
                PaintedCells cells;
                cells.paint({0, 0, 4, 2});
                cells.paint({8, 8, 4, 2});
                ExportShape shape;
                shape.writer = writerOf(*format);
                shape.width = size.width;
                shape.height = size.height;
                shape.pictures = 2 + 2;
                shape.cores = encoderThreads();
                measure(predictPeak(shape, cells).total(), fourGiB);
            }
        }
    }
}
