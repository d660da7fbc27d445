#include "tests/PlayerFixture.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "player/SeekEngine.h"
#include "recording/Clock.h"
#include "testing/Examples.h"

using namespace telmora;
using std::chrono::milliseconds;

namespace {

// Record k's delay: 0.1, 0.25 or none (played as 0.12 s), by turns.
std::string delayOf(int k)
{
    static const char* delays[] = {"0.1", "0.25", ""};
    return delays[k % 3];
}

// A 16x8 screen; record k paints gray k over a rectangle of its own size at
// the top-left corner, so pixel (0, 0) tells which record was painted last.
RecordingBuilder numbered(int records)
{
    RecordingBuilder b;
    b.header("nav", 16, 8);
    for (int k = 1; k <= records; ++k)
        b.solid(delayOf(k), 0, 0, 2 + k % 7, 1 + k % 4, static_cast<std::uint8_t>(k));
    return b;
}

// The times of records 1 .. n on the clock, index k - 1.
std::vector<std::int64_t> timesOf(int records)
{
    RecordClock clock;
    std::vector<std::int64_t> times;
    for (int k = 1; k <= records; ++k)
        times.push_back(clock.next(delayOf(k)));
    return times;
}

// The recorded screen as the view shows it, unpainted pixels black, as
// export writes it.
std::vector<int> screenOf(const FakeView& view, int width, int height)
{
    std::vector<int> screen;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            screen.push_back(std::max(view.pixel(x, y + topStripHeight), 0));
    return screen;
}

// The screen after each record, stepping a player from the start: entry k
// for record k (entry 0 unused).
std::vector<std::vector<int>> steppedScreens(const std::string& path, int width, int height)
{
    FakeView view(width + 40, height + topStripHeight + 40);
    view.path = path;
    Player player(view);
    std::vector<std::vector<int>> screens(1);
    runEvent(view, [&] { player.open(); });
    screens.push_back(screenOf(view, width, height));
    while (view.stepEnabled) {
        runEvent(view, [&] { player.step(); });
        screens.push_back(screenOf(view, width, height));
    }
    return screens;
}

// Ten records 0.1 s apart on a 64x8 screen, record k a 2x2 spot of gray k
// at the corner.
RecordingBuilder tenTenthsApart(const char* name)
{
    RecordingBuilder b;
    b.header(name, 64, 8);
    for (int k = 1; k <= 10; ++k)
        b.solid("0.1", 0, 0, 2, 2, static_cast<std::uint8_t>(k));
    return b;
}

// A 16x8 screen with marks at records 2, 3 (half the screen), 5 (a wait of
// 2 s), 7 (a rectangle whose part on the screen is half of it) and 8 (5 s);
// the others paint a spot or wait less than 2 s. Record k's spot is gray k.
RecordingBuilder marked()
{
    RecordingBuilder b;
    b.header("marks", 16, 8)
        .solid("", 0, 0, 2, 1, 1)
        .solid("0.1", 0, 0, 16, 8, 2)
        .solid("0.1", 0, 0, 8, 8, 3)
        .solid("0.1", 0, 0, 8, 7, 4)
        .solid("2", 0, 0, 1, 1, 5)
        .solid("1.999", 0, 0, 1, 1, 6)
        .solid("0.1", 8, 0, 16, 8, 7)
        .solid("5", 0, 0, 1, 1, 8)
        .solid("0.1", 0, 0, 1, 1, 9);
    return b;
}

// The index a whole scan of the recording at `path` finds.
void scanWhole(const std::string& path, RecordIndex& index, const WarmingRule& warming = {})
{
    RecordingFile file;
    file.open(path);
    Bytes buf, name;
    FormatReader reader(file, buf, true);
    int width = 0, height = 0;
    ASSERT_TRUE(reader.readMagic());
    ASSERT_EQ(reader.readScreenName(name), PieceRead::Whole);
    ASSERT_EQ(reader.readScreenSize(width, height), PieceRead::Whole);
    const std::atomic<bool> stop{false};
    scanRecords(file, file.position(), width, height, index, stop, nullptr, warming);
}

class NavigationTest : public PlayerTest {
protected:
    void seekTo(std::int64_t ms) { runEvent(view, [&] { player.seekTo(ms); }); }
    void seekBy(std::int64_t ms) { runEvent(view, [&] { player.seekBy(ms); }); }
    void seekRecords(std::int64_t n) { runEvent(view, [&] { player.seekRecords(n); }); }
    void togglePause() { runEvent(view, [&] { player.togglePause(); }); }
    // The record the corner shows.
    int corner() const { return view.pixel(0, topStripHeight); }
};

}  // namespace

TEST_F(NavigationTest, EachCommandShowsTheRecordItNames)
{
    constexpr int records = 40;
    RecordingBuilder b = numbered(records);
    const std::string path = put(b);
    const std::vector<std::int64_t> t = timesOf(records);
    const std::int64_t length = t.back();
    const auto screens = steppedScreens(path, 16, 8);
    ASSERT_EQ(screens.size(), records + 1u);
    using Commands = std::function<void(Player&)>;
    struct Case {
        const char* name;
        Commands commands;
        int record;
        std::int64_t positionMs;
    };
    const std::vector<Case> cases = {
        {"to 0", [](Player& p) { p.seekTo(0); }, 1, 0},
        {"to record 5's time", [&](Player& p) { p.seekTo(t[4]); }, 5, t[4]},
        {"to just before it", [&](Player& p) { p.seekTo(t[4] - 1); }, 4, t[4] - 1},
        {"to just after it", [&](Player& p) { p.seekTo(t[4] + 1); }, 5, t[4] + 1},
        {"before the start", [](Player& p) { p.seekTo(-5000); }, 1, 0},
        {"past the end", [](Player& p) { p.seekTo(1'000'000); }, records, length},
        {"5 s on", [](Player& p) { p.seekBy(5000); }, 33, 5000},
        {"5 s on twice", [](Player& p) { p.seekBy(5000), p.seekBy(5000); }, records, length},
        {"on and back", [](Player& p) { p.seekBy(5000), p.seekBy(-2000); }, 20, 3000},
        {"back from the last", [&](Player& p) { p.seekToLast(), p.seekBy(-1000); }, 33, length - 1000},
        {"one record on", [](Player& p) { p.seekRecords(1); }, 2, t[1]},
        {"one record back from the first", [](Player& p) { p.seekRecords(-1); }, 1, 0},
        {"three on, one back", [](Player& p) { p.seekRecords(3), p.seekRecords(-1); }, 3, t[2]},
        {"past the last record", [](Player& p) { p.seekRecords(100); }, records, length},
        {"first", [](Player& p) { p.seekRecords(7), p.seekToFirst(); }, 1, 0},
        {"last", [](Player& p) { p.seekToLast(); }, records, length},
        {"0 %", [](Player& p) { p.seekRecords(9), p.seekToFraction(0); }, 1, 0},
        {"50 %", [](Player& p) { p.seekToFraction(5); }, 21, length / 2},
        {"90 %", [](Player& p) { p.seekToFraction(9); }, 36, length * 9 / 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAfresh(path);
        ASSERT_EQ(corner(), 1);
        runEvent(view, [&] { c.commands(player); });
        // The expected record is the last whose time is not after the target.
        EXPECT_EQ(player.status().record, static_cast<std::uint64_t>(c.record));
        EXPECT_EQ(corner(), c.record);
        EXPECT_EQ(screenOf(view, 16, 8), screens[c.record]);
        EXPECT_EQ(player.status().positionMs, c.positionMs);
        EXPECT_EQ(player.status().recordMs, t[c.record - 1]);
        EXPECT_TRUE(view.messages.empty()) << view.messages.front();
        EXPECT_EQ(view.stepEnabled, true);
        // Step FB goes on from the record shown.
        clickStep();
        if (c.record < records) {
            EXPECT_EQ(corner(), c.record + 1);
            EXPECT_EQ(screenOf(view, 16, 8), screens[c.record + 1]);
        } else {
            EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
        }
    }
}

TEST(SeekEngine, RebuildsEveryRecordPixelForPixelFromAnyRestartPoint)
{
    TempDir dir;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        const unsigned width = 1 + pick(90), height = 1 + pick(70);
        const int records = 40 + static_cast<int>(pick(120));
        // Odd seeds replay from snapshots; even ones from the records that
        // paint the screen between them, with no snapshots.
        const bool strips = seed % 2 == 0;
        RecordingBuilder b;
        b.header("r", width, height);
        const std::uint64_t recordsStart = b.size();
        std::vector<std::uint64_t> offsets;
        RecordClock clock;
        std::vector<std::int64_t> times;
        static const char* delays[] = {"", "0.1", "0.0551", "1.5", "0.07"};
        for (int k = 1; k <= records; ++k) {
            offsets.push_back(b.size());
            std::string delay = delays[pick(5)];
            times.push_back(clock.next(delay));
            unsigned kind = pick(10);
            unsigned x = 0, y = 0, w = width + pick(3), h = height + pick(3);
            if (kind == 1) {
                x = pick(width), y = pick(height), w = pick(2) ? 0 : pick(9), h = w ? 0 : pick(9);
            } else if (strips && (kind == 0 || kind < 6)) {
                // Strips across or down the screen, some a pixel short of
                // its edge: together they may paint it all.
                bool across = kind < 4;
                (across ? y : x) = pick(across ? height : width);
                (across ? h : w) = 1 + pick((across ? height : width) / 2 + 1);
                (across ? w : h) = (across ? width : height) - pick(2);
            } else if (kind > 1) {
                x = pick(width + 8), y = pick(height + 8), w = pick(40), h = pick(30);
            }
            std::vector<std::uint8_t> pixels(std::size_t{w} * h);
            // Noise, a solid gray, or black, which snapshots keep as no tile.
            unsigned fill = pick(3);
            std::uint8_t gray = fill == 2 ? 0 : static_cast<std::uint8_t>(1 + pick(255));
            for (auto& p : pixels)
                p = fill == 0 ? static_cast<std::uint8_t>(pick(256)) : gray;
            b.record(delay, x, y, w, h, pixels);
        }
        offsets.push_back(b.size());
        const std::string path = dir.file("seeded.qzt");
        b.writeTo(path);
        const auto screens = steppedScreens(path, static_cast<int>(width), static_cast<int>(height));
        ASSERT_EQ(screens.size(), records + 1u);

        // Snapshots a few records apart within a budget of a few screens,
        // and bands of a third of the screen.
        SeekEngine::Limits limits;
        limits.snapshots = !strips;
        limits.snapshotBytes = 3 * width * height + 4096;
        limits.spacingBytes = 600;
        limits.spacingRecords = 7;
        limits.bandBytes = std::max(1u, width * height / 3);
        RecordingFile slot;
        slot.open(path);
        SeekEngine engine(path, slot, recordsStart, static_cast<int>(width), static_cast<int>(height),
                          limits);
        int restartsFrom = 0;  // seeks that replayed from record 1
        // Half of the seeks race the background pass, half come after it.
        for (int round = 0; round < 2; ++round) {
            if (round == 1)
                engine.waitUntilIdle();
            for (int i = 0; i < 30; ++i) {
                const auto k = static_cast<std::uint64_t>(1 + pick(static_cast<unsigned>(records)));
                SCOPED_TRACE(testing::Message() << "record " << k << ", round " << round);
                std::optional<RecordPlace> place = engine.record(k);
                ASSERT_TRUE(place);
                EXPECT_EQ(place->record, k);
                EXPECT_EQ(place->offset, offsets[k - 1]);
                EXPECT_EQ(place->ms, times[k - 1]);
                std::optional<RecordPlace> atTime = engine.recordAtTime(times[k - 1]);
                ASSERT_TRUE(atTime);
                EXPECT_EQ(atTime->record, k);
                if (k > 1 && times[k - 2] < times[k - 1]) {
                    EXPECT_EQ(engine.recordAtTime(times[k - 1] - 1)->record, k - 1);
                }
                FakeView view(static_cast<int>(width) + 10, static_cast<int>(height) + topStripHeight + 10);
                SeekEngine::Shown shown = engine.show(*place, view);
                restartsFrom += engine.lastReplayBytes() == offsets[k] - recordsStart;
                EXPECT_EQ(shown.place.record, k);
                EXPECT_EQ(shown.place.ms, times[k - 1]);
                EXPECT_EQ(shown.nextOffset, offsets[k]);
                ASSERT_EQ(screenOf(view, static_cast<int>(width), static_cast<int>(height)), screens[k]);
                // Nothing is painted outside the recorded screen.
                EXPECT_EQ(view.paintedCount(), static_cast<int>(width * height));
            }
        }
        if (strips) {
            EXPECT_LT(restartsFrom, 30) << "most seeks start after record 1";
        } else {
            EXPECT_GT(engine.snapshotStats().count, 0u);
        }
        EXPECT_EQ(engine.lastRecord()->record, static_cast<std::uint64_t>(records));
    }
}

