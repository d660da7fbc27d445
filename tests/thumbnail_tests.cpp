#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "player/Player.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/Y4m.h"
#include "thumbnail/Thumbnail.h"

using namespace telmora;

namespace {

// Input sides and the limit for the longer one, then the sides expected back.
struct FitCase {
    int width, height, longest;
    int fitWidth, fitHeight;
};

TEST(ThumbnailTest, FitsTheLongerSideKeepsTheAspectAndNeverEnlarges)
{
    // The shorter side is scaled by the same ratio as the longer: 301 x 200 in 300 gives 200 * 300
    // / 301 = 199.3, so 199. A side that would shrink to nothing stays at 1, as 1 x 5000 in 256
    // does (0.05 of a pixel), and an empty screen also gives 1 x 1.
    const FitCase cases[] = {
        {640, 480, 256, 256, 192},   {480, 640, 256, 192, 256}, {64, 48, 256, 64, 48},
        {300, 200, 300, 300, 200},   {301, 200, 300, 300, 199}, {1, 5000, 256, 1, 256},
        {5000, 1, 256, 256, 1},      {32767, 32767, 128, 128, 128}, {100, 33, 10, 10, 3},
        {0, 0, 256, 1, 1},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(c.longest));
        int w = 0, h = 0;
        fittedSize(c.width, c.height, c.longest, w, h);
        EXPECT_EQ(w, c.fitWidth);
        EXPECT_EQ(h, c.fitHeight);
    }
}

// The screen and the expected picture are stored row by row, one byte per pixel. The screen must
// hold width * height bytes, because areaAverage receives it as a bare pointer without a length.
struct AverageCase {
    const char* name;
    int width, height;
    std::vector<std::uint8_t> screen;
    Rectangle painted;
    int fitWidth, fitHeight;
    std::vector<std::uint8_t> expected;
};

TEST(ThumbnailTest, EachPixelIsTheMeanOfTheScreenUnderIt)
{
    // Going from 7 x 5 to 3 x 2, a picture pixel covers 7/3 by 5/2 screen pixels, so the edge
    // pixels count in part. Those shares must add up to the whole area, or a flat 77 would drift
    // to a neighbouring gray.
    const AverageCase cases[] = {
        {"two by two blocks", 4, 2, {10, 20, 30, 40, 50, 60, 70, 80}, {0, 0, 4, 2}, 2, 1, {35, 55}},
        // The middle pixel is split between both: (90 / 2) / 1.5 and (90 / 2 + 180) / 1.5.
        {"a pixel split in halves", 3, 1, {0, 90, 180}, {0, 0, 3, 1}, 2, 1, {30, 150}},
        {"halves round up", 2, 1, {0, 1}, {0, 0, 2, 1}, 1, 1, {1}},
        {"an odd ratio keeps a flat screen flat", 7, 5, std::vector<std::uint8_t>(35, 77),
         {0, 0, 7, 5}, 3, 2, {77, 77, 77, 77, 77, 77}},
        {"the same size is a copy", 3, 2, {1, 2, 3, 4, 5, 6}, {0, 0, 3, 2}, 3, 2, {1, 2, 3, 4, 5, 6}},
        // Outside what was painted the screen is black, whatever the memory holds.
        {"only what was painted counts", 4, 4, std::vector<std::uint8_t>(16, 100), {0, 0, 2, 2},
         2, 2, {100, 0, 0, 0}},
        {"nothing painted is black", 4, 4, std::vector<std::uint8_t>(16, 100), {0, 0, 0, 0}, 2, 2,
         {0, 0, 0, 0}},
    };
    for (const AverageCase& c : cases) {
        SCOPED_TRACE(c.name);
        GrayPicture picture =
            areaAverage(c.screen.data(), c.width, c.height, c.painted, c.fitWidth, c.fitHeight);
        EXPECT_EQ(picture.width, c.fitWidth);
        EXPECT_EQ(picture.height, c.fitHeight);
        EXPECT_EQ(picture.pixels, c.expected);
    }
}

// A 16 x 8 screen, then ten records that each cover it with one gray:
// 10, 20, ... 100.
constexpr int flatWidth = 16, flatHeight = 8, flatRecords = 10;

// Each record covers the previous one entirely, so the gray divided by ten is the number of the
// last record painted.
RecordingBuilder flatRecording()
{
    RecordingBuilder b;
    b.header("flat", flatWidth, flatHeight);
    for (int k = 1; k <= flatRecords; ++k)
        b.solid("0.5", 0, 0, flatWidth, flatHeight, static_cast<std::uint8_t>(10 * k));
    return b;
}

