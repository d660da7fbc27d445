#include "tests/PlayerFixture.h"

#include <cstdint>
#include <new>
#include <optional>

#include "player/WindowlessView.h"
#include "testing/Drive.h"

using namespace telmora;

TEST_F(PlayerTest, OpensTheSmallRecordingPaintsItAndReportsTheEnd)
{
    RecordingBuilder b;
    b.header("desk", 640, 480).record("0.25", 10, 20, 2, 1, {0x00, 0xFF});
    // The header takes 17 bytes (magic 8, name length 1, name 4, width and height 2 each) and the
    // record 20 (14 fixed, 4 of delay text, 2 pixels).
    ASSERT_EQ(b.size(), 37u);
    put(b);
    clickOpen();

    EXPECT_EQ(view.captionText, "TELMORA - [desk] 640x480");
    // At 15 twips per pixel, the width is 15*640+100 = 9700 and the height 15*480+1000+19+50 =
    // 8269.
    EXPECT_EQ(view.callsStartingWith("setWindow"),
              (std::vector<std::string>{"setWindowWidth 9700", "setWindowHeight 8269"}));
    // Row 20 of the recording lands on view row 65, below the 45 rows of the top strip.
    EXPECT_EQ(view.pixel(10, 65), 0x00);
    EXPECT_EQ(view.pixel(11, 65), 0xFF);
    EXPECT_EQ(view.paintedCount(), 2);
    // The file ends with its first record, so Open itself announces the end and closes the
    // recording.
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
    // The scale has to be set before Open, because Open sizes the window.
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
    // Each magic byte is altered in turn, so a comparison that stops early or ignores case would
    // let one through. K (0x4B) becomes k (0x6B); the others change in their lowest bit.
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
        // The message is the one call made, so caption, window size and Step stay untouched. The
        // refused file must not be kept open either, or the next case would be told that a
        // recording is already open.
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
    // The end is noticed right after the last record is painted; no further step is needed to find
    // it.
    clickStep();
    EXPECT_EQ(view.pixel(11, 46), 30);
    // Three records of 4 x 2 pixels lie side by side without overlapping, which makes 24.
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
    // With no record at all, Open itself meets the bad data, so the step loop below does not run
    // for this case.
    RecordingBuilder headerOnly;
    headerOnly.header("desk", 640, 480);
    // The two extra bytes keep the recording open after record 3, and the next step fails on them.
    RecordingBuilder trailing = threeRecords();
    trailing.text("RE");
    // The marker is compared with its case: "rec" is refused although a whole record follows it.
    RecordingBuilder badMarker;
    badMarker.header("desk", 640, 480).solid("", 0, 0, 2, 2, 1).text("rec").solid("", 0, 0, 2, 2, 1);

    for (auto& c : std::vector<Case>{{"ends after the header", headerOnly, 0},
                                     {"bytes after the last record", trailing, 24},
                                     {"lower-case marker", badMarker, 4}}) {
        SCOPED_TRACE(c.name);
        view = FakeView();
        put(c.recording);
        clickOpen();
        // Step is switched off when the recording closes, which ends this loop.
        while (view.stepEnabled)
            clickStep();
        EXPECT_EQ(view.messages, std::vector<std::string>{"BAD FRAMEBUFFER DATA!"});
        EXPECT_EQ(view.notices, std::vector<Notice>{Notice::BadData});
        EXPECT_EQ(view.paintedCount(), c.paintedBeforeTheBadRecord);
        expectIdle();
        // Opening a second file shows that the failed one was let go. The second then stays open
        // with records to go, so restart() is needed before the next case.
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
    // The name comes before the width in the file, so the caption already shows it when 0x8000 =
    // 32768 is refused. The size is not appended and the window keeps its dimensions.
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
        // Without delay text, x starts 5 bytes into the record and each field takes two bytes, low
        // byte first, so the high bytes sit at 6, 8, 10 and 12. Setting one to 0x80 turns a width
        // of 2 into 0x8002 = 32770.
        b.bytes()[first + 5 + 2 * field + 1] = 0x80;  // high byte of x, y, w or h
        put(b);
        clickOpen();
        clickStep();
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_NE(view.messages[0].find("Overflow"), std::string::npos);
        // These 4 pixels are record 1's; the second record is refused before one of its pixels is
        // painted.
        EXPECT_EQ(view.paintedCount(), 4);
        expectIdle();
    }
}