TEST(SeekEngine, RecordsThatPaintTheScreenBetweenThemAreARestart)
{
    TempDir dir;
    struct Rect {
        unsigned x, y, w, h;
    };
    // Record 1 paints `first`, record 2 the top `top` rows, record 3 `then`,
    // record 4 a spot; a seek to record 4 replays from record 2 or from the
    // start. The index's cells on a 64x64 screen are two pixels wide and a
    // row high.
    struct Case {
        const char* name;
        Rect then;
        bool restarts;  // at record 2
        unsigned top = 32;
        Rect first = {0, 0, 64, 64};
    };
    for (Case c : {Case{"the lower half", {0, 32, 64, 32}, true},
                   Case{"a row short", {0, 32, 64, 31}, false},
                   Case{"a column short", {0, 32, 63, 32}, false},
                   Case{"past the edges", {0, 30, 80, 40}, true},
                   // Bands of whole rows meet at any row.
                   Case{"the rows below an odd band", {0, 33, 64, 31}, true, 33},
                   Case{"a row short of an odd band", {0, 34, 64, 30}, false, 33},
                   // What no record touched holds no restart back.
                   Case{"the lower half never touched", {0, 0, 0, 0}, true, 32, {0, 0, 64, 32}},
                   Case{"a whole cell of the lower half", {0, 0, 0, 0}, false, 32, {2, 40, 2, 1}},
                   Case{"half a cell of the lower half", {0, 0, 0, 0}, false, 32, {1, 40, 1, 1}}}) {
        SCOPED_TRACE(c.name);
        RecordingBuilder b;
        b.header("cover", 64, 64).solid("", c.first.x, c.first.y, c.first.w, c.first.h, 9);
        const std::uint64_t second = b.size();
        b.solid("", 0, 0, 64, c.top, 50).solid("", c.then.x, c.then.y, c.then.w, c.then.h, 60);
        b.solid("", 0, 0, 1, 1, 70);
        const std::string path = dir.file("cover.qzt");
        b.writeTo(path);
        RecordingFile slot;
        slot.open(path);
        SeekEngine::Limits limits = SeekEngine::limitsFor(64, 64);
        limits.snapshots = false;
        SeekEngine engine(path, slot, 13 + 5, 64, 64, limits);
        FakeView view(100, 150);
        engine.show(*engine.record(4), view);
        EXPECT_EQ(screenOf(view, 64, 64), steppedScreens(path, 64, 64)[4]);
        EXPECT_EQ(engine.lastReplayBytes(), b.size() - (c.restarts ? second : 13 + 5));
    }
}

TEST(SeekEngine, SnapshotsStayWithinTheirBudgetAndBoundWhatASeekReplays)
{
    TempDir dir;
    std::mt19937 rng(7);
    constexpr unsigned width = 200, height = 100;
    RecordingBuilder b;
    b.header("budget", width, height);
    std::uint64_t largest = 0;
    for (int k = 0; k < 400; ++k) {
        unsigned w = 10 + rng() % 50, h = 10 + rng() % 50;
        std::vector<std::uint8_t> noise(std::size_t{w} * h);
        for (auto& p : noise)
            p = static_cast<std::uint8_t>(1 + rng() % 255);
        std::uint64_t before = b.size();
        b.record("0.1", rng() % width, rng() % height, w, h, noise);
        largest = std::max<std::uint64_t>(largest, b.size() - before);
    }
    const std::string path = dir.file("budget.qzt");
    b.writeTo(path);

    SeekEngine::Limits limits;
    limits.snapshots = true;
    limits.snapshotBytes = 10 * width * height;
    limits.spacingBytes = 4000;
    limits.spacingRecords = 1000;
    limits.bandBytes = width * height;
    RecordingFile slot;
    slot.open(path);
    SeekEngine engine(path, slot, 13 + 6, width, height, limits);
    engine.waitUntilIdle();
    SeekEngine::SnapshotStats stats = engine.snapshotStats();
    EXPECT_LE(stats.bytes, limits.snapshotBytes);
    EXPECT_GE(stats.count, 2u);
    // The noise fills the budget, so the snapshots were thinned.
    EXPECT_GT(stats.spacingBytes, limits.spacingBytes);
    // Thinning doubles the spacing and merges gaps, each of which may pass
    // the spacing by up to one record.
    const std::uint64_t bound = stats.spacingBytes + stats.spacingBytes / limits.spacingBytes * largest;
    std::uint64_t most = 0;
    for (std::uint64_t k = 1; k <= 400; ++k) {
        FakeView view(width, height + topStripHeight);
        engine.show(*engine.record(k), view);
        most = std::max(most, engine.lastReplayBytes());
    }
    EXPECT_LE(most, bound);
    EXPECT_LT(most, b.size() / 3) << "seeks replay far less than the recording";
}

