/*
 * Builds small recordings byte by byte, exports them as Y4M streams and PNG pictures, and compares
 * what lands on disk with the screen playerScreen paints for the same records. A recording goes
 * from RecordingBuilder into a fresh temporary directory, then through an export call, and comes
 * back through parseStream or pngPixels as plain gray bytes. Status 0 stands for a complete
 * export, 1 for trouble in the recording itself, even when usable output was written, and 2 for a
 * request that is refused. The last two tests leave recordings aside and drive the PNG writer and
 * the progress line directly.
 */
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "export/Export.h"
#include "output/Png.h"
#include "export/Progress.h"
#include "testing/PlayerScreen.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/Y4m.h"

using namespace telmora;

namespace {

// The gray pixels of a PNG, or nothing when it is no grayscale PNG.
std::vector<std::uint8_t> pngPixels(const std::string& path)
{
    std::vector<std::uint8_t> bytes = fileBytes(path);
    int width = 0, height = 0, channels = 0;
    // The channel count is checked before decoding, because the load below asks for one channel
    // and stb would turn a colour picture into gray, hiding a wrong format. The test for emptiness
    // comes first, so stb is not handed an empty buffer.
    if (bytes.empty() || !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                                                &width, &height, &channels) ||
        channels != 1)
        return {};
    stbi_uc* gray = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &channels, 1);
    if (!gray)
        return {};
    // The pixels are copied out because stb allocated the buffer and the caller has to free it.
    // The product is taken in size_t, so a large picture cannot overflow int.
    std::vector<std::uint8_t> pixels(gray, gray + std::size_t(width) * std::size_t(height));
    stbi_image_free(gray);
    return pixels;
}

// Test pixels rising by 7 and wrapping at 256: ramp(36, 100) starts 100, 107 and reaches 5 at
// index 23, as 261 - 256. Since 7 is odd, 256 neighbours in a row all differ, so a shifted or
// swapped pixel shows up.
std::vector<std::uint8_t> ramp(std::size_t n, int from)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(from + 7 * i);
    return v;
}

struct Recording {
    const char* name;
    int width, height;
    // Appends the records to a builder that already holds the header; the test writes that itself
    // from width and height.
    std::function<void(RecordingBuilder&)> records;
    // Must equal the number of records appended, empty ones included: the test works out the last
    // record and the length of the stream from it.
    int count;
};

const std::vector<Recording> pictureCases = {
    {"overlapping rectangles", 12, 9,
     [](RecordingBuilder& b) {
         // The second rectangle covers columns 3 to 8 and rows 2 to 7, so columns 3 to 5 of rows 2
         // to 4 are painted twice and must show the later record.
         b.record("", 1, 1, 5, 4, ramp(20, 3)).record("", 3, 2, 6, 6, ramp(36, 100))
             .solid("", 0, 8, 12, 1, 255);
     },
     3},
    {"rectangles reaching outside the screen", 10, 6,
     [](RecordingBuilder& b) {
         // On a 10 by 6 screen, the first rectangle loses its columns 10 to 12 and the second its
         // rows 6 to 8. The third lies wholly outside, and the last is exactly the bottom right
         // pixel.
         b.record("", 7, 2, 6, 3, ramp(18, 40)).record("", 2, 4, 3, 5, ramp(15, 90))
             .record("", 30000, 1, 2, 2, ramp(4, 1)).record("", 9, 5, 1, 1, {77});
     },
     4},
    {"empty rectangles between painted ones", 5, 5,
     [](RecordingBuilder& b) {
         // A rectangle with no width or no height carries no pixels, yet it is still a record with
         // a number and a time of its own.
         b.solid("", 0, 0, 0, 3, 0).record("", 0, 0, 5, 5, ramp(25, 9)).solid("", 2, 2, 3, 0, 0);
     },
     3},
};