TEST_F(PlayerTest, OpenWhileARecordingIsOpenIsRefusedAndPlaybackGoesOn)
{
    RecordingBuilder b = threeRecords();
    put(b);
    clickOpen();
    // The second Open has to leave the first recording at its place: the step below paints record
    // 2, not record 1 over again.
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
    // The text must hold both the path and the system's reason. The caption is unchanged because
    // the failure comes before a name could be read.
    EXPECT_NE(view.messages[0].find(view.path), std::string::npos);
    EXPECT_NE(view.messages[0].find("No such file"), std::string::npos);
    EXPECT_EQ(view.captionText, "TELMORA");
    expectIdle();
}

TEST_F(PlayerTest, ACutRecordIsPaintedAsFarAsItGoes)
{
    RecordingBuilder b;
    // Six pixels are declared and four are held, so row 0 gets 1, 2, 3 and row 1 just its first
    // pixel. A cut inside the pixels counts as the end of the file, not as bad data.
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
    // The rectangle declares 32767 x 32767 pixels, over a billion bytes, while the file holds 40.
    // The buffer has to follow what is held and shown, not what is declared; the limit below is 8
    // MiB.
    b.header("desk", 640, 480).record("", 5, 0, 32767, 32767, std::vector<std::uint8_t>(40, 200));
    ASSERT_LT(b.size(), 80u);
    put(b);
    clickOpen();
    EXPECT_LT(player.lastRead().capacity(), std::size_t{8} << 20);
    EXPECT_EQ(view.paintedCount(), 40);
    // The 40th pixel sits at column 5 + 39 = 44 of the first row.
    EXPECT_EQ(view.pixel(44, 45), 200);
    EXPECT_EQ(view.processCalls, 32767);  // one per row, even with nothing left to paint
    EXPECT_EQ(view.messages, std::vector<std::string>{"end of file!"});
}

