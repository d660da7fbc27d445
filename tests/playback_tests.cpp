/*
 * Drives Play and the timer against a fake view and checks what was painted, what was said and
 * what was asked of the timer. Open has already painted the first record. With view.timing set,
 * Play reads the next record and leaves it waiting until tick() paints it and reads the one after;
 * with it cleared, Play paints the rest in one call. View and player are shared by the steps of a
 * test, so the order of clicks matters. Row 45 of the view is row 0 of a recording.
 */
#include "tests/PlayerFixture.h"

#include <cmath>

using namespace telmora;

// Delays up to 0.055 s, negative ones and text that is no number wait 120 ms. Longer ones keep
// their own length, so 0.0551 gives 55, less than 0.05 does. Halves show the rounding: 62.5 gives
// 62, yet 5500.5 gives 5501, because 5.5005 held in single precision lies slightly above the half.
TEST(TimerInterval, FollowsTheRecordedDelayWithTheShortDelayRule)
{
    struct Case {
        const char* delay;
        int ms;
    };
    for (Case c : {Case{"", 120}, Case{"0.05", 120}, Case{"0.055", 120}, Case{"0.0551", 55},
                   Case{"0.056", 56}, Case{"0.0625", 62}, Case{"0.1", 100}, Case{"0.25", 250},
                   Case{"1.5", 1500}, Case{"-2", 120}, Case{"5.5005", 5501}, Case{"abc", 120},
                   Case{"2147483.5", 2147483500}}) {
        SCOPED_TRACE(c.delay);
        EXPECT_EQ(timerInterval(delaySeconds(c.delay)), c.ms);
    }
    // The interval has to fit a signed 32-bit int: 2147483.75 s would be 2147483750 ms, above
    // 2147483647, while 2147483.5 s still fits. A huge negative delay overflows too, although -2
    // is accepted as a short one.
    for (const char* tooLong : {"2147483.75", "1e39", "-1e39", "1e400"}) {
        SCOPED_TRACE(tooLong);
        try {
            timerInterval(delaySeconds(tooLong));
            ADD_FAILURE() << "no overflow";
        } catch (const RecordingError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Overflow);
        }
    }
}

TEST_F(PlayerTest, ContinuousPlayWithNothingOpenJustStops)
{
    view.timing = false;
    clickPlay();
    // The whole call list is compared, so Play touched neither the timer nor Step. Timed Play
    // reports an error in the same state.
    EXPECT_EQ(view.calls, std::vector<std::string>{"message playback stopped."});
}

TEST_F(PlayerTest, ContinuousPlayPaintsTheRestThenStops)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    view.timing = false;
    clickPlay();
    EXPECT_EQ(view.pixel(4, 45), 20);
    EXPECT_EQ(view.pixel(8, 45), 30);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"end of file!", "playback stopped."}));
    EXPECT_EQ(view.notices, (std::vector<Notice>{Notice::EndOfFile, Notice::PlaybackStopped}));
    expectIdle();
}

TEST_F(PlayerTest, ContinuousPlayStopsAtBadDataInsteadOfSpinning)
{
    RecordingBuilder b = threeRecords();
    // The extra bytes keep the end from being announced after record 3. The loop reads on, finds
    // no marker and has to leave.
    b.text("XYZ");
    put(b);
    clickOpen();
    view.timing = false;
    clickPlay();
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{"BAD FRAMEBUFFER DATA!", "playback stopped."}));
    expectIdle();
}