TEST(SeekEngine, LimitsFollowTheScreen)
{
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        int width, height;
        bool snapshots;
        std::uint64_t snapshotBytes, bandBytes;
    };
    for (Case c : {Case{1280, 720, true, 8 * 1280 * 720, 1280 * 720},
                   Case{3840, 2160, true, 48 * MiB - 2 * 3840 * 2160, 3840 * 2160},
                   Case{16384, 16384, false, 0, 8 * MiB}, Case{0, 480, false, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        SeekEngine::Limits l = SeekEngine::limitsFor(c.width, c.height);
        EXPECT_EQ(l.snapshots, c.snapshots);
        EXPECT_EQ(l.snapshotBytes, c.snapshotBytes);
        EXPECT_EQ(l.bandBytes, c.bandBytes);
        // Whatever navigation holds besides the index stays within 48 MiB.
        std::uint64_t screen = std::uint64_t(c.width) * std::uint64_t(c.height);
        if (l.snapshots) {
            EXPECT_LE(l.snapshotBytes + screen + l.bandBytes, 48 * MiB);
        }
    }
}

// Only the part of the screen that the view keeps is rebuilt and painted:
// a header may claim a screen far larger than any window.
TEST_F(NavigationTest, ASeekOnAScreenLargerThanTheViewPaintsOnlyWhatTheViewKeeps)
{
    RecordingBuilder b;
    b.header("huge", 4000, 3000);
    for (int k = 1; k <= 3; ++k)
        b.solid("1", 0, 0, 4, 4, static_cast<std::uint8_t>(10 * k));
    put(b);
    clickOpen();
    view.pixelCalls = 0;
    seekRecords(1);
    EXPECT_EQ(corner(), 20);
    EXPECT_EQ(player.status().record, 2u);
    EXPECT_GT(view.pixelCalls, 0);
    EXPECT_LE(view.pixelCalls, 800 * (600 - topStripHeight));
}

TEST_F(NavigationTest, PauseHoldsTimedPlaybackAndResumesWithWhatWasLeft)
{
    RecordingBuilder b = threeRecords();
    put(b);
    view.timeFollowsTimer = false;
    clickOpen();
    clickPlay();
    ASSERT_EQ(view.interval, 100);
    view.advance(milliseconds(40));
    togglePause();
    EXPECT_TRUE(player.isPaused());
    EXPECT_FALSE(view.timerOn);
    EXPECT_FALSE(player.isBusy());
    EXPECT_TRUE(view.stepEnabled);
    EXPECT_EQ(player.status().positionMs, 40);
    EXPECT_EQ(view.pixel(4, 45), FakeView::unpainted);

    // However long the pause, the wait goes on with the 60 ms it had left.
    view.advance(milliseconds(5000));
    EXPECT_EQ(player.status().positionMs, 40);
    togglePause();
    EXPECT_FALSE(player.isPaused());
    EXPECT_TRUE(view.timerOn);
    EXPECT_EQ(view.interval, 60);
    view.advanceToTimer();
    tick();
    EXPECT_EQ(view.pixel(4, 45), 20);
    EXPECT_EQ(view.interval, 55);
    view.advanceToTimer();
    tick();
    EXPECT_EQ(view.pixel(8, 45), 30);
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
    expectIdle();
}

TEST_F(NavigationTest, PauseStopsContinuousPlaybackAtTheRecordShown)
{
    RecordingBuilder b = numbered(10);
    put(b);
    clickOpen();
    view.timing = false;
    view.processCalls = 0;
    // Inside the painting of record 3: the record is painted whole, then
    // playback stops there without a word.
    const int rowsOfRecord2 = 1 + 2 % 4;
    view.script[rowsOfRecord2 + 2] = [&] { player.togglePause(); };
    clickPlay();
    EXPECT_TRUE(player.isPaused());
    EXPECT_EQ(corner(), 3);
    EXPECT_EQ(player.status().record, 3u);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.stepEnabled);
    EXPECT_FALSE(player.isBusy());
    // Resumed with the box ticked, it goes on timed.
    view.timing = true;
    togglePause();
    EXPECT_TRUE(view.timerOn);
    EXPECT_EQ(view.interval, recordWaitMs(delayOf(4)));  // record 4's own wait
    tick();
    EXPECT_EQ(corner(), 4);
    // Play while paused plays the rest, as Play does.
    togglePause();
    EXPECT_TRUE(player.isPaused());
    view.timing = false;
    clickPlay();
    EXPECT_EQ(corner(), 10);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"end of file!", "playback stopped."}));
    expectIdle();
}

TEST_F(NavigationTest, TimedPlaybackKeepsEachRecordsDueTime)
{
    // Ten records 0.1 s apart: record k is due at (k - 1) * 100 ms.
    RecordingBuilder b = tenTenthsApart("due");
    put(b);
    view.timeFollowsTimer = false;
    clickOpen();
    clickPlay();
    EXPECT_EQ(view.interval, 100);
    struct Case {
        int tickAtMs;      // when the tick comes
        int painted;       // the record the corner shows after it
        int nextInterval;  // what the timer is set to for the next
    };
    for (Case c : {Case{130, 2, 70},    // late: the next waits only what remains
                   Case{200, 3, 100},   // on time
                   Case{450, 4, 0},     // far behind: records 5 follows at once
                   Case{450, 5, 50},    // then the schedule is kept again
                   Case{480, 5, 20},    // early: nothing painted, the rest waited
                   Case{500, 6, 100}}) {
        SCOPED_TRACE(c.tickAtMs);
        view.clock = std::chrono::steady_clock::time_point(milliseconds(c.tickAtMs));
        tick();
        EXPECT_EQ(corner(), c.painted);
        EXPECT_EQ(view.interval, c.nextInterval);
        EXPECT_TRUE(view.timerOn);
        // Never is a record painted before it is due.
        EXPECT_GE(c.tickAtMs, (corner() - 1) * 100);
    }
    // Twice the speed: the 80 ms left of record 7's wait take 40.
    view.advance(milliseconds(20));
    runEvent(view, [&] { player.setSpeed(2); });
    EXPECT_EQ(view.interval, 40);
    EXPECT_EQ(player.status().speed, 2);
    runEvent(view, [&] { player.setSpeed(1000); });
    EXPECT_EQ(player.speed(), Player::maxSpeed);
    runEvent(view, [&] { player.setSpeed(0); });
    EXPECT_EQ(player.speed(), Player::minSpeed);
}

TEST_F(NavigationTest, SeeksDuringTimedPlaybackGoOnFromTheNewRecord)
{
    RecordingBuilder b = numbered(12);
    put(b);
    clickOpen();
    clickPlay();
    tick();
    ASSERT_EQ(corner(), 2);
    seekRecords(5);
    EXPECT_EQ(corner(), 7);
    EXPECT_TRUE(view.messages.empty());
    // A tick at once reads record 8, which then waits its own interval.
    EXPECT_TRUE(view.timerOn);
    EXPECT_EQ(view.interval, 0);
    tick();
    EXPECT_EQ(corner(), 7);
    EXPECT_EQ(view.interval, recordWaitMs(delayOf(8)));
    tick();
    EXPECT_EQ(corner(), 8);
    // A seek to the last record: playback then meets the end on its own.
    runEvent(view, [&] { player.seekToLast(); });
    EXPECT_EQ(corner(), 12);
    EXPECT_TRUE(view.messages.empty());
    tick();
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
    expectIdle();
}

TEST_F(NavigationTest, SeeksWhilePausedStayPaused)
{
    RecordingBuilder b = numbered(12);
    put(b);
    clickOpen();
    clickPlay();
    togglePause();
    seekRecords(4);
    EXPECT_EQ(corner(), 5);
    EXPECT_TRUE(player.isPaused());
    EXPECT_FALSE(view.timerOn);
    EXPECT_TRUE(view.stepEnabled);
    togglePause();
    // The wait begun before the seek is not carried over: record 6 waits its
    // whole interval.
    EXPECT_EQ(view.interval, recordWaitMs(delayOf(6)));
}

TEST_F(NavigationTest, CommandsClickedWhileAStepPaintsWaitForTheRecord)
{
    RecordingBuilder b = numbered(12);
    put(b);
    clickOpen();
    // The seeks clicked then need no wait for the scan, which would deliver
    // events of its own.
    player.seekEngine()->waitUntilIdle();
    view.processCalls = 0;
    // Record 2 is 3 rows high; two clicks while its first row is painted.
    view.script[1] = [&] { player.seekRecords(1); };
    view.script[2] = [&] { player.seekRecords(1); };
    clickStep();
    EXPECT_EQ(view.processCalls, 3) << "the step painted every row";
    EXPECT_EQ(corner(), 4);
    EXPECT_EQ(player.status().record, 4u);
    EXPECT_TRUE(view.stepEnabled);
    EXPECT_TRUE(view.messages.empty());
    clickStep();
    EXPECT_EQ(corner(), 5);
}