TEST_F(PlayerTest, PixelsOutsideTheDrawingAreaAreDropped)
{
    view = FakeView(20, 50);
    RecordingBuilder b;
    // The record covers columns 18 to 21 and view rows 48 to 51, on a view 20 wide and 50 high.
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
    // Event passes follow the height alone: no columns and 3 rows still give 3 passes, while 5
    // columns and no rows give none.
    for (Case c : {Case{0, 3, 3}, Case{5, 0, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        view = FakeView();
        RecordingBuilder b;
        // The second record keeps the file from ending here, so Step stays enabled and the
        // recording stays open until restart().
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

    // Two of the four commands speak: Open is refused and continuous Play says it stopped. Timed
    // Play and Step return silently, without starting the timer or reading ahead.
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
    // Unload runs after the second of five rows, and its exception unwinds through the painting
    // and out of Open. Two rows of 5 pixels make the 10 counted below.
    view.script[2] = [&] { player.unload(); };
    EXPECT_THROW(clickOpen(), ProgramEnded);
    EXPECT_FALSE(player.isOpen());
    EXPECT_EQ(view.calls.back(), "endProgram");
    EXPECT_EQ(view.processCalls, 2);
    EXPECT_EQ(view.paintedCount(), 10);
}

namespace {

// A record's pixels: no two neighbours alike, so that a pixel painted from
// the wrong place shows.
std::vector<std::uint8_t> patterned(unsigned w, unsigned h, unsigned seed = 0)
{
    // w is widened first, so the product is computed in size_t and not in unsigned.
    std::vector<std::uint8_t> pixels(std::size_t{w} * h);
    // A step right adds 7 and a step down 31, modulo 256, and the seed shifts the whole pattern to
    // set one record apart from another. With seed 0, column 2 of row 1 holds 14 + 31 + 1 = 46.
    for (unsigned r = 0; r < h; ++r)
        for (unsigned c = 0; c < w; ++c)
            pixels[std::size_t{r} * w + c] = static_cast<std::uint8_t>(c * 7 + r * 31 + seed + 1);
    return pixels;
}

// The rectangle is in recording coordinates, without the top strip, and the pixels run row by row.
struct Placed {
    unsigned x, y, w, h;
    std::vector<std::uint8_t> pixels;
};

// What setPixel for every pixel of every record, one after the other, leaves
// in a view of the given size: the drawing area's own clipping, and nothing
// else. `present` is how many of the last record's pixels the file holds.
std::vector<int> paintedPixelByPixel(int width, int height, const std::vector<Placed>& records,
                                     std::size_t present = SIZE_MAX)
{
    std::vector<int> image(static_cast<std::size_t>(width) * height, FakeView::unpainted);
    // Records are laid down in file order, so a later one covers an earlier one where they
    // overlap.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Placed& p = records[i];
        // The minimum also turns the default SIZE_MAX into the record's full pixel count.
        const std::size_t held = i + 1 == records.size() ? std::min(present, p.pixels.size()) : p.pixels.size();
        // In a record 20 wide at (40, 5), k = 21 falls on x = 41 and y = 6 + 45 = 51. A width of
        // zero has to come with no pixels, or k % p.w would divide by zero.
        for (std::size_t k = 0; k < held; ++k) {
            const long long x = p.x + static_cast<long long>(k % p.w);
            const long long y = p.y + static_cast<long long>(k / p.w) + topStripHeight;
            // The lower bounds need no test, since both coordinates are built from unsigned
            // values.
            if (x < width && y < height)
                image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = p.pixels[k];
        }
    }
    return image;
}

// The first pixel where the view differs from what is expected, or "".
std::string firstDifference(const FakeView& view, int width, int height, const std::vector<int>& expected)
{
    // The result is text, so a failed comparison with "" names one pixel and its two values
    // instead of dumping two images.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (view.pixel(x, y) != expected[static_cast<std::size_t>(y) * width + x])
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(view.pixel(x, y)) + ", not " +
                       std::to_string(expected[static_cast<std::size_t>(y) * width + x]);
    return "";
}

// Every way of playing, the window's and the one with no window.
struct Way {
    const char* name;
    Mode mode;
    Player::PixelReads reads;
};
// The checks on event passes and file position apply to the first way, where a pass follows each
// row and the script can be keyed to it.
const Way everyWay[] = {{"steps", Mode::Step, Player::PixelReads::WithRecord},
                        {"continuous", Mode::Continuous, Player::PixelReads::WithRecord},
                        {"timed", Mode::Timed, Player::PixelReads::WithRecord},
                        {"steps, row by row", Mode::Step, Player::PixelReads::RowByRow},
                        {"timed, row by row", Mode::Timed, Player::PixelReads::RowByRow}};

}  // namespace

// Only the part of a record on the drawing area is read, the rest skipped;
// the view shows what painting every pixel would, and the record after it is
// found where it begins.
TEST_F(PlayerTest, RecordsPartlyOutsideTheDrawingAreaPaintAsEveryPixelWould)
{
    constexpr int width = 48, height = topStripHeight + 40;
    // Wider than the area by more than Player::skipBytes: rows are read
    // apart, the rest of each skipped.
    constexpr unsigned wide = 20000;
    static_assert(wide - width >= Player::skipBytes);
    struct Case {
        const char* name;
        unsigned x, y, w, h;
    };
    const Case cases[] = {
        {"inside", 2, 3, 20, 10},
        {"over the right edge", 40, 5, 20, 8},
        {"far over the right edge", 30, 0, wide, 6},
        {"over the bottom edge", 5, 30, 10, 20},
        {"over the corner, far right", 44, 36, wide, 9},
        {"right of the area", 60, 0, 30, 4},
        {"below the area", 0, 50, 30, 4},
        {"the area exactly", 0, 0, width, 40},
        {"as wide as a record goes", 1, 1, 32767, 3},
    };
    for (const Case& c : cases)
        for (const Way& way : everyWay) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << way.name);
            FakeView v(width, height);
            // Each run has its own view and player, so nothing carries over from one way to the
            // next.
            Player p(v, way.reads);
            // The middle record is the one under test. The last fills columns 46 and 47 of row 39,
            // the area's bottom right corner, and comes out right only if reading resumes exactly
            // where the middle one ends.
            const std::vector<Placed> records = {{3, 2, 4, 2, patterned(4, 2, 99)},
                                                 {c.x, c.y, c.w, c.h, patterned(c.w, c.h)},
                                                 {46, 39, 2, 1, {250, 251}}};
            RecordingBuilder b;
            b.header("desk", 64, 48);
            for (const Placed& r : records)
                b.record("0.1", r.x, r.y, r.w, r.h, r.pixels);
            v.path = dir.file("outside.qzt");
            b.writeTo(v.path);
            // At the record's last row every byte of it has been passed.
            std::uint64_t passedAtLastRow = 0;
            // The last record takes its fixed bytes, 3 for the delay text "0.1" and 2 pixels;
            // taking them off the file size leaves the end of the middle record.
            const std::uint64_t recordEnd = b.size() - (recordOverhead + 3 + 2);
            // The first record's rows use two passes, so pass 2 + c.h follows the middle record's
            // last row. The script has to be in place before the drive starts.
            if (way.mode == Mode::Step && way.reads == Player::PixelReads::WithRecord)
                v.script[static_cast<int>(2 + c.h)] = [&] { passedAtLastRow = p.position(); };
            ASSERT_TRUE(driveToEnd(p, v, way.mode, 10));
            EXPECT_EQ(firstDifference(v, width, height, paintedPixelByPixel(width, height, records)), "");
            // Continuous play adds a stop message after this one, so the list as a whole differs
            // between the ways.
            EXPECT_EQ(v.messages.front(), "end of file!");
            if (way.mode == Mode::Step && way.reads == Player::PixelReads::WithRecord) {
                // Events after every row, also those that paint nothing.
                EXPECT_EQ(v.processCalls, static_cast<int>(2 + c.h + 1));
                EXPECT_EQ(passedAtLastRow, recordEnd);
            }
            EXPECT_TRUE(isIdle(p, v));
            // A timed record waits with no more than its part on the area.
            EXPECT_LE(p.lastRead().capacity(), std::max<std::size_t>(width * 40, Player::rowReadBytes));
        }
}

