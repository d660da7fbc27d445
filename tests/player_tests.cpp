#include "tests/PlayerFixture.h"

using namespace telmora;

TEST_F(PlayerTest, OpensTheSmallRecordingPaintsItAndReportsTheEnd)
{
    RecordingBuilder b;
    b.header("desk", 640, 480).record("0.25", 10, 20, 2, 1, {0x00, 0xFF});
    ASSERT_EQ(b.size(), 37u);
    put(b);
    clickOpen();

    EXPECT_EQ(view.captionText, "TELMORA - [desk] 640x480");
    EXPECT_EQ(view.callsStartingWith("setWindow"),
              (std::vector<std::string>{"setWindowWidth 9700", "setWindowHeight 8269"}));
    EXPECT_EQ(view.pixel(10, 65), 0x00);
    EXPECT_EQ(view.pixel(11, 65), 0xFF);
    EXPECT_EQ(view.paintedCount(), 2);
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
    EXPECT_EQ(view.notices, std::vector<Notice>{Notice::EndOfFile});
    EXPECT_EQ(player.recordedWidth(), 640);
    EXPECT_EQ(player.recordedHeight(), 480);
    expectIdle();
    // The caption is set in two steps: name first, size appended.
    EXPECT_EQ(view.callsStartingWith("setCaption"),
              (std::vector<std::string>{"setCaption TELMORA - [desk]",
                                        "setCaption TELMORA - [desk] 640x480"}));
}

TEST_F(PlayerTest, WindowSizeFollowsTheScreensTwipsPerPixel)
{
    RecordingBuilder b;
    b.header("", 100, 50).solid("", 0, 0, 1, 1, 0);
    put(b);
    view.twips = 12;
    clickOpen();
    EXPECT_EQ(view.captionText, "TELMORA - [] 100x50");
    // 12*100+100 across; 12*50+1000+19+50 down.
    EXPECT_EQ(view.callsStartingWith("setWindow"),
              (std::vector<std::string>{"setWindowWidth 1300", "setWindowHeight 1669"}));
}

TEST_F(PlayerTest, ANonRecordingIsRejectedAndChangesNothing)
{
    RecordingBuilder good;
    good.header("desk", 640, 480).solid("", 0, 0, 2, 2, 5);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {{"empty file", {}}, {"shorter than the magic", {'K', 'A', 'S'}}};
    for (std::size_t i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> bytes = good.bytes();
        bytes[i] ^= (i == 0 ? 0x20 : 0x01);  // first byte in lower case
        cases.push_back({"magic byte " + std::to_string(i), bytes});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.messages.clear();
        view.notices.clear();
        view.calls.clear();
        RecordingBuilder b;
        b.bytes() = c.bytes;
        put(b);
        clickOpen();
        EXPECT_EQ(view.messages, std::vector<std::string>{"Not a KASPUL01 file!"});
        EXPECT_EQ(view.calls, std::vector<std::string>{"message Not a KASPUL01 file!"});
        EXPECT_EQ(view.notices, std::vector<Notice>{Notice::NotARecording});
        EXPECT_EQ(view.captionText, "TELMORA");
        expectIdle();
    }
    put(good);
    clickOpen();
    EXPECT_EQ(view.pixel(1, 46), 5);
}

TEST_F(PlayerTest, StepsThroughEveryRecordThenStops)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    EXPECT_EQ(view.pixel(0, 45), 10);
    EXPECT_EQ(view.pixel(4, 45), FakeView::unpainted);
    EXPECT_TRUE(view.stepEnabled);
    clickStep();
    EXPECT_EQ(view.pixel(7, 46), 20);
    EXPECT_TRUE(view.stepEnabled);
    EXPECT_TRUE(view.messages.empty());
    clickStep();
    EXPECT_EQ(view.pixel(11, 46), 30);
    EXPECT_EQ(view.paintedCount(), 24);
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
    expectIdle();
    // Stepping again, as a stray click would, finds nothing open.
    clickStep();
    EXPECT_EQ(view.messages.back(), "No recording is open; open one first.");
    expectIdle();
}