// Bytes of the file up to and including the end of record k.
std::uint64_t flatEndOf(int k)
{
    // The 4 is the length of the name "flat".
    const std::uint64_t header = headerOverhead + 4;
    // The 3 is the length of the delay text "0.5"; one byte for each of the 128 pixels follows.
    // Changing either text in flatRecording means changing these numbers too.
    const std::uint64_t record = recordOverhead + 3 + flatWidth * flatHeight;
    return header + k * record;
}

bool flat(const GrayPicture& picture, std::uint8_t gray)
{
    for (std::uint8_t v : picture.pixels)
        if (v != gray)
            return false;
    // An empty picture passes the loop without a mismatch, so it is rejected here; otherwise a
    // thumbnail without pixels would count as flat in whatever gray was asked for.
    return !picture.pixels.empty();
}

TEST(ThumbnailTest, ShowsTheScreenAThirdOfTheWayThroughWhatFollowsTheFirstRecord)
{
    TempDir dir;
    const std::string path = dir.file("flat.qzt");
    flatRecording().writeTo(path);
    // Nine records follow the first: painting stops once three of them are
    // read, after record 4.
    Thumbnail thumbnail = makeThumbnail(path, 256);
    ASSERT_EQ(thumbnail.status, cli::Done) << thumbnail.message;
    EXPECT_EQ(thumbnail.picture.width, flatWidth);
    EXPECT_EQ(thumbnail.picture.height, flatHeight);
    EXPECT_TRUE(flat(thumbnail.picture, 40));
}