// Full-screen records of their own gray: record 1 at 0 ms, then 100 ms
// (0.1 s), 350 ms (+0.25 s) and 470 ms (+0.05 s, which waits 0.12 s).
RecordingBuilder fourTimedRecords()
{
    RecordingBuilder b;
    // The 7 s of the first record do not count, as the recording starts with it. The 0.1 s is kept
    // although it is shorter than 0.12 s, so 0.12 s replaces too short a delay and is not a lower
    // bound. Each gray is the record's number, so one byte of a frame tells which record it shows.
    b.header("t", 4, 2)
        .solid("7", 0, 0, 4, 2, 1)
        .solid("0.1", 0, 0, 4, 2, 2)
        .solid("0.25", 0, 0, 4, 2, 3)
        .solid("0.05", 0, 0, 4, 2, 4);
    return b;
}

// GoogleTest makes a new fixture for each test, so each one starts with an empty directory of its
// own.
class Export : public ::testing::Test {
protected:
    // The default name matters: some tests look for "r.qzt" in the directory afterwards. A second
    // recording that must stay apart from the first needs another name.
    std::string write(const RecordingBuilder& b, const std::string& name = "r.qzt")
    {
        return b.writeIn(dir, name);
    }
    TempDir dir;
};

// An export that left nothing at `out`: its status, and a message that says `said`.
::testing::AssertionResult wroteNothing(const ExportResult& result, int status, const std::string& said,
                                        const std::string& out)
{
    // Gathers every mismatch before answering, so one failure shows the status, the message and
    // the file together. The check for the file means something only if nothing stood at `out`
    // before the export.
    std::string wrong;
    if (result.status != status)
        wrong += " status " + std::to_string(result.status) + ", not " + std::to_string(status) + ";";
    if (result.message.find(said) == std::string::npos)
        wrong += " the message does not say \"" + said + "\";";
    if (std::filesystem::exists(out))
        wrong += " " + out + " was written;";
    if (wrong.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " the message: " << result.message;
}

}  // namespace

// Takes each recording through each framing and checks two ways to the same screen: the picture of
// record k, and the stream frame that first shows record k.
TEST_F(Export, PicturesAndFramesAreWhatThePlayerPaints)
{
    // The whole screen, a crop, and scales with and without one.
    struct Framed {
        const char* name;
        Rectangle inset;  // from each edge: left, top, right, bottom
        bool cropped;
        int scale;
    };
    const std::vector<Framed> framings = {
        {"the whole screen", {}, false, 1},
        {"cropped", {1, 1, 1, 1}, true, 1},
        {"scaled to a half", {}, false, 2},
        {"cropped and scaled to a third", {1, 2, 0, 0}, true, 3},
        {"scaled to a quarter", {}, false, 4},
    };
    for (const Recording& c : pictureCases) {
        SCOPED_TRACE(c.name);
        RecordingBuilder b;
        b.header("s", c.width, c.height);
        c.records(b);
        std::string path = write(b);
        for (const Framed& f : framings) {
            SCOPED_TRACE(f.name);
            // The w and h of an inset are the right and bottom margins, not a size. For the 12 by
            // 9 screen the inset {1, 2, 0, 0} gives the crop {1, 2, 11, 7}, whose sides 3 does not
            // divide, so partial blocks at the edges are tested too.
            const Rectangle crop{f.inset.x, f.inset.y, c.width - f.inset.x - f.inset.w,
                                 c.height - f.inset.y - f.inset.h};
            Framing framing;
            // Without a crop the field is left unset, so the exporter's own default is tested
            // against a crop of the whole screen.
            if (f.cropped)
                framing.crop = crop;
            framing.scale = f.scale;
            int width = 0, height = 0;
            // Called only for the width and height it hands back; the stream cannot be split into
            // frames before they are known.
            framedScreen(playerScreen(path, c.width, c.height, 1), c.width, crop, f.scale, width, height);
            std::string streamPath = dir.file("out.y4m");
            ExportResult streamed = exportStream(path, 30, streamPath, nullptr, defaultMaxStreamBytes, framing);
            ASSERT_EQ(streamed.status, 0) << streamed.message;
            Stream stream = parseStream(fileBytes(streamPath), std::size_t(width) * height);
            ASSERT_TRUE(stream.wellFormed);
            // No delays: every record after the first waits 0.12 s, so record k
            // is painted at 120 (k - 1) ms and first shown by the frame after it.
            for (int k = 1; k <= c.count; ++k) {
                SCOPED_TRACE(k);
                std::vector<std::uint8_t> expected =
                    framedScreen(playerScreen(path, c.width, c.height, k), c.width, crop, f.scale, width, height);
                std::string png = dir.file("k.png");
                ExportResult picture = exportPicture(path, k, png, framing);
                ASSERT_EQ(picture.status, 0) << picture.message;
                EXPECT_EQ(pngPixels(png), expected);
                // The division rounds up to the first frame at or after the record's time. For k =
                // 2, (120 * 30 + 999) / 1000 is 4, and frame 4 is at 133.3 ms; for k = 1 it is 0.
                std::size_t first = static_cast<std::size_t>((120 * (k - 1) * 30 + 999) / 1000);
                ASSERT_LT(first, stream.frames.size());
                EXPECT_EQ(stream.frames[first], expected);
            }
            // The stream ends with the first frame that shows the last record: 9 frames for three
            // records, 12 for four.
            EXPECT_EQ(stream.frames.size(), static_cast<std::size_t>((120 * (c.count - 1) * 30 + 999) / 1000) + 1);
        }
    }
}