TEST_F(NavigationTest, SeekKeysQueuedDuringAPaintMergeIntoOneRebuild)
{
    constexpr int records = 40;
    RecordingBuilder b = numbered(records);
    const std::string path = put(b);
    const std::vector<std::int64_t> t = timesOf(records);
    const auto screens = steppedScreens(path, 16, 8);
    const std::int64_t nearEnd = t.back() - 2000;
    const int beforeEnd = static_cast<int>(std::upper_bound(t.begin(), t.end(), nearEnd) - t.begin());
    using Key = std::function<void(Player&)>;
    struct Case {
        const char* name;
        std::vector<Key> keys;
        int record;
        std::int64_t positionMs;
    };
    auto recordsOn = [](std::int64_t n) { return [n](Player& p) { p.seekRecords(n); }; };
    // Clicked while record 2 is painted, so each goes on from record 2.
    const std::vector<Case> cases = {
        {"three on add up", {recordsOn(1), recordsOn(1), recordsOn(1)}, 5, t[4]},
        {"the last replaces what came before",
         {[](Player& p) { p.seekBy(5000); }, recordsOn(3), [&](Player& p) { p.seekTo(t[9]); }}, 10, t[9]},
        {"back from the last", {[](Player& p) { p.seekToLast(); }, recordsOn(-1), recordsOn(-1)}, records - 2,
         t[records - 3]},
        {"the first record stops the way back on its own", {recordsOn(-10), recordsOn(3), recordsOn(1)}, 5, t[4]},
        {"times back from past the end",
         {[](Player& p) { p.seekTo(1'000'000); }, [](Player& p) { p.seekBy(-1000); },
          [](Player& p) { p.seekBy(-1000); }},
         beforeEnd, nearEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAfresh(path);
        // No seek waits for the scan, which would deliver events of its own.
        player.seekEngine()->waitUntilIdle();
        const std::uint64_t rebuilds = player.seekEngine()->rebuilds();
        view.processCalls = 0;
        // Record 2 is 3 rows high: a key while each row is painted.
        for (int call = 1; call <= 3; ++call)
            view.script[call] = [&, call] { c.keys[static_cast<std::size_t>(call - 1)](player); };
        clickStep();
        EXPECT_EQ(view.processCalls, 3) << "the step painted every row";
        EXPECT_EQ(player.seekEngine()->rebuilds(), rebuilds + 1);
        EXPECT_EQ(player.status().record, static_cast<std::uint64_t>(c.record));
        EXPECT_EQ(player.status().positionMs, c.positionMs);
        EXPECT_EQ(screenOf(view, 16, 8), screens[c.record]);
        EXPECT_TRUE(view.messages.empty());
        EXPECT_TRUE(view.stepEnabled);
    }
}

TEST_F(NavigationTest, AfterTheEndCommandsOpenTheSameRecordingAgain)
{
    RecordingBuilder b = numbered(6);
    const std::string path = put(b);
    clickOpen();
    view.timing = false;
    clickPlay();
    ASSERT_EQ(view.messages, (std::vector<std::string>{"end of file!", "playback stopped."}));
    ASSERT_FALSE(player.isOpen());
    EXPECT_TRUE(player.status().navigable);
    // The path field no longer names it; the recording opened last is what
    // comes back, shown as Open shows it, at the record asked for.
    view.path = dir.file("elsewhere.qzt");
    view.calls.clear();
    seekRecords(-2);
    EXPECT_TRUE(player.isOpen());
    EXPECT_EQ(corner(), 4);
    EXPECT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.callsStartingWith("setCaption").back(), "setCaption TELMORA - [nav] 16x8");
    EXPECT_TRUE(view.stepEnabled);
    // Gone by now: the box says why, and nothing is held open.
    view.timing = true;
    clickPlay();
    tick();
    tick();
    tick();
    ASSERT_FALSE(player.isOpen());
    std::filesystem::remove(pathFromUtf8(path));
    runEvent(view, [&] { player.seekToFirst(); });
    ASSERT_FALSE(view.messages.empty());
    EXPECT_NE(view.messages.back().find("No such file"), std::string::npos) << view.messages.back();
    expectIdle();
}

TEST_F(NavigationTest, PauseAfterTheEndPlaysFromTheStart)
{
    RecordingBuilder b = numbered(3);
    put(b);
    clickOpen();
    clickStep();
    clickStep();
    ASSERT_FALSE(player.isOpen());
    togglePause();
    EXPECT_TRUE(player.isOpen());
    EXPECT_EQ(corner(), 1);
    EXPECT_TRUE(view.timerOn);
}

TEST_F(NavigationTest, ADamagedRecordingSeeksUpToItsLastPlayableRecord)
{
    RecordingBuilder b = numbered(8);
    b.text("XREC, and the rest cut");
    put(b);
    clickOpen();
    runEvent(view, [&] { player.seekToLast(); });
    EXPECT_EQ(corner(), 8);
    EXPECT_EQ(player.status().records, 8u);
    EXPECT_TRUE(player.status().recordsFinal);
    EXPECT_TRUE(view.messages.empty());
    clickStep();
    EXPECT_EQ(view.messages, std::vector<std::string>{"BAD FRAMEBUFFER DATA!"});
    expectIdle();
}

TEST_F(NavigationTest, NothingEverOpenedMeansNothingToDo)
{
    seekTo(1000);
    runEvent(view, [&] { player.seekToLast(); });
    togglePause();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_FALSE(player.status().navigable);
}

namespace {

// A player whose seek engine scans a recording of 40 records only as far as
// record 3 until the gate lets it on: a seek further on waits for as long as
// the test wants, however fast the machine.
class HeldScanTest : public NavigationTest {
protected:
    static constexpr int records = 40;
    static constexpr std::uint64_t held = 3;

    void openHeld()
    {
        restart();
        view = FakeView();
        gate = std::make_shared<ScanGate>(held);
        player.setScanGate(gate);
        RecordingBuilder b = numbered(records);
        path = put(b);
        clickOpen();
        ASSERT_EQ(corner(), 1);
        // The scan has come as far as the gate lets it, and stands there.
        ASSERT_EQ(player.seekEngine()->record(held)->record, held);
        ASSERT_FALSE(player.status().recordsFinal);
        view.processCalls = 0;
        view.pixelCalls = 0;
        view.calls.clear();
    }
    void letTheScanOn() { gate->allow(UINT64_MAX); }

    std::shared_ptr<ScanGate> gate;
    std::string path;
};

}  // namespace

