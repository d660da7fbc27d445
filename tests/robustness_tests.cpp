#include "tests/PlayerFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "testing/Drive.h"
#include "testing/Examples.h"

using namespace telmora;

namespace {

// What a cut recording may say: the program's own messages, and the error of
// a Play clicked after the recording already ended.
const std::vector<std::string> expectedMessages = {
    "Not a KASPUL01 file!", "BAD FRAMEBUFFER DATA!", "end of file!", "playback stopped.",
    "No recording is open; open one first."};

bool isExpected(const std::string& text)
{
    return std::find(expectedMessages.begin(), expectedMessages.end(), text) !=
           expectedMessages.end();
}

}  // namespace

TEST_F(PlayerTest, EveryPrefixOfARecordingEndsCleanlyInEveryMode)
{
    RecordingBuilder whole;
    whole.header("desk", 64, 48)
        .solid("0.25", 0, 0, 3, 2, 10)
        .solid("", 2, 1, 0, 2, 11)
        .solid("0.0551", 5, 5, 4, 3, 12);
    RecordingBuilder good = threeRecords();
    put(good, "good.qzt");
    const std::string goodPath = view.path;

    for (std::size_t length = 0; length <= whole.size(); ++length) {
        for (Mode mode : allModes) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", mode " << int(mode));
            FakeView v(80, 80);
            Player p(v);
            RecordingBuilder prefix;
            prefix.bytes().assign(whole.bytes().begin(), whole.bytes().begin() + length);
            v.path = dir.file("prefix.qzt");
            prefix.writeTo(v.path);

            ASSERT_TRUE(driveToEnd(p, v, mode, 100)) << "playback did not stop";
            EXPECT_TRUE(isIdle(p, v));
            ASSERT_FALSE(v.messages.empty());
            // A field cut short reads as 0, so nothing here overflows.
            for (const auto& m : v.messages)
                EXPECT_TRUE(isExpected(m)) << m;

            v.path = goodPath;
            runEvent(v, [&] { p.open(); });
            EXPECT_TRUE(v.stepEnabled) << "Open must work afterwards";
        }
    }
}

TEST_F(PlayerTest, PathsThatAreNoRecordingAreReportedAndOpenStillWorks)
{
    RecordingBuilder good = threeRecords();
    std::string goodPath = put(good, "good.qzt");
    for (const UnopenablePath& c : unopenablePaths(dir)) {
        SCOPED_TRACE(c.name);
        view.messages.clear();
        view.path = c.path;
        clickOpen();
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0], "Cannot open \"" + c.path + "\": " + c.reason + ".");
        expectIdle();
        view.path = goodPath;
        clickOpen();
        EXPECT_TRUE(view.stepEnabled);
        restart();
        view.stepEnabled = false;
    }
}

TEST_F(PlayerTest, ARecordingCutOrRewrittenWhilePlayingEndsAsACutFileDoes)
{
    // Records far larger than any read-ahead, so the change is seen.
    RecordingBuilder whole;
    whole.header("desk", 640, 480);
    for (int i = 0; i < 6; ++i)
        whole.solid("", 0, 0, 200, 200, static_cast<std::uint8_t>(10 + i));
    const std::size_t recordSize = 14 + 200 * 200;
    const std::size_t fourth = 17 + 3 * recordSize;
    ASSERT_EQ(whole.size(), 17 + 6 * recordSize);
    RecordingBuilder good = threeRecords();
    std::string goodPath = put(good, "good.qzt");

    struct Case {
        std::string name;
        std::function<void(const std::string&)> change;
        std::string message;
        int fourthRecordPixels;
    };
    std::vector<Case> cases = {
        {"cut inside the fourth record's pixels",
         [&](const std::string& path) {
             std::filesystem::resize_file(pathFromUtf8(path), fourth + 14 + 87);
         },
         "end of file!", 87},
        {"rewritten from the fourth record on",
         [&](const std::string& path) {
             std::fstream f(pathFromUtf8(path), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(fourth));
             std::string junk(whole.size() - fourth, 'x');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
             ASSERT_TRUE(f.good());
         },
         "BAD FRAMEBUFFER DATA!", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = FakeView();
        std::string path = put(whole);
        clickOpen();
        ASSERT_TRUE(view.stepEnabled);
        c.change(path);
        view.timing = false;
        clickPlay();
        EXPECT_EQ(view.messages, (std::vector<std::string>{c.message, "playback stopped."}));
        expectIdle();
        EXPECT_EQ(view.pixel(199, 244), 12);
        EXPECT_EQ(view.pixel(86, 45), c.fourthRecordPixels > 0 ? 13 : 12);
        EXPECT_EQ(view.pixel(87, 45), 12);
        view.path = goodPath;
        clickOpen();
        EXPECT_TRUE(view.stepEnabled) << "Open must work afterwards";
        restart();
    }
}

TEST_F(PlayerTest, ARecordingCutWhileItPlaysEndsAsOneCutBeforeOpen)
{
    // Records far smaller than any read-ahead: the reader still holds bytes
    // past the cut when the file shrinks, and runs out of them wherever its
    // read-ahead happens to end, a marker's first bytes included.
    constexpr int smallRecords = 20000;
    RecordingBuilder whole;
    whole.header("desk", 64, 48).solid("", 0, 0, 64, 48, 5);
    for (int i = 0; i < smallRecords; ++i)
        whole.solid("", static_cast<unsigned>(i % 64), static_cast<unsigned>(i / 64 % 48), 1, 1,
                    static_cast<std::uint8_t>(i));
    const std::size_t smallRecord = recordOverhead + 1;
    const std::size_t firstSmall = whole.size() - smallRecords * smallRecord;
    struct Case {
        Mode mode;
        // Records behind the player where the file is cut, or, when
        // negative, ahead of it and of anything read ahead.
        int behind;
        std::size_t into;  // bytes into that record
        int when;          // which of a run of moments during playback
        const char* said;
    };
    std::vector<Case> cases;
    for (Mode mode : {Mode::Continuous, Mode::Timed}) {
        // Moments a few hundred records apart, so that the read-ahead
        // ends at every byte of a record in one of them.
        for (int when = 0; when < 24; ++when)
            for (std::size_t into : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9}})
                cases.push_back({mode, 3, into, when, "end of file!"});
        // Cut where nothing was read yet: as a file cut before Open, the
        // first bytes of a marker are bad data, a cut anywhere else ends it.
        for (std::size_t into = 0; into < smallRecord; ++into)
            cases.push_back({mode, -15000, into, 0,
                             into > 0 && into < recordMarker.size() ? "BAD FRAMEBUFFER DATA!"
                                                                    : "end of file!"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.mode == Mode::Timed ? "timed" : "continuous") << ", cut " << c.into
                     << " bytes into the record " << c.behind << " behind, moment " << c.when);
        restart();
        view = FakeView();
        std::string path = put(whole);
        clickOpen();
        ASSERT_TRUE(view.stepEnabled);
        const int callsPerRecord = c.mode == Mode::Continuous ? 2 : 1;
        view.script[view.processCalls + callsPerRecord * (300 + 280 * c.when)] = [&] {
            std::size_t at = player.position() - (player.position() - firstSmall) % smallRecord;
            at = at - c.behind * static_cast<std::ptrdiff_t>(smallRecord) + c.into;
            ASSERT_LT(at, whole.size());
            std::filesystem::resize_file(pathFromUtf8(path), at);
        };
        view.timing = c.mode == Mode::Timed;
        clickPlay();
        for (int ticks = 0; view.timerOn && ticks < smallRecords; ++ticks)
            tick();
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages[0], c.said);
        EXPECT_EQ(view.messages.size(), c.mode == Mode::Continuous ? 2u : 1u);
        if (c.mode == Mode::Continuous) {
            EXPECT_EQ(view.messages.back(), "playback stopped.");
        }
        expectIdle();
    }
}