// Past 16 MiB a screen is kept in bands, made as records paint them.
TEST_F(Export, AScreenKeptInPiecesIsExportedWhole)
{
    // 16384 * 1024 is exactly 16 MiB, so the one further row is what takes the screen past the
    // limit.
    const int width = 16384, height = 1025;  // 1024 rows, then one
    RecordingBuilder b;
    // The third record ends at column 16383 and row 1024, the very last pixel. Its rows 1022 and
    // 1023 fall in the first band and row 1024 in the second, so one record has to be split
    // between them.
    b.header("s", width, height)
        .solid("", 0, 0, width, 4, 0)                // black: nothing made
        .record("", 100, 1024, 3, 1, {9, 8, 7})      // the last row only
        .record("", 16380, 1022, 4, 3, ramp(12, 50)); // across both
    std::string path = write(b);
    std::string streamPath = dir.file("out.y4m");
    ExportResult streamed = exportStream(path, 25, streamPath);
    ASSERT_EQ(streamed.status, 0) << streamed.message;
    const std::size_t screenBytes = std::size_t{width} * height;
    Stream stream = parseStream(fileBytes(streamPath), screenBytes);
    ASSERT_TRUE(stream.wellFormed);
    ASSERT_EQ(stream.frames.size(), 7u);  // 0, 40 ... 240 ms
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<std::uint8_t> expected = playerScreen(path, width, height, k);
        // At 25 frames a second three frames last 120 ms, just the wait between these records, so
        // record k appears exactly at frame 3 (k - 1).
        EXPECT_EQ(stream.frames[static_cast<std::size_t>(3 * (k - 1))], expected);
        std::string png = dir.file("k.png");
        ExportResult picture = exportPicture(path, k, png);
        ASSERT_EQ(picture.status, 0) << picture.message;
        EXPECT_EQ(pngPixels(png), expected);
    }
}