TEST_F(HeldScanTest, ClosingTheWindowWhileASeekWaitsForTheScanEndsTheProgram)
{
    using Command = std::function<void(Player&)>;
    const std::vector<std::pair<const char*, Command>> cases = {
        {"the last", [](Player& p) { p.seekToLast(); }},
        {"past what was found", [](Player& p) { p.seekTo(1'000'000); }},
        {"50 %", [](Player& p) { p.seekToFraction(5); }},
        {"records on", [](Player& p) { p.seekRecords(30); }},
        {"time on", [](Player& p) { p.seekBy(60'000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const Command& command = c.second;
        openHeld();
        bool busyMeanwhile = false;
        view.script[3] = [&] {
            busyMeanwhile = player.isBusy();
            player.unload();
        };
        EXPECT_THROW(runEvent(view, [&] { command(player); }), ProgramEnded);
        // Events came while it waited, the third closed the window, and the
        // seek did nothing after that.
        EXPECT_EQ(view.processCalls, 3);
        EXPECT_TRUE(busyMeanwhile);
        EXPECT_EQ(view.calls, std::vector<std::string>{"endProgram"});
        EXPECT_EQ(view.pixelCalls, 0);
        EXPECT_EQ(corner(), 1);
        EXPECT_FALSE(player.isOpen());
    }
}

TEST_F(HeldScanTest, SeeksClickedWhileOneWaitsAddUpAndOnlyTheLastShows)
{
    const std::vector<std::int64_t> t = timesOf(records);
    // From the last record, two back, then a second back from there.
    const std::int64_t targetMs = t[records - 3] - 1000;
    const int expected = static_cast<int>(std::upper_bound(t.begin(), t.end(), targetMs) - t.begin());
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "timed playback waiting" : "nothing playing");
        openHeld();
        const auto screens = steppedScreens(path, 16, 8);
        if (timed)
            clickPlay();
        std::uint64_t shownMeanwhile = 0;
        view.script[1] = [&] {
            player.seekRecords(-2);
            shownMeanwhile = player.status().record;
        };
        view.script[2] = [&] { player.seekBy(-1000); };
        // Step and Play meet the seek as they meet a paint.
        view.script[3] = [&] { player.step(); };
        view.script[4] = [&] { player.play(); };
        view.script[5] = [&] { letTheScanOn(); };
        runEvent(view, [&] { player.seekToLast(); });
        EXPECT_GE(view.processCalls, 5);
        EXPECT_EQ(shownMeanwhile, 1u) << "kept, not run inside the wait";
        EXPECT_EQ(player.status().record, static_cast<std::uint64_t>(expected));
        EXPECT_EQ(player.status().positionMs, targetMs);
        EXPECT_EQ(screenOf(view, 16, 8), screens[expected]);
        // One screen painted: the last seek's, not the first's, nor a step's.
        EXPECT_EQ(view.pixelCalls, 16 * 8);
        EXPECT_TRUE(view.messages.empty());
        // Timed playback goes on from the record shown.
        EXPECT_EQ(view.timerOn, timed);
        EXPECT_EQ(player.isBusy(), timed);
        EXPECT_EQ(view.stepEnabled, !timed);
        if (timed) {
            tick();
            tick();
        } else {
            clickStep();
        }
        EXPECT_EQ(corner(), expected + 1);
    }
}

TEST_F(HeldScanTest, AnAbsoluteSeekClickedWhileOneWaitsReplacesItAtOnce)
{
    const std::vector<std::int64_t> t = timesOf(records);
    const std::int64_t length = t.back();
    using Command = std::function<void(Player&)>;
    struct Waiting {
        const char* name;
        Command command;
        int record;
    };
    const std::vector<Waiting> waiting = {
        {"End", [](Player& p) { p.seekToLast(); }, records},
        {"90 %", [](Player& p) { p.seekToFraction(9); }, 36},
        {"a time far on", [&](Player& p) { p.seekTo(t[30]); }, 31},
    };
    // A record of 0 goes one back from the record the waiting seek names.
    struct Then {
        const char* name;
        Command command;
        int record;
        std::int64_t positionMs;
        bool waitsForTheScan;
    };
    const std::vector<Then> thens = {
        {"Home", [](Player& p) { p.seekToFirst(); }, 1, 0, false},
        {"a time within what was found", [&](Player& p) { p.seekTo(t[1] + 10); }, 2, t[1] + 10, false},
        {"10 %", [](Player& p) { p.seekToFraction(1); }, 5, length / 10, true},
        {"Left", [](Player& p) { p.seekRecords(-1); }, 0, 0, true},
    };
    for (const Waiting& w : waiting) {
        for (const Then& then : thens) {
            SCOPED_TRACE(std::string(w.name) + ", then " + then.name);
            openHeld();
            const int record = then.record > 0 ? then.record : w.record - 1;
            const std::int64_t positionMs = then.record > 0 ? then.positionMs : t[record - 1];
            const auto screens = steppedScreens(path, 16, 8);
            const std::uint64_t seeks = player.status().seeks;
            view.script[1] = [&] { then.command(player); };
            // Only what still waits for the scan lets it on.
            view.script[2] = [&] { letTheScanOn(); };
            runEvent(view, [&] { w.command(player); });
            // Shown while the scan is still held, or after it went on.
            EXPECT_EQ(view.processCalls > 1, then.waitsForTheScan);
            if (!then.waitsForTheScan) {
                EXPECT_FALSE(player.status().recordsFinal);
            }
            EXPECT_EQ(player.status().record, static_cast<std::uint64_t>(record));
            EXPECT_EQ(player.status().positionMs, positionMs);
            EXPECT_EQ(player.status().recordMs, t[record - 1]);
            EXPECT_EQ(screenOf(view, 16, 8), screens[record]);
            // One screen painted, the one asked for last, and one seek shown.
            EXPECT_EQ(view.pixelCalls, 16 * 8);
            EXPECT_EQ(player.status().seeks, seeks + 1);
            EXPECT_TRUE(view.messages.empty());
            EXPECT_TRUE(view.stepEnabled);
            clickStep();
            EXPECT_EQ(corner(), record + 1);
        }
    }
}

TEST_F(HeldScanTest, ZeroPercentNeedsNoMoreOfTheScanThanRecordOne)
{
    struct Case {
        int tenths;
        int record;
        bool waits;
    };
    for (Case c : {Case{0, 1, false}, Case{5, 21, true}}) {
        SCOPED_TRACE(c.tenths);
        openHeld();
        seekRecords(2);
        ASSERT_EQ(corner(), 3);
        ASSERT_EQ(view.processCalls, 0);
        // A seek that waits lets the scan on, so that none waits for ever.
        view.script[1] = [&] { letTheScanOn(); };
        runEvent(view, [&] { player.seekToFraction(c.tenths); });
        EXPECT_EQ(view.processCalls > 0, c.waits);
        EXPECT_EQ(player.status().recordsFinal, c.waits);
        EXPECT_EQ(corner(), c.record);
        const std::int64_t length = timesOf(records).back();
        EXPECT_EQ(player.status().positionMs, length * c.tenths / 10);
        EXPECT_TRUE(view.messages.empty());
    }
}

TEST_F(HeldScanTest, ASeekGivesUpWhenPlaybackEndsTheRecordingWhileItWaits)
{
    openHeld();
    clickPlay();
    ASSERT_TRUE(view.timerOn);
    // Ticks while the seek waits play the recording to its end (the ticks
    // delivered while a record is painted find nothing waiting). The gate
    // opens only after the last of them.
    for (int call = 1; call <= 400; ++call)
        view.script[call] = [&] { player.timerTick(); };
    view.script[401] = [&] { letTheScanOn(); };
    runEvent(view, [&] { player.seekToLast(); });
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
    EXPECT_EQ(corner(), records);
    EXPECT_LT(view.processCalls, 401) << "the seek stopped waiting once the recording closed";
    expectIdle();
}

namespace {

// Opens the view's recording and waits until its engine has done all it
// does by itself: the scan, and the pass where it takes snapshots.
void openScanned(FakeView& v, Player& p)
{
    runEvent(v, [&] { p.open(); });
    runEvent(v, [&] { p.seekToFirst(); });
    p.seekEngine()->waitUntilIdle();
}

}  // namespace

TEST_F(NavigationTest, ClosingOrOpeningAnotherWhileASeekReplaysStopsTheReplay)
{
    // So many records that the replay to the last delivers events on the way
    // at any speed.
    constexpr int records = 200'000;
    // Spots of one pixel where the index's cells are two wide: no record
    // paints one whole, so none is a restart.
    RecordingBuilder b;
    b.header("long", 64, 8);
    for (int k = 1; k <= records; ++k)
        b.solid("0.01", static_cast<unsigned>(k % 16), 0, 1, 1, static_cast<std::uint8_t>(k % 200 + 1));
    const std::string path = put(b);
    RecordingBuilder other;
    other.header("other", 16, 8).solid("", 0, 0, 16, 8, 222).solid("", 0, 0, 1, 1, 7);
    const std::string otherPath = put(other, "other.qzt");
    for (bool opensOther : {false, true}) {
        SCOPED_TRACE(opensOther ? "another recording opened" : "closed");
        FakeView v;
        v.path = path;
        // Row by row, the engine keeps no snapshots: the seek replays every
        // record.
        Player p(v, Player::PixelReads::RowByRow);
        openScanned(v, p);
        v.processCalls = 0;
        int paintedThen = -1;
        v.script[1] = [&] {
            paintedThen = v.pixelCalls;
            if (opensOther) {
                v.path = otherPath;
                p.openInPlace();
            } else {
                p.close();
            }
        };
        runEvent(v, [&] { p.seekToLast(); });
        EXPECT_EQ(v.processCalls, 1) << "no events once the seek gave up";
        EXPECT_TRUE(v.messages.empty()) << v.messages.front();
        if (opensOther) {
            EXPECT_EQ(v.caption(), "TELMORA - [other] 16x8");
            EXPECT_EQ(p.status().record, 1u);
            EXPECT_EQ(screenOf(v, 16, 8), std::vector<int>(16 * 8, 222));
            EXPECT_TRUE(v.stepEnabled);
        } else {
            EXPECT_EQ(v.pixelCalls, paintedThen) << "nothing painted after the close";
            EXPECT_EQ(v.caption(), "TELMORA");
            EXPECT_EQ(p.status().record, 0u);
            EXPECT_FALSE(p.isOpen());
            EXPECT_FALSE(p.isBusy());
            EXPECT_FALSE(v.stepEnabled);
        }
    }
}

TEST_F(NavigationTest, AnAbsoluteSeekClickedWhileOneReplaysReplacesItAtOnce)
{
    // So many records that the replay to the last delivers events on the way
    // at any speed; one-pixel spots, so none is a restart.
    constexpr int records = 200'000;
    auto grayOf = [](int k) { return k % 200 + 1; };
    RecordingBuilder b;
    b.header("long", 64, 8);
    for (int k = 1; k <= records; ++k)
        b.solid("0.01", static_cast<unsigned>(k % 16), 0, 1, 1, static_cast<std::uint8_t>(grayOf(k)));
    const std::string path = put(b);
    // The screen after record k: the last spot painted at each column.
    auto screenAfter = [&](int k) {
        std::vector<int> screen(64 * 8, 0);
        for (int x = 0; x < 16; ++x) {
            const int last = k - ((k - x) % 16 + 16) % 16;
            if (last >= 1)
                screen[static_cast<std::size_t>(x)] = grayOf(last);
        }
        return screen;
    };
    struct Case {
        const char* name;
        std::function<void(Player&)> command;
        int record;
        bool replaces;
        bool timed;
    };
    const std::vector<Case> cases = {
        {"Home", [](Player& p) { p.seekToFirst(); }, 1, true, false},
        {"Home, timed playback waiting", [](Player& p) { p.seekToFirst(); }, 1, true, true},
        {"one record back", [](Player& p) { p.seekRecords(-1); }, records - 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeView v;
        v.path = path;
        // Row by row, the engine keeps no snapshots: the seek replays every
        // record.
        Player p(v, Player::PixelReads::RowByRow);
        openScanned(v, p);
        if (c.timed)
            runEvent(v, [&] { p.play(); });
        ASSERT_EQ(v.timerOn, c.timed);
        const std::uint64_t seeks = p.status().seeks;
        v.processCalls = 0;
        v.pixelCalls = 0;
        v.script[1] = [&] { c.command(p); };
        runEvent(v, [&] { p.seekToLast(); });
        EXPECT_EQ(p.status().record, static_cast<std::uint64_t>(c.record));
        EXPECT_EQ(screenOf(v, 64, 8), screenAfter(c.record));
        EXPECT_TRUE(v.messages.empty()) << v.messages.front();
        if (c.replaces) {
            EXPECT_EQ(v.processCalls, 1) << "the replay to the last stopped there";
            EXPECT_EQ(v.pixelCalls, 64 * 8) << "only the screen asked for last is painted";
            EXPECT_EQ(p.status().seeks, seeks + 1);
            EXPECT_EQ(p.status().positionMs, 0);
        }
        EXPECT_EQ(v.timerOn, c.timed);
        EXPECT_EQ(v.stepEnabled, !c.timed);
        if (c.timed) {
            runEvent(v, [&] { p.timerTick(); });
            runEvent(v, [&] { p.timerTick(); });
        } else {
            runEvent(v, [&] { p.step(); });
        }
        EXPECT_EQ(screenOf(v, 64, 8), screenAfter(c.record + 1));
    }
}

TEST_F(NavigationTest, ShiftBackspaceGoesBackToWhereTheLastSeekStarted)
{
    constexpr int records = 40;
    RecordingBuilder b = numbered(records);
    put(b);
    const std::vector<std::int64_t> t = timesOf(records);
    using Commands = std::function<void()>;
    auto back = [&] { runEvent(view, [&] { player.seekBack(); }); };
    struct Case {
        const char* name;
        Commands commands;
        int record;
        std::int64_t positionMs;
    };
    const std::vector<Case> cases = {
        {"no seek yet", back, 1, 0},
        {"after one seek", [&] { seekRecords(9), back(); }, 1, 0},
        {"twice: where it came from", [&] { seekRecords(9), back(), back(); }, 10, t[9]},
        {"between records", [&] { seekTo(t[19] + 7), seekBy(5000), back(); }, 20, t[19] + 7},
        {"steps after the seek do not count",
         [&] { seekRecords(4), clickStep(), clickStep(), back(); }, 1, 0},
        {"from the last of several", [&] { seekRecords(4), seekRecords(6), back(); }, 5, t[4]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        clickOpen();
        c.commands();
        EXPECT_EQ(corner(), c.record);
        EXPECT_EQ(player.status().record, static_cast<std::uint64_t>(c.record));
        EXPECT_EQ(player.status().positionMs, c.positionMs);
        EXPECT_TRUE(view.messages.empty());
    }
}

TEST_F(NavigationTest, AnABLoopPlaysFromAToBAgainUntilCleared)
{
    // Ten records 0.1 s apart: record k at (k - 1) * 100 ms.
    RecordingBuilder b = tenTenthsApart("loop");
    put(b);
    clickOpen();
    auto loop = [&] { runEvent(view, [&] { player.cycleLoop(); }); };
    // B set before A: they swap.
    seekRecords(5);
    loop();
    seekRecords(-3);
    loop();
    EXPECT_EQ(player.status().loopA, 200);
    EXPECT_EQ(player.status().loopB, 500);
    clickPlay();
    std::vector<int> shown;
    for (int i = 0; i < 8; ++i) {
        tick();
        shown.push_back(corner());
    }
    EXPECT_EQ(shown, (std::vector<int>{4, 5, 6, 3, 4, 5, 6, 3}));
    EXPECT_TRUE(view.timerOn);
    loop();
    EXPECT_FALSE(player.status().loopA);
    EXPECT_FALSE(player.status().loopB);
    shown.clear();
    for (int i = 0; i < 5; ++i) {
        tick();
        shown.push_back(corner());
    }
    EXPECT_EQ(shown, (std::vector<int>{4, 5, 6, 7, 8}));
    EXPECT_TRUE(view.messages.empty());
    // The loop's jumps are no seeks of the user's: back goes to where the
    // last of those began, record 6.
    runEvent(view, [&] { player.seekBack(); });
    EXPECT_EQ(corner(), 6);
    // A B at A sets no loop.
    loop();
    loop();
    EXPECT_FALSE(player.status().loopA);
}

TEST_F(NavigationTest, CloseEndsThePlaybackAndTheRecordingButNotTheProgram)
{
    RecordingBuilder b = numbered(12);
    put(b);
    clickOpen();
    clickPlay();
    tick();
    ASSERT_TRUE(view.timerOn);
    runEvent(view, [&] { player.close(); });
    expectIdle();
    EXPECT_FALSE(view.ended);
    EXPECT_EQ(view.callsStartingWith("setCaption").back(), "setCaption TELMORA");
    EXPECT_FALSE(player.status().navigable);
    view.calls.clear();
    seekRecords(3);
    togglePause();
    EXPECT_TRUE(view.calls.empty()) << "nothing to act on once closed";
    clickOpen();
    EXPECT_EQ(corner(), 1);
    EXPECT_TRUE(view.messages.empty());
}

// Opening in place: only a recording replaces the one open, which otherwise
// plays on as it was.
TEST_F(NavigationTest, OpenInPlaceReplacesTheRecordingOnlyWithAnotherRecording)
{
    RecordingBuilder first = numbered(12);
    const std::string playing = put(first, "playing.qzt");
    RecordingBuilder second;
    second.header("second", 16, 8).solid("1", 0, 0, 16, 8, 200).solid("1", 0, 0, 1, 1, 201);
    const std::string other = dir.file("second.qzt");
    second.writeTo(other);
    RecordingBuilder junk;
    junk.text("KASPUL02 and more");
    const std::string notRecording = dir.file("junk.qzt");
    junk.writeTo(notRecording);
    std::filesystem::create_directory(pathFromUtf8(dir.file("folder")));
    struct Case {
        std::string path;
        bool opens;
        std::string message;  // a part of it
    };
    for (const Case& c : {Case{notRecording, false, "Not a KASPUL01 file!"},
                          Case{dir.file("folder"), false, "it is a folder"},
                          Case{dir.file("missing.qzt"), false, "Cannot open"},
                          Case{other, true, ""}}) {
        SCOPED_TRACE(c.path);
        restart();
        view.messages.clear();
        view.path = playing;
        clickOpen();
        clickPlay();
        tick();
        ASSERT_EQ(corner(), 2);
        view.path = c.path;
        bool opened = false;
        runEvent(view, [&] { opened = player.openInPlace(); });
        EXPECT_EQ(opened, c.opens);
        if (c.opens) {
            EXPECT_TRUE(view.messages.empty());
            EXPECT_EQ(corner(), 200);
            EXPECT_EQ(view.callsStartingWith("setCaption").back(), "setCaption TELMORA - [second] 16x8");
            EXPECT_FALSE(view.timerOn);
            EXPECT_TRUE(view.stepEnabled);
        } else {
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_NE(view.messages[0].find(c.message), std::string::npos) << view.messages[0];
            // Still playing the first.
            EXPECT_TRUE(view.timerOn);
            tick();
            EXPECT_EQ(corner(), 3);
        }
    }
}

// F3 and Shift+F3: the next and the previous record that changes a pixel
// inside a region, from the record shown, in the recording whose two halves
// change at known records; a find that meets none leaves the record shown.
TEST_F(NavigationTest, FindsTheNextAndThePreviousRecordThatChangesTheRegion)
{
    RecordingBuilder b = twoRegions();
    put(b);
    const Rectangle left{0, 0, 32, 32}, right{32, 0, 32, 32}, across{30, 28, 4, 4};
    using Commands = std::function<void(Player&)>;
    struct Case {
        const char* name;
        Commands commands;
        std::uint64_t record;
    };
    auto next = [](Rectangle r) { return [r](Player& p) { p.seekToChange(r, true); }; };
    auto previous = [](Rectangle r) { return [r](Player& p) { p.seekToChange(r, false); }; };
    const std::vector<Case> cases = {
        {"next in the left half", next(left), 3},
        {"next in the right half", next(right), 5},
        {"the left half twice", [&](Player& p) { next(left)(p), next(left)(p); }, 7},
        {"the left half three times", [&](Player& p) { next(left)(p), next(left)(p), next(left)(p); }, 7},
        {"the right half three times", [&](Player& p) { next(right)(p), next(right)(p), next(right)(p); }, 9},
        {"previous in the left half from the last", [&](Player& p) { p.seekToLast(), previous(left)(p); }, 7},
        {"previous twice from the last", [&](Player& p) { p.seekToLast(), previous(right)(p), previous(right)(p); }, 5},
        {"previous from record 6", [&](Player& p) { p.seekRecords(5), previous(left)(p); }, 3},
        {"previous from the first", previous(left), 1},
        {"next from record 3 in the right half", [&](Player& p) { p.seekRecords(2), next(right)(p); }, 5},
        {"one half, then the other", [&](Player& p) { next(right)(p), next(left)(p); }, 7},
        {"across both halves", [&](Player& p) { next(across)(p); }, 7},
        {"next from the last", [&](Player& p) { p.seekToLast(), next(left)(p); }, 10},
        {"a region outside the screen", [&](Player& p) { p.seekToChange({60, 0, 8, 8}, true); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAfresh(dir.file("r.qzt"));
        runEvent(view, [&] { c.commands(player); });
        EXPECT_EQ(player.status().record, c.record);
        EXPECT_EQ(player.status().recordMs, static_cast<std::int64_t>(c.record - 1) * 1000);
        EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    }
}

// While playback runs timed, a find moves it as any seek does, and a spot
// whose gray is the record number shows where it went.
TEST_F(NavigationTest, AFindDuringTimedPlaybackGoesOnFromTheRecordFound)
{
    RecordingBuilder b = spotsByRecord(12);
    put(b);
    view.timing = true;
    clickOpen();
    clickPlay();
    ASSERT_TRUE(view.timerOn);
    runEvent(view, [&] { player.seekToChange({32, 0, 4, 4}, true); });
    EXPECT_EQ(player.status().record, 9u);
    EXPECT_EQ(view.pixel(33, topStripHeight + 1), 9);
    runEvent(view, [&] { player.seekToChange({8, 0, 8, 2}, false); });
    EXPECT_EQ(player.status().record, 4u);
    EXPECT_EQ(view.pixel(13, topStripHeight + 1), 4);
    for (int ticks = 0; ticks < 2 && view.advanceToTimer(); ++ticks)
        tick();
    EXPECT_EQ(player.status().record, 5u);
    EXPECT_EQ(view.pixel(17, topStripHeight + 1), 5);
}

// Idle skipping: timed playback cuts every wait longer than the limit to it,
// before the speed divides it, while the position stays on the recording's
// clock. Delays 10, 0.5, 30 and 1 s after the first record.
TEST_F(NavigationTest, IdleSkippingCutsLongWaitsAndKeepsTheRecordingsClock)
{
    RecordingBuilder b;
    b.header("idle", 8, 8);
    for (const char* delay : {"", "10", "0.5", "30", "1"})
        b.solid(delay, 0, 0, 8, 8, 50);
    put(b);
    const std::vector<std::int64_t> recordMs = {0, 10000, 10500, 40500, 41500};
    struct Case {
        const char* name;
        std::function<void(Player&)> before;  // after Open, before Play
        std::vector<std::int64_t> paintedAt;  // the view's clock at records 2 ..
        // What was skipped once each record is painted: a wait counts as
        // it begins, so that it includes the wait for the next one.
        std::vector<std::int64_t> skipped;
    };
    const std::vector<Case> cases = {
        {"off", [](Player&) {}, {10000, 10500, 40500, 41500}, {0, 0, 0, 0}},
        {"on", [](Player& p) { p.toggleIdleSkipping(); }, {2000, 2500, 4500, 5500}, {8000, 36000, 36000, 36000}},
        {"a limit of 5 s", [](Player& p) { p.setIdleLimit(5000), p.toggleIdleSkipping(); },
         {5000, 5500, 10500, 11500}, {5000, 30000, 30000, 30000}},
        {"at twice the speed", [](Player& p) { p.toggleIdleSkipping(), p.setSpeed(2); },
         {1000, 1250, 2250, 2750}, {8000, 36000, 36000, 36000}},
        {"on and off", [](Player& p) { p.toggleIdleSkipping(), p.toggleIdleSkipping(); },
         {10000, 10500, 40500, 41500}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        view = FakeView();
        view.path = dir.file("r.qzt");
        view.timing = true;
        view.timeFollowsTimer = false;
        clickOpen();
        c.before(player);
        const std::int64_t start = view.clockMs();
        clickPlay();
        std::vector<std::int64_t> paintedAt, skipped;
        while (view.advanceToTimer()) {
            const std::uint64_t was = player.status().record;
            tick();
            const PlaybackStatus s = player.status();
            if (s.record == was)
                continue;
            paintedAt.push_back(view.clockMs() - start);
            skipped.push_back(s.skippedMs);
            EXPECT_EQ(s.recordMs, recordMs[s.record - 1]);
        }
        EXPECT_EQ(paintedAt, c.paintedAt);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(player.status().record, 5u);
    }
}

// Turned on while a long wait is under way, skipping cuts what is left of
// it; the position moves on by what was cut, and every seek still works.
TEST_F(NavigationTest, IdleSkippingTurnedOnMidWaitCutsWhatIsLeftAndSeeksStillWork)
{
    RecordingBuilder b;
    b.header("idle", 8, 8);
    int gray = 1;
    for (const char* delay : {"", "10", "0.5", "30", "1"})
        b.solid(delay, 0, 0, 8, 8, static_cast<std::uint8_t>(gray++));
    put(b);
    view.timing = true;
    view.timeFollowsTimer = false;
    clickOpen();
    const std::int64_t start = view.clockMs();
    clickPlay();
    view.advance(milliseconds(1000));
    EXPECT_EQ(player.status().positionMs, 1000);
    runEvent(view, [&] { player.toggleIdleSkipping(); });
    EXPECT_EQ(player.status().positionMs, 8000);
    EXPECT_EQ(player.status().skippedMs, 7000);
    ASSERT_TRUE(view.advanceToTimer());
    tick();
    EXPECT_EQ(view.clockMs() - start, 3000);
    EXPECT_EQ(corner(), 2);
    // A seek back, then playback goes on, skipping still.
    seekRecords(-1);
    EXPECT_EQ(corner(), 1);
    const std::int64_t seekAt = view.clockMs();
    while (corner() != 2 && view.advanceToTimer())
        tick();
    EXPECT_EQ(view.clockMs() - seekAt, 2000);
    EXPECT_EQ(player.status().recordMs, 10000);
    seekTo(40500);
    EXPECT_EQ(corner(), 4);
    EXPECT_TRUE(player.status().idleSkipping);
}

TEST(RecordIndex, MarksStandAtRecordsThatPaintHalfTheScreenOrWaitTwoSeconds)
{
    TempDir dir;
    RecordingBuilder b = marked();
    RecordIndex index;
    scanWhole(b.writeIn(dir), index);
    std::vector<std::uint64_t> marks;
    for (const RecordPlace& p : index.marks())
        marks.push_back(p.record);
    EXPECT_EQ(marks, (std::vector<std::uint64_t>{2, 3, 5, 7, 8}));
    EXPECT_EQ(index.totals().lastMark, 8u);
    // 0, 100, 200, 300, 2300, 4299, 4399, 9399, 9499 ms: the waits of 2 and
    // of 5 s are idle, 1.999 s is not; the painted pixels are the records'
    // rectangles cut to the screen.
    const std::vector<ActivitySpan> whole = index.activity(1, 9499);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].records, 9u);
    EXPECT_EQ(whole[0].painted, 2u + 128 + 64 + 56 + 1 + 1 + 64 + 1 + 1);
    EXPECT_EQ(whole[0].idleMs, 2000 + 5000);
    EXPECT_TRUE(whole[0].marked);
    // Ten stretches of 949.9 ms: the records and idle time where they fall.
    const std::vector<ActivitySpan> tenths = index.activity(10, 9499);
    struct Column {
        std::uint64_t records;
        std::int64_t idleMs;
        bool marked;
    };
    // Each reads the 50 ms buckets that start in it.
    const std::vector<Column> expected = {{4, 650, true},  {0, 950, false}, {1, 400, true}, {0, 0, false},
                                          {2, 351, true},  {0, 950, false}, {0, 950, false}, {0, 950, false},
                                          {0, 950, false}, {2, 849, true}};
    ASSERT_EQ(tenths.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(tenths[c].records, expected[c].records);
        EXPECT_EQ(tenths[c].idleMs, expected[c].idleMs);
        EXPECT_EQ(tenths[c].marked, expected[c].marked);
    }
}

TEST(RecordIndex, ActivityAndMarksStayBoundedOverALongRecording)
{
    TempDir dir;
    // Every record paints the whole 1x1 screen, so each is a mark, and every
    // tenth waits 3 s: some four times the time the buckets start with.
    constexpr int records = 3 * static_cast<int>(RecordIndex::maxMarks);
    RecordingBuilder b;
    b.header("long", 1, 1);
    for (int k = 1; k <= records; ++k)
        b.solid(k % 10 == 0 ? "3" : "0.2", 0, 0, 1, 1, 7);
    RecordIndex index;
    scanWhole(b.writeIn(dir), index);
    const IndexTotals totals = index.totals();
    ASSERT_EQ(totals.records, static_cast<std::uint64_t>(records));
    const std::int64_t idle = std::int64_t{records / 10} * 3000;
    EXPECT_GT(totals.lengthMs, RecordIndex::bucketStartMs * std::int64_t{RecordIndex::activityBuckets});
    EXPECT_GT(index.bucketMs(), RecordIndex::bucketStartMs);
    // Merging buckets loses no record, pixel or idle ms.
    const std::vector<ActivitySpan> spans = index.activity(7, totals.lengthMs);
    ActivitySpan sum;
    for (const ActivitySpan& s : spans)
        sum.records += s.records, sum.painted += s.painted, sum.idleMs += s.idleMs;
    EXPECT_EQ(sum.records, static_cast<std::uint64_t>(records));
    EXPECT_EQ(sum.painted, static_cast<std::uint64_t>(records));
    EXPECT_EQ(sum.idleMs, idle);
    // The marks are thinned, and still reach from the start to the end.
    const std::vector<RecordPlace> marks = index.marks();
    EXPECT_LE(marks.size(), RecordIndex::maxMarks);
    EXPECT_GT(marks.size(), RecordIndex::maxMarks / 4);
    EXPECT_EQ(marks.front().record, 1u);
    EXPECT_GT(marks.back().record, static_cast<std::uint64_t>(records) * 99 / 100);
    EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end(),
                               [](const RecordPlace& a, const RecordPlace& b) { return a.record < b.record; }));
}

TEST_F(NavigationTest, PageDownAndPageUpJumpToTheNextAndThePreviousMark)
{
    RecordingBuilder b = marked();
    const std::string path = put(b);
    using Commands = std::function<void(Player&)>;
    struct Case {
        const char* name;
        Commands commands;
        std::uint64_t record;
    };
    const std::vector<Case> cases = {
        {"next from the first", [](Player& p) { p.seekToNextMark(); }, 2},
        {"next twice", [](Player& p) { p.seekToNextMark(), p.seekToNextMark(); }, 3},
        {"next from between marks", [](Player& p) { p.seekRecords(3), p.seekToNextMark(); }, 5},
        {"next from a mark", [](Player& p) { p.seekRecords(4), p.seekToNextMark(); }, 7},
        {"next from the last mark", [](Player& p) { p.seekRecords(7), p.seekToNextMark(); }, 8},
        {"next after the last", [](Player& p) { p.seekToLast(), p.seekToNextMark(); }, 9},
        {"previous from the last", [](Player& p) { p.seekToLast(), p.seekToPreviousMark(); }, 8},
        {"previous from between marks", [](Player& p) { p.seekRecords(5), p.seekToPreviousMark(); }, 5},
        {"previous twice", [](Player& p) { p.seekToLast(), p.seekToPreviousMark(), p.seekToPreviousMark(); }, 7},
        {"previous from the first mark", [](Player& p) { p.seekRecords(1), p.seekToPreviousMark(); }, 2},
        {"previous from the first", [](Player& p) { p.seekToPreviousMark(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openAfresh(path);
        runEvent(view, [&] { c.commands(player); });
        EXPECT_EQ(player.status().record, c.record);
        EXPECT_EQ(corner(), static_cast<int>(c.record == 7 ? 6 : c.record));
        EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    }
}

TEST(SeekEngine, APreviewIsTheScreenASeekShowsSampledAndMovesNothing)
{
    TempDir dir;
    constexpr int records = 40, width = 16, height = 8;
    RecordingBuilder b = numbered(records);
    const std::string path = b.writeIn(dir);
    const auto screens = steppedScreens(path, width, height);
    const std::vector<std::int64_t> t = timesOf(records);
    RecordingFile slot;
    slot.open(path);
    // Snapshots every few records, even beside the scan's restarts: the
    // preview starts from them as a seek would.
    SeekEngine::Limits limits = SeekEngine::limitsFor(width, height);
    limits.snapshots = true;
    limits.spacingRecords = 6;
    limits.spacingBytes = 1;
    SeekEngine engine(path, slot, 13 + 3, width, height, limits);
    engine.waitUntilIdle();
    ASSERT_GT(engine.snapshotStats().count, 3u);
    struct Case {
        std::int64_t ms;
        int boxWidth, boxHeight;
        int record, pictureWidth, pictureHeight;
    };
    for (const Case& c : {Case{0, 16, 8, 1, 16, 8}, Case{t[20], 16, 8, 21, 16, 8}, Case{t[20] - 1, 8, 8, 20, 8, 4},
                          Case{1'000'000, 4, 100, records, 4, 2}, Case{t[9], 32, 16, 10, 32, 16}}) {
        SCOPED_TRACE(c.ms);
        std::mutex mutex;
        std::condition_variable came;
        std::optional<SeekEngine::Preview> got;
        const std::uint64_t asked =
            engine.requestPreview(c.ms, c.boxWidth, c.boxHeight, [&](const SeekEngine::Preview& p) {
                std::lock_guard lock(mutex);
                got = p;
                came.notify_all();
            });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(came.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
        EXPECT_EQ(got->request, asked);
        EXPECT_EQ(got->place.record, static_cast<std::uint64_t>(c.record));
        ASSERT_EQ(got->width, c.pictureWidth);
        ASSERT_EQ(got->height, c.pictureHeight);
        std::vector<int> sampled;
        for (int j = 0; j < got->height; ++j)
            for (int i = 0; i < got->width; ++i)
                sampled.push_back(screens[c.record][static_cast<std::size_t>(j * height / got->height * width +
                                                                             i * width / got->width)]);
        EXPECT_EQ(std::vector<int>(got->grays.begin(), got->grays.end()), sampled);
    }
    engine.cancelPreview();
}

TEST_F(NavigationTest, APreviewLeavesThePositionAndTheScreenAsTheyWere)
{
    RecordingBuilder b = numbered(40);
    put(b);
    clickOpen();
    seekRecords(6);
    const PlaybackStatus before = player.status();
    const std::vector<int> screen = screenOf(view, 16, 8);
    std::atomic<bool> done{false};
    ASSERT_NE(player.seekEngine(), nullptr);
    player.seekEngine()->requestPreview(3000, 16, 8, [&](const SeekEngine::Preview&) { done = true; });
    while (!done)
        std::this_thread::yield();
    EXPECT_EQ(player.status().record, before.record);
    EXPECT_EQ(player.status().positionMs, before.positionMs);
    EXPECT_EQ(screenOf(view, 16, 8), screen);
    clickStep();
    EXPECT_EQ(corner(), 8);
}

namespace {

// Page warmers on for any file, after two records, four of them taking
// parts of about two records, the file in the cache or not.
WarmingRule warmingAlways(WarmingRule::Counts& counts)
{
    return {.minFileBytes = 0,
            .minRecordBytes = 0,
            .sampleRecords = 2,
            .threads = 4,
            .partBytes = 300,
            .partRecords = 0,
            .passCachedParts = false,
            .counts = &counts};
}

// A 16x8 screen repainted whole by each of `records` records, whose pixels
// each hold a header that parses, of a 2x1 record, where the next record
// would then be garbage: what a warmer looking from inside a record finds
// first.
RecordingBuilder falseHeaders(int records)
{
    RecordingBuilder b;
    b.header("warm", 16, 8);
    for (int k = 1; k <= records; ++k) {
        RecordingBuilder inside;
        inside.record("0.1", 0, 0, 2, 1, {1, 2});
        std::vector<std::uint8_t> pixels(16 * 8, static_cast<std::uint8_t>(k));
        std::copy(inside.bytes().begin(), inside.bytes().end(), pixels.begin() + 30);
        b.record("0.1", 0, 0, 16, 8, pixels);
    }
    return b;
}

// Everything the index answers, as text to compare.
std::string answers(const RecordIndex& index)
{
    std::ostringstream out;
    const IndexTotals t = index.totals();
    out << "totals " << t.records << ' ' << t.lengthMs << ' ' << t.endOffset << ' ' << t.finished << ' '
        << t.lastMark << '\n';
    auto place = [&](const std::optional<RecordPlace>& p) {
        if (p)
            out << p->record << '@' << p->offset << '/' << p->ms;
        out << ' ';
    };
    for (std::uint64_t k = 0; k <= t.records + 1; ++k) {
        place(index.placeAtRecord(k));
        place(index.restartAtRecord(k));
        place(index.markAfter(k));
    }
    for (const RecordPlace& m : index.marks())
        place(m);
    for (const ActivitySpan& a : index.activity(7, t.lengthMs))
        out << a.painted << ',' << a.records << ',' << a.idleMs << ' ';
    return out.str();
}

}  // namespace

TEST(PageWarmers, TheScanFindsTheSameWithThemAsWithout)
{
    TempDir dir;
    RecordingBuilder cut = falseHeaders(30);
    cut.bytes().erase(cut.bytes().end() - 5, cut.bytes().end());
    RecordingBuilder badMarker = falseHeaders(20);
    badMarker.text("RXC");
    // Records after the end that a warmer may find and follow.
    for (int k = 1; k <= 20; ++k)
        badMarker.solid("0.1", 0, 0, 16, 8, 7);
    RecordingBuilder badField = falseHeaders(20);
    badField.record("0.1", 0, 0, 16, 0x8000, {});
    badField.solid("0.1", 0, 0, 16, 8, 7);
    struct Case {
        const char* name;
        RecordingBuilder recording;
        std::uint64_t records;
    };
    const std::vector<Case> cases = {
        {"whole", falseHeaders(40), 40},
        {"the last record cut short", cut, 29},
        {"a bad marker after record 20", badMarker, 20},
        {"a field that does not decode after record 20", badField, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.recording.writeIn(dir);
        RecordIndex cold, warmed;
        scanWhole(path, cold, {.minFileBytes = UINT64_MAX});
        WarmingRule::Counts counts;
        scanWhole(path, warmed, warmingAlways(counts));
        EXPECT_EQ(counts.started.load(), 4) << "the warmers ran";
        EXPECT_EQ(counts.running.load(), 0) << "and were joined";
        EXPECT_EQ(cold.totals().records, c.records);
        EXPECT_EQ(answers(warmed), answers(cold));
    }
}

TEST(PageWarmers, StartOnlyWhereTheRuleSaysTheyPay)
{
    TempDir dir;
    const std::string repainted = falseHeaders(40).writeIn(dir, "repainted.qzt");
    RecordingBuilder spots;
    // Each record leaves half of the first cell, two pixels wide, unpainted.
    spots.header("spots", 64, 8);
    for (int k = 1; k <= 40; ++k)
        spots.solid("0.1", 1, 0, 63, 8, static_cast<std::uint8_t>(k));
    const std::string neverWhole = spots.writeIn(dir, "spots.qzt");
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(repainted));
    // Records of 16x8 pixels, each after a header of 17 bytes.
    constexpr std::uint64_t recordBytes = 16 * 8 + 17;
    struct Case {
        const char* name;
        std::string path;
        WarmingRule rule;
        int started;
    };
    WarmingRule::Counts unused;
    auto rule = [&](auto change) {
        WarmingRule r = warmingAlways(unused);
        change(r);
        return r;
    };
    const std::vector<Case> cases = {
        {"every threshold met", repainted, rule([](WarmingRule&) {}), 4},
        {"the file just large enough", repainted, rule([&](WarmingRule& r) { r.minFileBytes = size; }), 4},
        {"a smaller file", repainted, rule([&](WarmingRule& r) { r.minFileBytes = size + 1; }), 0},
        {"records just large enough", repainted, rule([](WarmingRule& r) { r.minRecordBytes = recordBytes; }), 4},
        {"smaller records", repainted, rule([](WarmingRule& r) { r.minRecordBytes = recordBytes + 1; }), 0},
        {"a sample of every record", repainted, rule([](WarmingRule& r) { r.sampleRecords = 40; }), 0},
        {"no restart in the sample", neverWhole, rule([](WarmingRule&) {}), 0},
        {"the default rule on a small file", repainted, WarmingRule{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarmingRule::Counts counts;
        WarmingRule r = c.rule;
        r.counts = &counts;
        RecordIndex index;
        scanWhole(c.path, index, r);
        EXPECT_EQ(counts.started.load(), c.started);
        EXPECT_EQ(index.totals().records, 40u);
    }
}

TEST(PageWarmers, AScanStoppedMidWayStopsAndJoinsThem)
{
    TempDir dir;
    const std::string path = falseHeaders(400).writeIn(dir);
    RecordingFile file;
    file.open(path, RecordingFile::Reading::FrontToBack);
    const std::uint64_t recordsStart = headerOverhead + 4;
    RecordIndex index;
    std::atomic<bool> stop{false};
    ScanGate gate(10);
    WarmingRule::Counts counts;
    std::thread scan([&] { scanRecords(file, recordsStart, 16, 8, index, stop, &gate, warmingAlways(counts)); });
    // The scan stands at record 10; the warmers began after record 2.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((counts.started.load() < 4 || index.totals().records < 10) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(counts.started.load(), 4);
    EXPECT_EQ(index.totals().records, 10u);
    EXPECT_FALSE(index.totals().finished);
    stop.store(true);
    scan.join();
    EXPECT_EQ(counts.running.load(), 0);
    EXPECT_TRUE(index.totals().finished);
    EXPECT_EQ(index.totals().records, 10u);
}