// Wherever the file ends inside a record, the record is painted as far as
// the file holds it, and its end is seen at once, also where the end falls
// in a part that is skipped rather than read.
TEST_F(PlayerTest, ARecordCutShortIsPaintedAsFarAsTheFileHoldsItWhereverItIsCut)
{
    constexpr int width = 40, height = topStripHeight + 40;
    constexpr unsigned w = 20000, h = 50;  // 40 x 40 on the area, the rest skipped
    const std::vector<Placed> records = {{10, 10, 3, 2, patterned(3, 2, 50)},
                                         {0, 0, w, h, patterned(w, h)}};
    RecordingBuilder whole;
    whole.header("desk", 64, 48);
    for (const Placed& r : records)
        whole.record("0.1", r.x, r.y, r.w, r.h, r.pixels);
    // The second record's pixels are the last w * h = 1000000 bytes of the file, so this is where
    // they start.
    const std::size_t pixelsAt = whole.size() - std::size_t{w} * h;
    struct Cut {
        const char* where;
        std::size_t at;  // bytes of the second record's pixels the file holds
    };
    // A row is 20000 bytes, of which the first 40 are drawn: 20000 * 7 + 17 leaves seven full rows
    // and 17 drawn pixels of the eighth.
    const Cut cuts[] = {
        {"right after its header", 0},
        {"after its first pixel", 1},
        {"inside the first row's drawn part", 39},
        {"at the end of the first row's drawn part", 40},
        {"inside the first row's skipped part", 5000},
        {"at the end of the first row", w},
        {"inside a later row's drawn part", std::size_t{w} * 7 + 17},
        {"inside the last drawn row", std::size_t{w} * 39 + 39},
        {"at the first row below the area", std::size_t{w} * 40},
        {"inside the rows below the area", std::size_t{w} * 45 + 3},
        {"one byte short of its end", std::size_t{w} * h - 1},
    };
    for (const Cut& cut : cuts)
        for (const Way& way : everyWay) {
            SCOPED_TRACE(testing::Message() << "cut " << cut.where << ", " << way.name);
            FakeView v(width, height);
            Player p(v, way.reads);
            RecordingBuilder b;
            b.bytes().assign(whole.bytes().begin(), whole.bytes().begin() + static_cast<std::ptrdiff_t>(pixelsAt + cut.at));
            v.path = dir.file("cut.qzt");
            b.writeTo(v.path);
            // By its last row, the player has found where the file ends.
            std::uint64_t passedAtLastRow = 0;
            // Pass 2 + 50 = 52 follows the record's last row, even when the file ended many rows
            // earlier.
            if (way.mode == Mode::Step && way.reads == Player::PixelReads::WithRecord)
                v.script[static_cast<int>(2 + h)] = [&] { passedAtLastRow = p.position(); };
            ASSERT_TRUE(driveToEnd(p, v, way.mode, 10));
            EXPECT_EQ(firstDifference(v, width, height, paintedPixelByPixel(width, height, records, cut.at)), "");
            // Wherever the cut falls in the pixels, the ordinary end message is expected, not the
            // one for bad data.
            const std::vector<std::string> said =
                way.mode == Mode::Continuous ? std::vector<std::string>{"end of file!", "playback stopped."}
                                             : std::vector<std::string>{"end of file!"};
            EXPECT_EQ(v.messages, said);
            if (way.mode == Mode::Step && way.reads == Player::PixelReads::WithRecord) {
                // Rows the file no longer holds still get their event pass, and no third record
                // adds more.
                EXPECT_EQ(v.processCalls, static_cast<int>(2 + h));
                EXPECT_EQ(passedAtLastRow, b.size());
            }
            EXPECT_TRUE(isIdle(p, v));
        }
}