TEST_F(Export, FramesFollowTheTimerIntervals)
{
    std::string path = write(fourTimedRecords());
    struct Case {
        int fps;
        std::vector<int> grays;  // of each frame
    };
    // At 10 fps the frame at 400 ms is the first after 350 ms and the one at 500 ms the first
    // after 470 ms. At 1 fps records 2 and 3 come and go between two frames and are not shown at
    // all, but the stream still runs on to a frame with record 4.
    const std::vector<Case> cases = {
        // 30 fps: frame 3 is at exactly 100 ms and shows record 2; frame 11
        // (366.7 ms) the first after 350 ms; frame 15 (500 ms) the first
        // after 470 ms, and the last.
        {30, {1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4}},
        {10, {1, 2, 2, 2, 3, 4}},
        {1, {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        std::string out = dir.file("out.y4m");
        ExportResult result = exportStream(path, c.fps, out);
        ASSERT_EQ(result.status, 0) << result.message;
        Stream stream = parseStream(fileBytes(out), 8);
        ASSERT_TRUE(stream.wellFormed);
        // The whole header is compared, since its length is part of the size worked out before
        // writing. Cmono means a frame holds one byte per pixel and no colour planes, hence the 8
        // bytes for 4 by 2 above.
        EXPECT_EQ(stream.header,
                  "YUV4MPEG2 W4 H2 F" + std::to_string(c.fps) + ":1 Ip A1:1 Cmono XCOLORRANGE=FULL");
        std::vector<int> grays;
        for (const auto& frame : stream.frames)
            grays.push_back(frame[0]);
        EXPECT_EQ(grays, c.grays);
        EXPECT_EQ(result.frames, c.grays.size());
    }
}

TEST_F(Export, OneRecordIsOneFrame)
{
    RecordingBuilder b;
    // The delay of 5 s adds no frames, because nothing comes before the first record. The
    // rectangle leaves the third pixel alone, so it stays 0.
    b.header("one", 3, 1).record("5", 0, 0, 2, 1, {9, 8});
    std::string out = dir.file("out.y4m");
    ASSERT_EQ(exportStream(write(b), 30, out).status, 0);
    Stream stream = parseStream(fileBytes(out), 3);
    ASSERT_TRUE(stream.wellFormed);
    ASSERT_EQ(stream.frames.size(), 1u);
    EXPECT_EQ(stream.frames[0], (std::vector<std::uint8_t>{9, 8, 0}));
}

// Damage in record 3 gives status 1 but keeps the stream up to record 2. This differs from damage
// in record 1, where the part that can be painted is exported.
TEST_F(Export, AProblemEndsTheStreamAfterTheLastWholeRecord)
{
    struct Case {
        const char* name;
        // Appends what follows two good records, so the trouble is always in record 3.
        std::function<void(RecordingBuilder&)> tail;
        int lastGray;  // shown by the last frame
        std::string said;
    };
    // The first case has two of four pixels, and gray 50 must not appear. In the third, 0x9000 is
    // 36864, above 32767. In the last, 1e30 is a readable number too long for the timer, and the
    // whole record behind it must not be reached.
    const std::vector<Case> cases = {
        {"pixels cut short", [](RecordingBuilder& b) { b.record("0.1", 0, 0, 2, 2, {50, 50}); }, 2,
         "cut short"},
        {"bad marker", [](RecordingBuilder& b) { b.text("RED"); }, 2, "\"REC\""},
        {"overflow", [](RecordingBuilder& b) { b.solid("", 0, 0x9000, 1, 1, 1); }, 2, "32767"},
        {"delay the timer cannot hold, more records behind it",
         [](RecordingBuilder& b) { b.solid("1e30", 0, 0, 2, 2, 60).solid("", 0, 0, 2, 2, 70); }, 2,
         "timer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBuilder b;
        b.header("p", 2, 2).solid("", 0, 0, 2, 2, 1).solid("0.25", 0, 0, 2, 2, 2);
        c.tail(b);
        std::string out = dir.file("out.y4m");
        ExportResult result = exportStream(write(b), 30, out);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.message.find("record 3: "), std::string::npos) << result.message;
        EXPECT_NE(result.message.find(c.said), std::string::npos) << result.message;
        Stream stream = parseStream(fileBytes(out), 4);
        ASSERT_TRUE(stream.wellFormed);
        // Record 2 at 250 ms: frames 0-7 show record 1, frame 8 record 2.
        ASSERT_EQ(stream.frames.size(), 9u);
        EXPECT_EQ(stream.frames.back()[0], c.lastGray);
        EXPECT_EQ(stream.frames[7][0], 1);
    }
}

TEST_F(Export, NothingIsWrittenForAFileThatIsNoRecording)
{
    RecordingBuilder b;
    b.text("KASPUL00").byte(0).field16(4).field16(4);
    std::string out = dir.file("out.y4m");
    // The same name is used for both exports, so the second call simply writes the same bytes
    // again.
    EXPECT_TRUE(wroteNothing(exportStream(write(b), 30, out), 2, "not a recording", out));
    std::string png = dir.file("out.png");
    EXPECT_EQ(exportPicture(write(b), 1, png).status, 2);
    EXPECT_FALSE(std::filesystem::exists(png));
}

TEST_F(Export, TheRecordingIsNeverWrittenOver)
{
    RecordingBuilder b;
    b.header("o", 2, 2).solid("", 0, 0, 2, 2, 5);
    std::string path = write(b);
    // Another spelling of the recording's own path: comparing the two texts would not find the
    // match, so the export has to recognise the file itself.
    std::string sameFile = dir.file(".") + "/r.qzt";
    EXPECT_EQ(exportStream(path, 30, sameFile).status, 2);
    EXPECT_EQ(exportPicture(path, 1, sameFile).status, 2);
    EXPECT_EQ(fileBytes(path), b.bytes());
}

TEST_F(Export, APictureBeyondTheRecordsIsRefused)
{
    RecordingBuilder clean;
    clean.header("c", 2, 2).solid("", 0, 0, 1, 1, 5).solid("", 1, 1, 1, 1, 6);
    std::string png = dir.file("out.png");
    EXPECT_TRUE(wroteNothing(exportPicture(write(clean), 3, png), 2, "--frame must be 1 to 2", png));

    RecordingBuilder cut;
    // Record 2 has its rectangle but no pixel. Its number is valid, so the answer is status 1 for
    // the recording, not 2 for the request. The checks share `png`, which works because the first
    // one made sure nothing was written there.
    cut.header("c", 2, 2).solid("", 0, 0, 1, 1, 5).record("", 1, 1, 1, 1, {});
    EXPECT_TRUE(wroteNothing(exportPicture(write(cut, "cut.qzt"), 2, png), 1, "cut short", png));
}

TEST_F(Export, AFirstRecordCutShortIsExportedAsThePlayerPaintsIt)
{
    // Row 0 whole, row 1 four pixels of six, rows 2 and 3 missing.
    RecordingBuilder b;
    b.header("cut", 6, 4).record("", 0, 0, 6, 4, ramp(10, 20));
    std::string path = write(b);
    std::vector<std::uint8_t> expected = playerScreen(path, 6, 4, 1);
    // Index 9 is row 1, column 3, the last pixel present, with gray 20 + 7 * 9 = 83. Without this
    // check two blank screens would agree and the test would pass on nothing.
    ASSERT_EQ(expected[9], ramp(10, 20)[9]);

    std::string out = dir.file("out.y4m");
    ExportResult streamed = exportStream(path, 30, out);
    // Status 1 comes together with a written stream here, so a caller cannot take it to mean that
    // there is no output.
    EXPECT_EQ(streamed.status, 1);
    EXPECT_NE(streamed.message.find("cut short"), std::string::npos) << streamed.message;
    Stream stream = parseStream(fileBytes(out), 24);
    ASSERT_TRUE(stream.wellFormed);
    ASSERT_EQ(stream.frames.size(), 1u);
    EXPECT_EQ(stream.frames[0], expected);

    std::string png = dir.file("one.png");
    ExportResult picture = exportPicture(path, 1, png);
    EXPECT_EQ(picture.status, 1);
    EXPECT_NE(picture.message.find("cut short"), std::string::npos) << picture.message;
    EXPECT_EQ(pngPixels(png), expected);
}

TEST_F(Export, AStreamPastTheLimitIsRefusedBeforeAnythingIsWritten)
{
    // A few bytes whose one delay of 2147483 s makes 64424491 frames of 3078 bytes.
    RecordingBuilder huge;
    huge.header("long", 64, 48).solid("", 0, 0, 1, 1, 5).solid("2147483", 0, 0, 1, 1, 6);
    std::string out = dir.file("out.y4m");
    ExportResult refused = exportStream(write(huge), 30, out);
    // The header line with its newline is 55 bytes. A frame is "FRAME" and a newline, 6 bytes, and
    // 64 * 48 = 3072 pixels. The frames are 2147483 * 30 and one more for the last record; the
    // product needs 64 bits.
    const std::uint64_t bytes = 55 + std::uint64_t{64424491} * 3078;
    EXPECT_EQ(streamSize(probeRecording(dir.file("r.qzt")), 30).bytes, bytes);
    EXPECT_TRUE(wroteNothing(refused, 2, std::to_string(bytes) + " bytes (184.7 GiB)", out));
    EXPECT_NE(refused.message.find("--max-bytes"), std::string::npos) << refused.message;

    // The size worked out is the size written: the limit is exact.
    RecordingBuilder small;
    // The last record is at 350 ms, first shown by frame 11, which makes 12 frames. The stray "RE"
    // adds nothing to the size but makes the export end with status 1.
    small.header("t", 4, 2).solid("", 0, 0, 4, 2, 1).solid("0.1", 0, 0, 4, 2, 2)
        .solid("0.25", 0, 0, 4, 2, 3).text("RE");
    std::string path = write(small, "small.qzt");
    StreamSize size = streamSize(probeRecording(path), 30);
    EXPECT_EQ(size.frames, 12u);
    // The refusal has to come first: the check that no file exists would fail after the export
    // that succeeds. One byte below the size is refused with 2; the size itself passes, and its 1
    // comes from the damaged tail.
    EXPECT_EQ(exportStream(path, 30, out, nullptr, size.bytes - 1).status, 2);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(exportStream(path, 30, out, nullptr, size.bytes).status, 1);
    EXPECT_EQ(fileBytes(out).size(), size.bytes);
}

TEST_F(Export, AnOutputReplacesAFileWholeAndLeavesNothingBesideIt)
{
    RecordingBuilder b;
    b.header("w", 3, 2).solid("", 0, 0, 3, 2, 7).solid("0.2", 0, 0, 1, 1, 9);
    std::string path = write(b);
    // A name beyond ASCII, and an old file longer than what replaces it.
    std::string out = dir.file("sortie-\xC3\xA9.y4m");
    // Both kinds of export go to the same name, so the picture ends up in a file called .y4m: the
    // function called decides the format, not the ending.
    for (const bool picture : {false, true}) {
        SCOPED_TRACE(picture ? "picture" : "stream");
        {
            // The inner scope closes the file, so all 100000 bytes are on disk before the export
            // replaces them. If the old file were overwritten in place, its tail would remain
            // behind the new content.
            std::ofstream old(pathFromUtf8(out), std::ios::binary);
            old << std::string(100000, 'x');
        }
        ExportResult result = picture ? exportPicture(path, 2, out) : exportStream(path, 30, out);
        ASSERT_EQ(result.status, 0) << result.message;
        if (picture) {
            EXPECT_EQ(pngPixels(out), playerScreen(path, 3, 2, 2));
        } else {
            Stream stream = parseStream(fileBytes(out), 6);
            ASSERT_TRUE(stream.wellFormed);
            EXPECT_EQ(stream.frames.size(), 7u);
        }
        // Lists the whole directory, so a temporary file left by either export shows up as an
        // extra name. The names are sorted because a directory is listed in no fixed order.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(dir.file("."))))
            names.push_back(utf8FromPath(entry.path().filename()));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"r.qzt", "sortie-\xC3\xA9.y4m"}));
    }
}