TEST_F(PlayerTest, TimedPlayPaintsEachRecordOnItsTick)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    // Open's own calls are dropped, so the list compared at the end holds what Play and the two
    // ticks did.
    view.calls.clear();
    clickPlay();
    // Record 2 is read and waits, unpainted, for the tick.
    EXPECT_EQ(view.pixel(4, 45), FakeView::unpainted);
    EXPECT_TRUE(view.timerOn);
    EXPECT_EQ(view.interval, 100);
    EXPECT_TRUE(player.isBusy());
    EXPECT_EQ(player.pending().x, 4);

    tick();
    EXPECT_EQ(view.pixel(4, 45), 20);
    EXPECT_EQ(view.pixel(8, 45), FakeView::unpainted);
    // The tick that painted record 2 has also read record 3 and armed the timer with that record's
    // delay: a delay is waited before its own record is painted.
    EXPECT_EQ(view.interval, 55);
    EXPECT_TRUE(view.timerOn);

    tick();
    EXPECT_EQ(view.pixel(8, 45), 30);
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
    expectIdle();

    // The tick switches the timer off before it paints, and Step FB stays
    // off throughout.
    std::vector<std::string> expected = {
        "stepDisabled", "setTimerInterval 100", "enableTimer",
        "disableTimer", "stepDisabled",         "setTimerInterval 55",
        "enableTimer",  "disableTimer",         "stepDisabled",
        "message end of file!"};
    EXPECT_EQ(view.calls, expected);
}

TEST_F(PlayerTest, TimedPlayStopsCleanlyOnBadDataAndErrors)
{
    struct Case {
        std::string name;
        std::function<void(RecordingBuilder&)> spoil;
        std::string message;
    };
    // Each case adds a second record that fails when Play reads ahead, after Open has painted the
    // good first one. 0x8001 is 32769, over the 32767 a field may hold.
    std::vector<Case> cases = {
        {"bad marker", [](RecordingBuilder& b) { b.text("RAC"); }, "BAD FRAMEBUFFER DATA!"},
        {"delay beyond the timer", [](RecordingBuilder& b) { b.solid("1e10", 0, 0, 1, 1, 0); },
         "Overflow"},
        {"overflowing width", [](RecordingBuilder& b) { b.solid("", 0, 0, 0x8001, 0, 0); },
         "Overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is replaced but the player carries over, so a case also depends on the one
        // before having released its recording.
        view = FakeView();
        RecordingBuilder b;
        b.header("desk", 640, 480).solid("", 0, 0, 1, 1, 0);
        c.spoil(b);
        put(b);
        clickOpen();
        view.calls.clear();
        clickPlay();
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_NE(view.messages[0].find(c.message), std::string::npos) << view.messages[0];
        // The failure comes before the timer is set, so no tick can arrive for a record that could
        // not be used.
        EXPECT_TRUE(view.callsStartingWith("setTimerInterval").empty());
        EXPECT_TRUE(view.callsStartingWith("enableTimer").empty());
        expectIdle();
    }
}

TEST_F(PlayerTest, TimedPlayWithNothingOpenReportsItAndStaysUsable)
{
    clickPlay();
    EXPECT_EQ(view.messages, std::vector<std::string>{"No recording is open; open one first."});
    expectIdle();
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    EXPECT_TRUE(view.stepEnabled);
}

TEST_F(PlayerTest, ClearingTheBoxMidwayTurnsTheNextTickContinuous)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    clickPlay();
    view.timing = false;
    // This tick paints the waiting record 2, finds the box cleared and runs on to record 3 in the
    // same call.
    tick();
    EXPECT_EQ(view.pixel(4, 45), 20);
    EXPECT_EQ(view.pixel(8, 45), 30);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"end of file!", "playback stopped."}));
    expectIdle();
}

TEST_F(PlayerTest, ATickThatPaintsTheLastRecordContinuouslyFinishesTheRecording)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    clickPlay();
    tick();
    view.timing = false;
    // Record 3 is the one waiting here, so nothing is left for the continuous loop; the stop
    // message still follows the end message.
    tick();
    EXPECT_EQ(view.pixel(8, 45), 30);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"end of file!", "playback stopped."}));
    expectIdle();
}