namespace telmora {

// A view whose memory for the picture runs out once the first record is
// painted.
class FailingView : public FakeView {
public:
    void setPixel(int x, int y, std::uint8_t gray) override
    {
        if (full)
            throw std::bad_alloc();
        FakeView::setPixel(x, y, gray);
    }
    bool full = false;
};

TEST(TimerTickTest, APaintThatFailsInTheTickStopsPlaybackAsAFailedStepDoes)
{
    for (Player::PixelReads reads : {Player::PixelReads::WithRecord, Player::PixelReads::RowByRow}) {
        SCOPED_TRACE(reads == Player::PixelReads::WithRecord ? "with record" : "row by row");
        TempDir dir;
        FailingView view;
        view.path = dir.file("r.qzt");
        threeRecords().writeTo(view.path);
        Player player(view, reads);
        runEvent(view, [&] { player.open(); });
        runEvent(view, [&] { player.play(); });
        ASSERT_TRUE(view.timerOn);
        view.full = true;
        EXPECT_FALSE(runEvent(view, [&] { player.timerTick(); }));
        EXPECT_EQ(view.notices.back(), Notice::Error);
        EXPECT_FALSE(player.isOpen());
        EXPECT_FALSE(player.isBusy());
        EXPECT_FALSE(view.timerOn);
        EXPECT_FALSE(view.stepEnabled);
        // Nothing is left stuck: the recording opens and steps again.
        view.full = false;
        runEvent(view, [&] { player.open(); });
        runEvent(view, [&] { player.step(); });
        EXPECT_EQ(player.status().record, 2u);
    }
}

}  // namespace telmora

// Every memory view clips a painted row through this one rule: the strip
// above the screen and whatever lies left, right or below it are dropped.
TEST(FlatScreenTest, KeepsWhatFallsOnTheScreenAndTheRectangleItPainted)
{
    constexpr int width = 4, height = 3;
    const std::uint8_t grays[] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        int x, y;
        std::size_t count;
        std::optional<ScreenSpan> span;
    };
    const Case cases[] = {
        {"in the strip", 0, topStripHeight - 1, 2, std::nullopt},
        {"below the screen", 0, topStripHeight + height, 2, std::nullopt},
        {"right of the screen", width, topStripHeight, 2, std::nullopt},
        {"wholly left of it", -3, topStripHeight, 3, std::nullopt},
        {"across the left edge", -2, topStripHeight, 4, ScreenSpan{0, 0, 2, 2}},
        {"across the right edge", 2, topStripHeight + 1, 5, ScreenSpan{1, 2, 0, 2}},
        {"across both", -1, topStripHeight + 2, 6, ScreenSpan{2, 0, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ScreenSpan> span = onScreen(c.x, c.y, c.count, width, height);
        ASSERT_EQ(span.has_value(), c.span.has_value());
        if (!span)
            continue;
        EXPECT_EQ(span->row, c.span->row);
        EXPECT_EQ(span->column, c.span->column);
        EXPECT_EQ(span->skip, c.span->skip);
        EXPECT_EQ(span->count, c.span->count);

        FlatScreen screen;
        screen.resize(width, height);
        screen.paintRow(c.x, c.y, grays, c.count);
        for (int x = 0; x < width; ++x) {
            const bool painted = x >= span->column && x < span->column + static_cast<int>(span->count);
            EXPECT_EQ(screen.data()[span->row * width + x],
                      painted ? grays[span->skip + static_cast<std::size_t>(x - span->column)] : 0)
                << "column " << x;
        }
        const Rectangle r = screen.takePainted();
        EXPECT_EQ(r.x, span->column);
        EXPECT_EQ(r.y, span->row);
        EXPECT_EQ(r.w, static_cast<int>(span->count));
        EXPECT_EQ(r.h, 1);
        EXPECT_EQ(screen.takePainted().w, 0) << "taken once";
    }

    // The rectangle holds every row painted, and a screen never painted
    // reports none until the whole of it counts.
    FlatScreen screen;
    screen.resize(width, height);
    EXPECT_EQ(screen.painted().w, 0);
    screen.paintRow(1, topStripHeight, grays, 1);
    screen.paintRow(3, topStripHeight + 2, grays, 1);
    const Rectangle both = screen.painted();
    EXPECT_EQ(both.x, 1);
    EXPECT_EQ(both.y, 0);
    EXPECT_EQ(both.w, 3);
    EXPECT_EQ(both.h, 3);
    screen.resize(width, height);
    EXPECT_EQ(screen.painted().w, 0);
    screen.paintedAll();
    const Rectangle all = screen.takePainted();
    EXPECT_EQ(all.w * all.h, width * height);
}