TEST_F(Export, APictureAtATimeShowsTheLastRecordNotAfterIt)
{
    std::string path = write(fourTimedRecords());
    // Each change of record is tested from both sides: 99 ms still shows record 1 and 100 ms
    // already record 2. The last record's own time, 470 ms, still counts as inside the recording;
    // 471 does not.
    const std::vector<std::pair<std::int64_t, int>> cases = {
        {0, 1}, {99, 1}, {100, 2}, {349, 2}, {350, 3}, {469, 3}, {470, 4}};
    for (auto [ms, record] : cases) {
        SCOPED_TRACE(ms);
        std::string png = dir.file("at.png");
        ExportResult result = exportPictureAt(path, ms, png);
        ASSERT_EQ(result.status, 0) << result.message;
        EXPECT_EQ(pngPixels(png), playerScreen(path, 4, 2, record));
    }
    std::string png = dir.file("past.png");
    ExportResult past = exportPictureAt(path, 471, png);
    EXPECT_EQ(past.status, 2);
    EXPECT_EQ(past.message, "--at 0:00.471 is past the end of the recording, which lasts 0:00.470.");
    EXPECT_FALSE(std::filesystem::exists(png));
}

TEST_F(Export, ARecordingWithNoFrameRecordWritesNothing)
{
    RecordingBuilder header;
    header.header("h", 4, 4);
    // Each builder is a copy, so what is appended to one does not reach the header or the others.
    RecordingBuilder foreign = header;
    foreign.text("XYZ!");
    // Of record 1, its first byte; or all but the last byte of its 14
    // before the pixels, which end its rectangle.
    RecordingBuilder marker = header, rectangle = header;
    marker.text("R");
    // bytes() gives access to the builder's own buffer, so the resize cuts the recording itself.
    // The header takes 14 bytes, and 13 of the record's 14 are kept.
    rectangle.solid("", 0, 0, 4, 4, 200).bytes().resize(header.size() + 13);
    struct Case {
        const char* name;
        std::string path;
        std::string said;
    };
    const std::vector<Case> recordings = {
        {"a header alone", write(header, "h.qzt"), "the recording holds no frame record."},
        {"foreign bytes after the header", write(foreign, "f.qzt"),
         "the recording holds no frame record: record 1: the record at byte 14"},
        {"one byte of record 1", write(marker, "m.qzt"),
         "the recording holds no frame record: record 1: the record starting at byte 14 is cut"},
        {"record 1 cut in its rectangle", write(rectangle, "r.qzt"),
         "the recording holds no frame record: record 1: the record starting at byte 14 is cut"},
    };
    for (const Case& c : recordings) {
        SCOPED_TRACE(c.name);
        // The three exports are wrapped as functions of the output path, so all are held to the
        // same status, message and absence of a file. They refer to `c`, so they must run within
        // this round of the loop.
        const std::vector<std::pair<std::string, std::function<ExportResult(const std::string&)>>>
            exports = {
                {"out.y4m", [&](const std::string& out) { return exportStream(c.path, 30, out); }},
                {"one.png", [&](const std::string& out) { return exportPicture(c.path, 1, out); }},
                {"at.png", [&](const std::string& out) { return exportPictureAt(c.path, 0, out); }},
            };
        for (const auto& [name, run] : exports) {
            SCOPED_TRACE(name);
            ExportResult result = run(dir.file(name));
            EXPECT_EQ(result.status, 1);
            // Only the start of the message is compared, as more detail may follow. substr takes a
            // count beyond the end, so a message that is too short fails the comparison and does
            // not throw.
            EXPECT_EQ(result.message.substr(0, c.said.size()), c.said);
            EXPECT_FALSE(std::filesystem::exists(dir.file(name)));
        }
    }
}