TEST_F(PlayerTest, BadFrameDataClosesTheRecordingSoOpenWorksAgain)
{
    struct Case {
        std::string name;
        RecordingBuilder recording;
        int paintedBeforeTheBadRecord;
    };
    RecordingBuilder headerOnly;
    headerOnly.header("desk", 640, 480);
    RecordingBuilder trailing = threeRecords();
    trailing.text("RE");
    RecordingBuilder badMarker;
    badMarker.header("desk", 640, 480).solid("", 0, 0, 2, 2, 1).text("rec").solid("", 0, 0, 2, 2, 1);

    for (auto& c : std::vector<Case>{{"ends after the header", headerOnly, 0},
                                     {"bytes after the last record", trailing, 24},
                                     {"lower-case marker", badMarker, 4}}) {
        SCOPED_TRACE(c.name);
        view = FakeView();
        put(c.recording);
        clickOpen();
        while (view.stepEnabled)
            clickStep();
        EXPECT_EQ(view.messages, std::vector<std::string>{"BAD FRAMEBUFFER DATA!"});
        EXPECT_EQ(view.notices, std::vector<Notice>{Notice::BadData});
        EXPECT_EQ(view.paintedCount(), c.paintedBeforeTheBadRecord);
        expectIdle();
        RecordingBuilder again = threeRecords();
        put(again, "again.qzt");
        clickOpen();
        EXPECT_TRUE(view.stepEnabled) << "Open must work again";
        restart();
    }
}

TEST_F(PlayerTest, OverflowInTheHeaderIsShownAndReleasesTheSlot)
{
    RecordingBuilder b;
    b.header("desk", 0x8000, 480).solid("", 0, 0, 1, 1, 0);
    put(b);
    clickOpen();
    EXPECT_EQ(view.captionText, "TELMORA - [desk]");
    EXPECT_TRUE(view.callsStartingWith("setWindow").empty());
    EXPECT_EQ(view.paintedCount(), 0);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("32768"), std::string::npos) << view.messages[0];
    expectIdle();
}

TEST_F(PlayerTest, OverflowInARecordIsShownAndReleasesTheSlot)
{
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        view = FakeView();
        RecordingBuilder b;
        b.header("desk", 640, 480).solid("", 0, 0, 2, 2, 9);
        std::size_t first = b.size();
        b.solid("", 0, 0, 2, 2, 9);
        b.bytes()[first + 5 + 2 * field + 1] = 0x80;  // high byte of x, y, w or h
        put(b);
        clickOpen();
        clickStep();
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_NE(view.messages[0].find("Overflow"), std::string::npos);
        EXPECT_EQ(view.paintedCount(), 4);
        expectIdle();
    }
}

TEST_F(PlayerTest, OpenWhileARecordingIsOpenIsRefusedAndPlaybackGoesOn)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    clickOpen();
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("already open"), std::string::npos);
    EXPECT_EQ(view.notices[0], Notice::Error);
    EXPECT_TRUE(view.stepEnabled);
    clickStep();
    EXPECT_EQ(view.pixel(4, 45), 20);
}

TEST_F(PlayerTest, AMissingFileIsReportedWithItsPath)
{
    view.path = dir.file("nothing-here.qzt");
    clickOpen();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find(view.path), std::string::npos);
    EXPECT_NE(view.messages[0].find("No such file"), std::string::npos);
    EXPECT_EQ(view.captionText, "TELMORA");
    expectIdle();
}