#ifdef __linux__
// This process's own memory opens as a regular file whose reads at address 0
// fail with EIO.
TEST_F(PlayerTest, AFailingReadIsReportedAsSuchAndOpenWorksAgain)
{
    view.path = "/proc/self/mem";
    clickOpen();
    EXPECT_EQ(view.messages,
              std::vector<std::string>{"Cannot read \"/proc/self/mem\": Input/output error."});
    EXPECT_EQ(view.captionText, "TELMORA");
    EXPECT_EQ(view.paintedCount(), 0);
    expectIdle();

    RecordingBuilder good = threeRecords();
    put(good);
    clickOpen();
    EXPECT_EQ(view.pixel(0, 45), 10);
    EXPECT_TRUE(view.stepEnabled);
}
#endif

#ifndef _WIN32
namespace {

// Peak resident memory, in kB, of a child process that plays the file to its
// end continuously.
long peakKilobytesPlaying(const std::string& path)
{
    pid_t child = ::fork();
    if (child == 0) {
        FakeView view(64, 64);
        view.path = path;
        Player player(view);
        if (!path.empty())
            driveToEnd(player, view, Mode::Continuous, 0);
        std::_Exit(isIdle(player, view) ? 0 : 3);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "child failed for " << path;
        return 0;
    }
#ifdef __APPLE__
    return usage.ru_maxrss / 1024;  // counted in bytes there
#else
    return usage.ru_maxrss;
#endif
}

}  // namespace

TEST_F(PlayerTest, MemoryStaysSmallAndDoesNotGrowWithTheRecording)
{
    RecordingBuilder huge;
    huge.header("h", 64, 64);
    for (int i = 0; i < 4; ++i)
        huge.record("", 0, 0, 32767, 32767, std::vector<std::uint8_t>(16, 1));
    RecordingBuilder shortOne, longOne;
    shortOne.header("s", 64, 64);
    longOne.header("l", 64, 64);
    for (int i = 0; i < 2000; ++i) {
        if (i < 20)
            shortOne.solid("", 0, 0, 200, 200, std::uint8_t(i));
        longOne.solid("", 0, 0, 200, 200, std::uint8_t(i));
    }
    std::string hugePath = dir.file("huge.qzt"), shortPath = dir.file("short.qzt"),
                longPath = dir.file("long.qzt");
    huge.writeTo(hugePath);
    shortOne.writeTo(shortPath);
    longOne.writeTo(longPath);
    ASSERT_GT(longOne.size(), 80'000'000u);

    long idle = peakKilobytesPlaying("");
    EXPECT_LT(peakKilobytesPlaying(hugePath) - idle, 100 * 1024);
    long shortPeak = peakKilobytesPlaying(shortPath);
    long longPeak = peakKilobytesPlaying(longPath);
    EXPECT_LT(longPeak - shortPeak, 2 * 1024) << shortPeak << " kB short, " << longPeak << " kB long";
}
#endif