TEST_F(PlayerTest, ContinuousPlayWhileATimedRecordWaitsLeavesItWaiting)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    clickPlay();
    view.timing = false;
    // The player is busy with record 2, so this Play ends at once without reading or painting, and
    // the later tick carries timed playback on.
    clickPlay();
    EXPECT_EQ(view.messages, std::vector<std::string>{"playback stopped."});
    EXPECT_EQ(view.pixel(4, 45), FakeView::unpainted);
    EXPECT_TRUE(view.timerOn);
    view.timing = true;
    tick();
    EXPECT_EQ(view.pixel(4, 45), 20);
    EXPECT_EQ(view.interval, 55);
}

TEST_F(PlayerTest, PlayClickedBetweenRecordsRunsTheRestInside)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    view.timing = false;
    // Scripts are keyed by the number of the event pass. Open's painting has used some up, so the
    // count restarts here.
    view.processCalls = 0;
    // Calls 1-2 paint record 2; call 3 is the pass between records, where
    // nothing is busy: the inner Play runs the rest, the outer one then finds
    // the recording closed.
    view.script[3] = [&] { player.play(); };
    clickPlay();
    EXPECT_EQ(view.pixel(8, 45), 30);
    EXPECT_EQ(view.messages, (std::vector<std::string>{"end of file!", "playback stopped.",
                                                       "playback stopped."}));
    expectIdle();
}

TEST_F(PlayerTest, ClosingTheWindowDuringContinuousPlayEndsEverything)
{
    RecordingBuilder b;
    b.header("desk", 640, 480);
    // The gray equals the index, so the pixels left on the view tell which record painted them.
    for (int i = 0; i < 10; ++i)
        b.solid("", 0, 0, 2, 2, static_cast<std::uint8_t>(i));
    put(b);
    clickOpen();
    view.timing = false;
    view.processCalls = 0;
    // Calls 1-2 paint record 2, 4-5 record 3; call 7 comes after the first
    // row of record 4 (gray 3) is painted.
    view.script[7] = [&] { player.unload(); };
    // The end passes every error boundary, the player's own included, up to
    // the top of the program.
    EXPECT_THROW(clickPlay(), ProgramEnded);
    EXPECT_EQ(view.calls.back(), "endProgram");
    EXPECT_FALSE(player.isOpen());
    // Nothing ran after it: the rest of record 4 was never painted, no other
    // pass of the loop looked for events, and playback said nothing.
    EXPECT_EQ(view.processCalls, 7);
    EXPECT_EQ(view.pixel(0, 45), 3);
    EXPECT_EQ(view.pixel(0, 46), 2);
    EXPECT_TRUE(view.messages.empty());
}

// A timed record holds only its part on the drawing area until its tick, and
// lets it go once painted.
TEST_F(PlayerTest, ATimedRecordHoldsOnlyWhatTheAreaShowsUntilItIsPainted)
{
    view = FakeView(800, 600);
    RecordingBuilder b;
    b.header("desk", 2000, 2000)
        .solid("", 0, 0, 1, 1, 1)
        .solid("0.1", 0, 0, 2000, 2000, 2)
        .solid("0.1", 0, 0, 1, 1, 3);
    put(b);
    clickOpen();
    clickPlay();
    ASSERT_TRUE(view.timerOn);
    EXPECT_EQ(view.pixel(799, 599), FakeView::unpainted);
    // The area shows 800 x 555 = 444000 of the record's 4000000 pixels.
    const std::size_t shown = 800 * (600 - topStripHeight);
    EXPECT_EQ(player.lastRead().size(), shown);
    EXPECT_LE(player.lastRead().capacity(), shown + Player::rowReadBytes);
    tick();
    EXPECT_EQ(view.pixel(799, 599), 2);
    // Record 3 is already held by now, yet the large buffer of record 2 must be gone; emptying a
    // vector without releasing it would keep the capacity.
    EXPECT_LE(player.lastRead().capacity(), 2 * Player::rowReadBytes);
    tick();
    EXPECT_EQ(view.pixel(0, topStripHeight), 3);
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
}