// The expected rows follow from two separate counts, the bytes read of the file and the bytes of
// rows painted. One byte past the end of record 1 lets record 2 begin. Record 1 has already
// painted 128 bytes of rows, and two more rows make 160, still under the budget; the third makes
// 176, which reaches it. With the budget one byte short of the end of record 3, its last row still
// starts below the limit, so all eight rows turn 30.
TEST(ThumbnailTest, ABudgetOfBytesEndsThePaintingFirst)
{
    TempDir dir;
    const std::string path = dir.file("flat.qzt");
    flatRecording().writeTo(path);
    struct Case {
        std::uint64_t budget;
        std::vector<std::uint8_t> rows;  // the gray of each row
    };
    using Rows = std::vector<std::uint8_t>;
    // The records are painted while less than the budget is read, the first
    // whatever the budget; rows are painted while fewer bytes of rows than
    // the budget are, which stops record 2 after three rows of 16 here.
    const Case cases[] = {
        {flatEndOf(1), Rows(8, 10)},
        {flatEndOf(1) + 1, {20, 20, 20, 10, 10, 10, 10, 10}},
        {flatEndOf(2), Rows(8, 20)},
        {flatEndOf(3) - 1, Rows(8, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        Thumbnail thumbnail = makeThumbnail(path, 256, c.budget);
        ASSERT_EQ(thumbnail.status, cli::Done) << thumbnail.message;
        Rows rows;
        // One pixel stands for its row. The index relies on the picture being as wide as the
        // screen, which holds because 16 x 8 is not enlarged to 256.
        for (int y = 0; y < flatHeight; ++y)
            rows.push_back(thumbnail.picture.pixels[static_cast<std::size_t>(y * flatWidth)]);
        EXPECT_EQ(rows, c.rows);
    }
}

// Bytes this process has read through the system so far, or -1 where the
// system does not count them.
long long bytesReadByThisProcess()
{
    // Linux lists its counters here as pairs of a name and a number. The rchar count covers bytes
    // returned by read calls even when they come from the page cache, so it does not depend on
    // what the disk did. Without the file the loop ends at once and -1 is returned.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

TEST(ThumbnailTest, ARecordLargerThanTheBudgetIsReadAndPaintedOnlyAsFarAsTheBudget)
{
    // A 4096 x 4096 screen whose one record is 16 MiB: its first 512 rows
    // are gray 200 and the rest a hole of the file, black.
    constexpr int side = 4096;
    constexpr std::uint64_t budget = std::uint64_t{1} << 20;
    TempDir dir;
    const std::string path = dir.file("large.qzt");
    RecordingBuilder b;
    b.header("large", side, side).record("", 0, 0, side, side,
                                         std::vector<std::uint8_t>(side * 512, 200));
    b.writeTo(path);
    // The builder wrote pixels for only 512 rows; extending the file supplies the other 3584 as
    // zero bytes, completing the record without building 16 MiB in memory.
    std::filesystem::resize_file(pathFromUtf8(path), b.size() + std::uint64_t{side} * (side - 512));

    // The counter is for the whole process, so nothing else that reads may be put between the two
    // calls; the difference has to be the cost of makeThumbnail alone.
    const long long before = bytesReadByThisProcess();
    Thumbnail thumbnail = makeThumbnail(path, 256, budget);
    const long long after = bytesReadByThisProcess();
    ASSERT_EQ(thumbnail.status, cli::Done) << thumbnail.message;
    if (before >= 0) {
        // The budget, one read of rows past it and the header's buffer.
        EXPECT_LE(after - before, static_cast<long long>(budget + 2 * Player::rowReadBytes + 65536));
    }
    // 1 MiB paints 256 rows, which the 256-pixel picture shrinks to 16.
    ASSERT_EQ(thumbnail.picture.width, 256);
    ASSERT_EQ(thumbnail.picture.height, 256);
    auto at = [&](int x, int y) { return thumbnail.picture.pixels[std::size_t(y) * 256 + std::size_t(x)]; };
    EXPECT_EQ(at(0, 0), 200);
    EXPECT_EQ(at(255, 15), 200);
    // The file holds gray 200 down to screen row 511, which would reach picture row 31. Black
    // already at row 16 therefore shows that painting stopped at the budget and not where the gray
    // data ends.
    EXPECT_EQ(at(0, 16), 0);
    EXPECT_EQ(at(255, 255), 0);
}

TEST(ThumbnailTest, ARecordingThatGoesBadFurtherOnIsShownAsFarAsItPlays)
{
    TempDir dir;
    const std::string path = dir.file("bad.qzt");
    RecordingBuilder b;
    // The stray text stands where a third record's start, or the second's, is expected. The gray
    // 90 behind it must not appear, and the failure must not turn the status into an error since
    // one record was painted.
    b.header("bad", 8, 4).solid("", 0, 0, 8, 4, 50).text("XYZ, no record").solid("", 0, 0, 8, 4, 90);
    b.writeTo(path);
    Thumbnail thumbnail = makeThumbnail(path, 256);
    ASSERT_EQ(thumbnail.status, cli::Done) << thumbnail.message;
    EXPECT_TRUE(flat(thumbnail.picture, 50));
}

TEST(ThumbnailTest, NothingToShowIsToldAndGivesNoPicture)
{
    TempDir dir;
    const std::string notARecording = " is not a recording: it does not start with \"KASPUL01\".";
    // The cases go from no bytes at all to a valid recording that paints outside its 8 x 4 screen,
    // at 20, 20, and one whose screen has no width. Each ends with its own reason, appended to the
    // quoted path.
    const NamedBytes cases[] = {
        {"empty.qzt", {}, notARecording},
        {"notes.qzt", RecordingBuilder().text("some notes\n").bytes(), notARecording},
        {"header.qzt", RecordingBuilder().header("h", 8, 4).bytes(),
         " paints nothing on its recorded screen before \"BAD FRAMEBUFFER DATA!\"."},
        {"nowhere.qzt", RecordingBuilder().header("h", 8, 4).solid("", 20, 20, 2, 2, 9).bytes(),
         " paints nothing on its recorded screen before \"end of file!\"."},
        {"flat.qzt", RecordingBuilder().header("h", 0, 4).solid("", 0, 0, 2, 2, 9).bytes(),
         " records a screen of 0 x 4 pixels; a thumbnail needs one pixel at least each way."},
    };
    for (const NamedBytes& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.writeIn(dir, c.name);
        Thumbnail thumbnail = makeThumbnail(path, 256);
        EXPECT_EQ(thumbnail.status, cli::NothingDone);
        EXPECT_EQ(thumbnail.message, "\"" + path + "\"" + c.said);
        EXPECT_TRUE(thumbnail.picture.pixels.empty());
    }
    // The empty name gives the path of the directory itself, which exists but cannot be read as a
    // recording. Only the start of the message is compared, since the rest is the reason for the
    // failure.
    for (const std::string& path : {dir.file("missing.qzt"), dir.file("")}) {
        SCOPED_TRACE(path);
        Thumbnail thumbnail = makeThumbnail(path, 256);
        EXPECT_EQ(thumbnail.status, cli::NothingDone);
        EXPECT_EQ(thumbnail.message.rfind("Cannot open \"" + path + "\": ", 0), 0u) << thumbnail.message;
    }
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder)))
        names.push_back(utf8FromPath(entry.path().filename()));
    // A directory is iterated in no particular order, so the names are sorted to compare equal
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ThumbnailTest, WritesThePictureAsAPngAndNothingElse)
{
    // Separate directories for input and output let a stray file beside either one show up in the
    // listings.
    TempDir input, output;
    const std::string path = input.file("flat.qzt");
    flatRecording().writeTo(path);
    const std::string out = output.file("thumb.png");
    std::string message;
    ASSERT_EQ(writeThumbnail(path, 8, out, message), cli::Done) << message;
    EXPECT_EQ(namesIn(output.file("")), std::vector<std::string>{"thumb.png"});
    EXPECT_EQ(namesIn(input.file("")), std::vector<std::string>{"flat.qzt"});

    std::vector<std::uint8_t> bytes = fileBytes(out);
    int width = 0, height = 0, channels = 0;
    stbi_uc* gray = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &channels, 1);
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 4);
    // The last argument of the load asks for one channel whatever the file has, while this value
    // reports the file's own count. It is what proves the PNG was stored as gray.
    EXPECT_EQ(channels, 1);
    std::vector<std::uint8_t> pixels(gray, gray + width * height);
    stbi_image_free(gray);
    // A longest side of 8 halves 16 x 8 to 8 x 4, hence 32 pixels, in the gray 40 of record 4.
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(32, 40));
}