TEST_F(PlayerTest, ACutRecordIsPaintedAsFarAsItGoes)
{
    RecordingBuilder b;
    b.header("desk", 640, 480).record("", 0, 0, 3, 2, {1, 2, 3, 4});
    put(b);
    clickOpen();
    EXPECT_EQ(view.pixel(2, 45), 3);
    EXPECT_EQ(view.pixel(0, 46), 4);
    EXPECT_EQ(view.pixel(1, 46), FakeView::unpainted);
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
    expectIdle();
}

TEST_F(PlayerTest, AHugeRectangleInATinyFileStaysSmall)
{
    RecordingBuilder b;
    b.header("desk", 640, 480).record("", 5, 0, 32767, 32767, std::vector<std::uint8_t>(40, 200));
    ASSERT_LT(b.size(), 80u);
    put(b);
    clickOpen();
    EXPECT_LT(player.lastRead().capacity(), std::size_t{8} << 20);
    EXPECT_EQ(view.paintedCount(), 40);
    EXPECT_EQ(view.pixel(44, 45), 200);
    EXPECT_EQ(view.processCalls, 32767);  // one per row, even with nothing left to paint
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
}

TEST_F(PlayerTest, PixelsOutsideTheDrawingAreaAreDropped)
{
    view = FakeView(20, 50);
    RecordingBuilder b;
    b.header("desk", 640, 480).solid("", 18, 3, 4, 4, 77);
    put(b);
    clickOpen();
    // Columns 18-19 of rows 48-49 are inside; the rest falls off.
    EXPECT_EQ(view.paintedCount(), 4);
    EXPECT_EQ(view.pixel(19, 49), 77);
}

TEST_F(PlayerTest, EmptyRectanglesPaintNothingButStillYieldPerRow)
{
    struct Case {
        unsigned w, h;
        int events;
    };
    for (Case c : {Case{0, 3, 3}, Case{5, 0, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        view = FakeView();
        RecordingBuilder b;
        b.header("desk", 640, 480).solid("", 1, 1, c.w, c.h, 0).solid("", 0, 0, 1, 1, 0);
        put(b);
        clickOpen();
        EXPECT_EQ(view.paintedCount(), 0);
        EXPECT_EQ(view.processCalls, c.events);
        EXPECT_TRUE(view.stepEnabled);
        restart();
    }
}

TEST_F(PlayerTest, CommandsClickedWhilePaintingNestSafely)
{
    RecordingBuilder b;
    b.header("desk", 640, 480).solid("", 0, 0, 3, 4, 60).solid("", 0, 0, 1, 1, 61);
    put(b);
    // Inside the first frame's painting: Open, Play with the box ticked,
    // Step and Play with it cleared.
    view.script[1] = [&] { player.open(); };
    view.script[2] = [&] { player.play(); };
    view.script[3] = [&] { player.step(); };
    view.script[4] = [&] {
        view.timing = false;
        player.play();
    };
    clickOpen();

    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_NE(view.messages[0].find("already open"), std::string::npos);
    EXPECT_EQ(view.messages[1], "playback stopped.");
    EXPECT_FALSE(view.timerOn);
    EXPECT_TRUE(view.callsStartingWith("setTimerInterval").empty());
    // The interrupted step painted its whole frame and nothing else.
    EXPECT_EQ(view.paintedCount(), 12);
    EXPECT_EQ(view.pixel(2, 48), 60);
    EXPECT_TRUE(view.stepEnabled);
    EXPECT_FALSE(player.isBusy());
}

TEST_F(PlayerTest, ClosingTheWindowWhilePaintingEndsEverything)
{
    RecordingBuilder b;
    b.header("desk", 640, 480).solid("", 0, 0, 5, 5, 90).solid("", 0, 0, 5, 5, 91);
    put(b);
    view.script[2] = [&] { player.unload(); };
    EXPECT_THROW(clickOpen(), ProgramEnded);
    EXPECT_FALSE(player.isOpen());
    EXPECT_EQ(view.calls.back(), "endProgram");
    EXPECT_EQ(view.processCalls, 2);
    EXPECT_EQ(view.paintedCount(), 10);
}