TEST(Png, EveryPictureReadsBackAsWritten)
{
    struct Case {
        const char* name;
        int width, height;
        std::function<std::uint8_t(int x, int y)> gray;
    };
    std::uint32_t seed = 12345;
    // Ignores the position and moves the shared seed on with each call, so its values depend on
    // the order of calls. The fixed start makes every run the same. The gray comes from bits 16 to
    // 23, as the low bits of such a generator repeat after short periods.
    auto noise = [&seed](int, int) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    // Runs of one gray of every length the compressor treats apart, across
    // the ends of rows: literals, the shortest and longest repeats, and one
    // more.
    auto runs = [](int x, int y) {
        // Numbers the pixels in row order, so runs carry on from one row to the next. The 601 must
        // stay the width given for "runs" in the cases below.
        const int i = y * 601 + x;
        for (int length : {1, 2, 3, 4, 10, 257, 258, 259, 516, 517}) {
            const int period = 2 * length;
            if (i % 5200 < period * 5)
                return static_cast<std::uint8_t>(i % 5200 / length % 2 ? 255 : 143 + length % 3);
        }
        return static_cast<std::uint8_t>(144);
    };
    // Noise that comes again at a distance of its own in each part of the
    // picture, from a few bytes to nearly the whole window.
    std::vector<std::uint8_t> table(32768);
    for (std::uint8_t& gray : table)
        gray = noise(0, 0);
    auto far = [&table](int x, int y) {
        const int periods[] = {3, 17, 100, 700, 2000, 5000, 9000, 20000, 32000, 32767};
        const int i = y * 5000 + x;
        // i / 5000 is the row, so each row takes one period and the ten repeat every ten rows. In
        // row 2 the period is 100, and pixels 10000 and 10100 both read table[0]. The 5000 must
        // match the width of this case.
        return table[static_cast<std::size_t>(i % periods[i / 5000 % 10])];
    };
    const std::vector<Case> cases = {
        {"one black pixel", 1, 1, [](int, int) { return std::uint8_t{0}; }},
        {"noise again at many distances", 5000, 60, far},
        {"one white pixel", 1, 1, [](int, int) { return std::uint8_t{255}; }},
        {"a column", 1, 300, [](int, int y) { return static_cast<std::uint8_t>(y * 7); }},
        {"noise", 97, 31, noise},
        {"a ramp across", 300, 20, [](int x, int) { return static_cast<std::uint8_t>(x); }},
        {"rows alike", 70, 40, [](int x, int) { return static_cast<std::uint8_t>(x * x); }},
        {"runs", 601, 9, runs},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled once, row by row, and kept for the comparison: calling the noise again would give
        // other values.
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                pixels.push_back(c.gray(x, y));
        const std::string path = dir.file("p.png");
        // The file is read back only after commit has succeeded. Each case reuses the same path,
        // so from the second on a picture takes the place of an earlier one.
        Output output("png_test");
        ASSERT_TRUE(output.open(Destination(path), "", FileIdentity{}));
        ASSERT_TRUE(writePng(output, pixels.data(), c.width, c.height));
        ASSERT_TRUE(output.commit());
        EXPECT_EQ(pngPixels(path), pixels);
    }
}

TEST(Progress, CountsOnlyPicturesTheWriterIsDoneWith)
{
    // A temporary file stands in for the terminal, so the exact characters drawn can be read back.
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        // Four records to paint; pictures taken after records 2 and 4, and
        // the writer done with the first only: half the work, one picture.
        Progress progress(terminal, Progress::Style::Bar, 0, 4);
        // Two pictures are handed over but only one is finished. The bar must stop at record 2 of
        // 4, 15 marks of 30, and not jump to the end with the second picture.
        progress.taken(2);
        progress.taken(4);
        progress.done();
    }
    // The inner scope has ended, so anything Progress writes as it goes is in the file too. C also
    // requires a repositioning such as this between writing to a stream and reading from it.
    std::rewind(terminal);
    char line[256] = {};
    std::size_t n = std::fread(line, 1, sizeof line - 1, terminal);
    std::fclose(terminal);
    // The whole content is compared, so a second drawing of the line would fail the test as well
    // as a wrong count.
    EXPECT_EQ(std::string(line, n), "\r[###############---------------]  50%, 1 picture   ");
}