TEST(ThumbnailTest, AFailureLeavesTheOutputAsItWas)
{
    TempDir dir;
    const std::string notes = dir.file("notes.qzt");
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before anything reads it.
    std::ofstream(pathFromUtf8(notes)) << "some notes\n";
    const std::string recording = dir.file("flat.qzt");
    flatRecording().writeTo(recording);
    const std::string out = dir.file("old.png");
    std::ofstream(pathFromUtf8(out)) << "an older picture";
    struct Case {
        std::string input, out;
        int status;
    };
    // The three failures are an input that is no recording, an output that is the input itself,
    // and an output in a folder that does not exist. They share one directory, so damage done by
    // one case would also show in the next.
    for (const Case& c : {Case{notes, out, cli::NothingDone}, Case{recording, recording, cli::NothingDone},
                          Case{recording, dir.file("no folder/thumb.png"), cli::NothingDone}}) {
        SCOPED_TRACE(c.input + " to " + c.out);
        std::string message;
        EXPECT_EQ(writeThumbnail(c.input, 256, c.out, message), c.status);
        EXPECT_FALSE(message.empty());
        // The exact list also catches a partly written or temporary file left behind.
        EXPECT_EQ(namesIn(dir.file("")), (std::vector<std::string>{"flat.qzt", "notes.qzt", "old.png"}));
        std::vector<std::uint8_t> old = fileBytes(out);
        EXPECT_EQ(std::string(old.begin(), old.end()), "an older picture");
    }
    // Building the recording again yields the same bytes, so this shows that naming it as its own
    // output did not alter it.
    EXPECT_EQ(fileBytes(recording), flatRecording().bytes());
}

TEST(ThumbnailTest, APictureThatWouldPassTheMemoryBudgetIsRefusedNamingTheLargestSizeThatFits)
{
    TempDir dir;
    RecordingBuilder b;
    b.header("wide", 8000, 6000).solid("", 0, 0, 8, 6, 200);
    const std::string path = dir.file("wide.qzt"), out = dir.file("thumb.png");
    b.writeTo(path);
    // The whole screen as the picture is 48 MB.
    const std::uint64_t budget = 20'000'000;
    std::string message;
    ASSERT_EQ(writeThumbnail(path, 8000, out, message, thumbnailReadBudget, budget), cli::NothingDone);
    EXPECT_FALSE(std::filesystem::exists(out));
    const std::string::size_type at = message.find("--size ");
    ASSERT_NE(at, std::string::npos) << message;
    const int fits = std::atoi(message.c_str() + at + 7);
    ASSERT_GT(fits, 0) << message;
    ASSERT_LT(fits, 8000) << message;
    EXPECT_EQ(writeThumbnail(path, fits + 1, out, message, thumbnailReadBudget, budget), cli::NothingDone);
    EXPECT_EQ(writeThumbnail(path, fits, out, message, thumbnailReadBudget, budget), cli::Done) << message;
    EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
