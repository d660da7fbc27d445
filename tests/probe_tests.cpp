/*
 * Checks what probing a recording on disk reports: its sizes, counts and duration, the first
 * problem with its offset, the status, and the table, JSON and listing texts made from all this.
 * The usual path builds bytes with RecordingBuilder, writes them into a TempDir and hands the path
 * to probeRecording. Expected offsets are sums over the layout: a header, then records of 14 bytes
 * plus delay text plus pixels. The ProbeChanges tests go on from there to the records that change
 * pixels inside a region.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "probe/Probe.h"
#include "recording/ChangeFinder.h"
#include "testing/Examples.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/ScreenNames.h"

using namespace telmora;

namespace {

// Uses one fixed name, so a second call with the same directory replaces the first recording.
// Tests that need the path again after the probe write the file themselves.
ProbeReport probeBytes(TempDir& dir, RecordingBuilder& recording)
{
    std::string path = dir.file("r.qzt");
    recording.writeTo(path);
    return probeRecording(path);
}

// Header of 14 bytes: magic, name length 1, "p", 8 x 8.
RecordingBuilder small() { return std::move(RecordingBuilder().header("p", 8, 8)); }

}  // namespace

TEST(Probe, TheThirtySevenByteRecordingIsOneCleanRecord)
{
    TempDir dir;
    RecordingBuilder b;
    // Replaces the builder's content wholesale, so the test rests on the literal bytes and not on
    // how header() or solid() encode them.
    b.bytes().assign(smallRecordingBytes.begin(), smallRecordingBytes.end());
    ProbeReport r = probeBytes(dir, b);
    ASSERT_TRUE(r.recording) << r.failure;
    EXPECT_EQ(r.name, "desk");
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.fileBytes, 37u);
    EXPECT_EQ(r.records, 1u);
    // Of the 37 bytes, 17 are header, 14 are the record's fixed fields and 4 its delay text, which
    // leaves 2 for pixels.
    EXPECT_EQ(r.pixelBytes, 2u);
    EXPECT_EQ(r.outsideScreen, 0u);
    // The only record is painted by Open; nothing waits for the timer.
    EXPECT_EQ(r.durationMs, 0);
    EXPECT_TRUE(r.clean());
    // The status has three values in these tests: 0 for a clean recording, 1 for one with a
    // problem, 2 for a file that is no recording at all.
    EXPECT_EQ(r.status(), 0);
    // Comparing the whole text pins the order of the keys, the null for a missing problem and the
    // newline at the end.
    EXPECT_EQ(reportJson(r),
              "{\"name\":\"desk\",\"width\":640,\"height\":480,\"file_bytes\":37,\"records\":1,"
              "\"pixel_bytes\":2,\"outside_screen\":0,\"duration_ms\":0,\"clean\":true,"
              "\"problem\":null}\n");
}

TEST(Probe, ThreeRecordsGiveSizesOutsideCountAndTimedDuration)
{
    TempDir dir;
    RecordingBuilder b;
    // A lone E9 is not valid UTF-8, so the name is read as Windows-1252 and is reported as C3 A9,
    // the UTF-8 form of the same letter.
    b.header(std::string("caf\xE9", 4), 64, 48)
        .solid("9", 0, 0, 4, 2, 10)          // first: its delay is never waited for
        .solid("0.25", 62, 0, 4, 3, 20)      // reaches past the right edge
        .solid("0.05", 3, 5, 1, 1, 30);      // 0.05 s waits 0.12 s
    ProbeReport r = probeBytes(dir, b);
    ASSERT_TRUE(r.recording) << r.failure;
    EXPECT_EQ(r.name, "caf\xC3\xA9");
    EXPECT_EQ(r.records, 3u);
    EXPECT_EQ(r.pixelBytes, 8u + 12u + 1u);
    // Record 2 spans x from 62 up to 66 on a screen 64 wide. That counts here only: its 12 pixel
    // bytes are counted in full and the recording is still clean.
    EXPECT_EQ(r.outsideScreen, 1u);
    // The waits of records 2 and 3. The 9 s of record 1 would show up as 9370 if the first delay
    // were counted.
    EXPECT_EQ(r.durationMs, 250 + 120);
    // Both are optional and are dereferenced below, so a missing one has to end the test here. By
    // area the records are 8, 12 and 1 pixels, which makes record 3 the smallest and record 2 the
    // largest.
    ASSERT_TRUE(r.smallest && r.largest);
    EXPECT_EQ(r.smallest->w * r.smallest->h, 1);
    EXPECT_EQ(r.largest->x, 62);
    EXPECT_EQ(r.largest->h, 3);
    EXPECT_TRUE(r.clean());
    std::string table = reportTable("r.qzt", r);
    EXPECT_NE(table.find("64 x 48"), std::string::npos) << table;
    EXPECT_NE(table.find("0.370 s"), std::string::npos) << table;
}

TEST(Probe, EachKindOfProblemIsFoundAtItsOffset)
{
    // The offset is where the problem lies, not where its record starts: the end of the file for a
    // cut, the first byte of the field for an overflow, the first byte of the text for a delay.
    // The record number counts from 1. The last number is how many whole records were counted, and
    // the strings in said must each occur in the message.
    struct Case {
        const char* name;
        std::function<void(RecordingBuilder&)> build;
        ProblemKind kind;
        std::uint64_t offset, record, records;
        std::vector<std::string> said;
    };
    // Records of 1x1 pixel and no delay are 15 bytes: after the 14-byte
    // header, record 2 starts at 29.
    const std::vector<Case> cases = {
        {"bad marker", [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).text("XYZ!"); },
         ProblemKind::BadMarker, 29, 2, 1, {"58 59 5A", "\"XYZ\"", "BAD FRAMEBUFFER DATA!"}},
        {"foreign byte shorter than a marker",
         [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).text("R\x01"); },
         ProblemKind::BadMarker, 29, 2, 1, {"52 01"}},
        {"pixels cut short", [](RecordingBuilder& b) { b.record("", 0, 0, 4, 4, {1, 2, 3}); },
         ProblemKind::Truncated, 31, 1, 0,
         {"13 bytes before", "byte 14", "paints what there is of it"}},
        {"marker cut short", [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).text("RE"); },
         ProblemKind::Truncated, 31, 2, 1, {"at least 12 bytes", "everything before this record plays"}},
        {"delay text cut short",
         [](RecordingBuilder& b) { b.text("REC").byte(4).text("0.2"); },
         ProblemKind::Truncated, 21, 1, 0, {"at least 11 bytes", "nothing of it can be painted"}},
        {"header only", [](RecordingBuilder&) {}, ProblemKind::Truncated, 14, 1, 0,
         {"holds no frame record"}},
        {"x of 32768", [](RecordingBuilder& b) { b.solid("", 0x8000, 0, 1, 1, 1); },
         ProblemKind::Overflow, 19, 1, 0, {"x at byte 19", "32768"}},
        {"height of 65535 in record 2",
         [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).solid("ab", 0, 0, 0, 0xFFFF, 0); },
         ProblemKind::Overflow, 29 + 13, 2, 1, {"height at byte 42", "65535"}},
        {"delay beyond the timer, later records still whole",
         [](RecordingBuilder& b) {
             // Records start at 14, 29, 47 and 65, and the delay text lies 4 bytes into its
             // record, behind the marker and the length byte: 47 + 4 = 51. A delay too long to
             // time does not hide where the record ends, so all 4 records are counted.
             b.solid("", 0, 0, 1, 1, 1).solid("0.5", 0, 0, 1, 1, 1).solid("3e6", 0, 0, 1, 1, 1)
                 .solid("", 0, 0, 1, 1, 1);
         },
         ProblemKind::Delay, 47 + 4, 3, 4, {"\"3e6\"", "byte 51"}},
        {"delay beyond single precision",
         [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).solid("1e39", 0, 0, 1, 1, 1); },
         ProblemKind::Delay, 33, 2, 2, {"\"1e39\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each case appends to the builder it is given, so it needs a fresh one that holds nothing
        // but the 14-byte header.
        RecordingBuilder b = small();
        c.build(b);
        ProbeReport r = probeBytes(dir, b);
        ASSERT_TRUE(r.recording) << r.failure;
        ASSERT_TRUE(r.problem);
        // The std::string on one side makes this a comparison of text, and a mismatch prints the
        // two names instead of bare enum numbers.
        EXPECT_EQ(problemKindName(r.problem->kind), std::string(problemKindName(c.kind)));
        EXPECT_EQ(r.problem->offset, c.offset);
        // The number of the faulty record is one more than the whole records before it. It differs
        // from c.records + 1 for the delay cases, where counting goes on past the problem.
        EXPECT_EQ(r.problem->record, c.record);
        EXPECT_EQ(r.records, c.records);
        EXPECT_EQ(r.status(), 1);
        EXPECT_FALSE(r.clean());
        for (const std::string& words : c.said)
            EXPECT_NE(r.problem->message.find(words), std::string::npos)
                << "\"" << words << "\" not in: " << r.problem->message;
    }
}

TEST(Probe, TheDurationStopsAtTheFirstProblem)
{
    TempDir dir;
    RecordingBuilder b = small();
    // 1e300 in record 3 ends the timing at 500 ms. The 0.25 of record 4 is a good delay, yet it
    // must not be added, because timed playback never gets that far.
    b.solid("", 0, 0, 1, 1, 1).solid("0.5", 0, 0, 1, 1, 1).solid("1e300", 0, 0, 1, 1, 1)
        .solid("0.25", 0, 0, 1, 1, 1);
    ProbeReport r = probeBytes(dir, b);
    EXPECT_EQ(r.durationMs, 500);
    // Playable records are those before the problem, while records counts the whole ones in the
    // file, so the two differ here: 2 against 4.
    EXPECT_EQ(r.playableRecords(), 2u);
    EXPECT_EQ(r.records, 4u);
}

TEST(Probe, FilesThatAreNoRecordingSayWhy)
{
    TempDir dir;
    RecordingBuilder wide = small();
    // The header is 8 bytes of magic, the length byte at 8, the name at 9, then the width at 10
    // and 11, low byte first. 00 80 is therefore 0x80 * 256 = 32768, one more than a field can
    // hold.
    wide.bytes()[10] = 0x00;  // the width: 00 80
    wide.bytes()[11] = 0x80;
    RecordingBuilder cutName;
    // The length byte promises 9 letters and 3 follow, so the file ends at 8 + 1 + 3 = 12, the
    // byte named in the message below.
    cutName.text(std::string(magic)).byte(9).text("abc");
    const std::vector<NamedBytes> cases = {
        {"empty", {}, "is not a recording: the file is empty."},
        {"wrong magic", {'K', 'A', 'S', 'P', 'U', 'L', '0', '2', 0, 1, 0, 1, 0}, "\"KASPUL01\""},
        {"name cut short", cutName.bytes(), "header is cut short; the file ends at byte 12"},
        {"width of 32768", wide.bytes(), "screen width at byte 10 holds 32768"},
    };
    for (const NamedBytes& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeReport r = probeRecording(c.writeIn(dir, "r.qzt"));
        // A fault in the header leaves no recording and is told in failure. A fault in a record,
        // by contrast, leaves the recording set and is told in problem.
        EXPECT_FALSE(r.recording);
        EXPECT_EQ(r.status(), 2);
        EXPECT_NE(r.failure.find(c.said), std::string::npos) << r.failure;
    }
    ProbeReport missing = probeRecording(dir.file("missing.qzt"));
    EXPECT_EQ(missing.status(), 2);
    EXPECT_NE(missing.failure.find("No such file or directory"), std::string::npos);
    // An empty name yields the directory itself: it exists, but it must be turned down with the
    // same status as a missing file.
    ProbeReport folder = probeRecording(dir.file(""));
    EXPECT_EQ(folder.status(), 2);
}

TEST(Probe, JsonEscapesTheNameAndCarriesTheProblem)
{
    TempDir dir;
    RecordingBuilder b;
    // The name is 6 bytes long, so the header takes 8 + 1 + 6 + 4 = 19 and the 15 bytes of record
    // 1 put the bad marker at 34, the offset expected in the JSON.
    b.header("a\"b\\c\x01", 8, 8).solid("", 0, 0, 1, 1, 1).text("XYZ");
    ProbeReport r = probeBytes(dir, b);
    std::string json = reportJson(r);
    EXPECT_NE(json.find("\"name\":\"a\\\"b\\\\c\\u0001\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"clean\":false,\"problem\":{\"offset\":34,\"record\":2,"
                        "\"kind\":\"bad_marker\",\"message\":\"record 2: "),
              std::string::npos)
        << json;
}

TEST(Probe, ShowsTheScreenNameInTheTableAndInJsonWithItsControlsEscaped)
{
    for (const ScreenNameCase& c : screenNameCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RecordingBuilder b;
        b.header(c.recorded, 8, 8).solid("", 0, 0, 1, 1, 1);
        ProbeReport r = probeBytes(dir, b);
        ASSERT_TRUE(r.recording) << r.failure;
        std::string table = reportTable("r.qzt", r);
        // The line breaks on both sides matter: they prove that the name fills one line and that
        // nothing of it spills into the next row.
        EXPECT_NE(table.find("\nscreen name     " + c.table + "\nscreen  "), std::string::npos)
            << table;
        std::string json = reportJson(r);
        // rfind with position 0 can match at the very start only, so this tests for a prefix
        // without searching the rest of the text.
        EXPECT_EQ(json.rfind("{\"name\":\"" + c.json + "\",\"width\":8,", 0), 0u) << json;
        // Nothing of the name reaches a terminal as a control.
        for (const std::string& out : {table, json})
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Through a plain char, which may be signed, bytes from 0x80 up could turn
                // negative and fail the comparison with 0x20.
                auto u = static_cast<unsigned char>(out[i]);
                // In UTF-8 the controls U+0080 to U+009F are C2 followed by 80 to 9F. C2 A0 and
                // above are printable, so C2 alone proves nothing and the next byte has to be
                // looked at.
                bool c1 = u == 0xC2 && i + 1 < out.size() &&
                          static_cast<unsigned char>(out[i + 1]) < 0xA0;
                // The line break is the one control let through, since the table and the JSON end
                // their own lines with it.
                EXPECT_TRUE((u >= 0x20 && u != 0x7F && !c1) || out[i] == '\n') << "at " << i;
            }
    }
}

TEST(Probe, BytesOfTheFileInItsMessagesHaveTheirControlsEscaped)
{
    struct Case {
        const char* what;
        std::function<void(RecordingBuilder&)> build;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {"a marker that clears the terminal",
              [](RecordingBuilder& b) { b.text("\x1b[2J"); }, "(\"\\x1b[2\")"},
             {"a marker with a C1 control in UTF-8",
              [](RecordingBuilder& b) { b.text("\xC2\x9B!"); }, "(\"\\x9b!\")"},
             {"a delay that retitles the terminal",
              [](RecordingBuilder& b) {
                  // The number at the start, 9e9, is too long for the timer, so the message quotes
                  // the delay text together with the control characters behind it.
                  b.solid("", 0, 0, 1, 1, 1).solid("9e9\x1b]0;x\x07", 0, 0, 1, 1, 1);
              },
              "\"9e9\\x1b]0;x\\x07\""}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RecordingBuilder b = small();
        // One good record goes first, so the problem arises among the records of a recording that
        // has already begun.
        b.solid("", 0, 0, 1, 1, 1);
        c.build(b);
        ProbeReport r = probeBytes(dir, b);
        ASSERT_TRUE(r.problem);
        EXPECT_NE(r.problem->message.find(c.said), std::string::npos) << r.problem->message;
        // Looks for the raw escape byte as well, because a message could hold the escaped form and
        // still repeat the original elsewhere.
        EXPECT_EQ(r.problem->message.find('\x1b'), std::string::npos);
    }
}

TEST(Probe, ListsEveryWholeRecordAsItIsReadWithItsOffsetTimeRectangleAndDelay)
{
    TempDir dir;
    RecordingBuilder b = small();
    // After the 14-byte header, a record is 14 bytes, its delay text and its pixels.
    b.solid("9", 0, 0, 4, 2, 10)       // at 14: the first is painted at 0
        .solid("0.25", 1, 2, 1, 1, 20)  // at 37
        .solid("0.05", 0, 0, 1, 1, 30)  // at 56: 0.05 s waits 0.12 s
        .solid("3e6", 0, 0, 1, 1, 40)   // at 75: beyond the timer, timed playback stops
        .solid("0.5", 3, 3, 2, 1, 50)   // at 93: still stepped, never timed
        .text("XYZ");                   // no record
    std::string path = dir.file("r.qzt");
    b.writeTo(path);
    std::vector<RecordEntry> listed;
    // Entries are copied out of the callback, and returning true asks for the next one.
    ProbeReport r = probeRecording(path, {}, [&](const RecordEntry& e) {
        listed.push_back(e);
        return true;
    });
    struct Expected {
        std::uint64_t offset;
        // Empty from the first delay that cannot be timed onwards, even for later records whose
        // own delay is fine, such as the 0.5 at 93.
        std::optional<std::int64_t> timeMs;
        Rectangle rect;
        std::string delay;
    };
    const std::vector<Expected> expected = {{14, 0, {0, 0, 4, 2}, "9"},
                                            {37, 250, {1, 2, 1, 1}, "0.25"},
                                            {56, 370, {0, 0, 1, 1}, "0.05"},
                                            {75, std::nullopt, {0, 0, 1, 1}, "3e6"},
                                            {93, std::nullopt, {3, 3, 2, 1}, "0.5"}};
    // Fatal, since the loop below indexes both lists by the same i.
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordEntry& e = listed[i];
        EXPECT_EQ(e.index, i + 1);
        EXPECT_EQ(e.offset, expected[i].offset);
        EXPECT_EQ(e.timeMs, expected[i].timeMs);
        EXPECT_EQ(e.rect.x, expected[i].rect.x);
        EXPECT_EQ(e.rect.y, expected[i].rect.y);
        EXPECT_EQ(e.rect.w, expected[i].rect.w);
        EXPECT_EQ(e.rect.h, expected[i].rect.h);
        EXPECT_EQ(e.delayText, expected[i].delay);
    }
    // The listing and the report agree: the length is the last timed record's time.
    EXPECT_EQ(r.records, 5u);
    EXPECT_EQ(r.durationMs, 370);
    EXPECT_EQ(recordLine(listed[1]),
              "       2            37         0.250  1 x 1 at 1, 2             \"0.25\"\n");
    // A record without a time shows null instead of 0, which would read as painted at the start.
    EXPECT_EQ(recordJson(listed[3]), "{\"index\":4,\"offset\":75,\"time_ms\":null,\"x\":0,\"y\":0,"
                                     "\"width\":1,\"height\":1,\"delay\":\"3e6\"}");

    // A sink that cannot take more stops the reading there.
    std::uint64_t seen = 0;
    // Returns true for record 1 and false for record 2. The refused record was read before it was
    // offered, so the report still counts it.
    ProbeReport stopped = probeRecording(path, {}, [&](const RecordEntry&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(stopped.records, 2u);
}

TEST(Probe, TheListingEscapesADelayTextForTheTerminalAndForJson)
{
    RecordEntry e{1, 14, 0, {0, 0, 1, 1}, "\x1b]0;T\x07\xE2\x80\xAE\xC2\x9B"};
    EXPECT_EQ(recordLine(e).substr(recordLine(e).find('"')),
              "\"\\x1b]0;T\\x07\\u202e\\x9b\"\n");
    EXPECT_NE(recordJson(e).find("\"delay\":\"\\u001b]0;T\\u0007\\u202e\\u009b\"}"),
              std::string::npos)
        << recordJson(e);
}

// The records that change a region, in the recording whose two halves change
// at known records, and through the region's edges.
TEST(ProbeChanges, ListsTheRecordsThatChangeAPixelInsideTheRegion)
{
    TempDir dir;
    const std::string path = dir.file("regions.qzt");
    twoRegions().writeTo(path);
    const ProbeReport report = probeRecording(path);
    ASSERT_TRUE(report.clean());
    struct Case {
        Rectangle region;
        std::vector<std::uint64_t> records;
    };
    // Record 1 changes every region listed. The small regions sit on either side of an edge: 11,11
    // is the last pixel of record 3's square, and the region that starts at x 12 must not report
    // it. An edge off by one would add or drop a record number.
    for (const Case& c : {
             Case{{0, 0, 32, 32}, {1, 3, 7}},
             Case{{32, 0, 32, 32}, {1, 5, 9}},
             Case{{0, 0, 64, 32}, {1, 3, 5, 7, 9}},
             // Inside the square record 3 paints, and beside it.
             Case{{11, 11, 1, 1}, {1, 3}},
             Case{{12, 4, 20, 8}, {1}},
             // The corner record 9 paints, and the row record 7 paints.
             Case{{63, 31, 1, 1}, {1, 9}},
             Case{{0, 31, 1, 1}, {1, 7}},
         }) {
        const Rectangle& r = c.region;
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
                     std::to_string(r.h));
        std::vector<std::uint64_t> found;
        std::vector<std::int64_t> times;
        // An empty string means that the search ran to its end without an error.
        EXPECT_EQ(findChanges(path, report, r,
                              [&](const RecordPlace& change) {
                                  found.push_back(change.record);
                                  times.push_back(change.ms);
                                  return true;
                              }),
                  "");
        EXPECT_EQ(found, c.records);
        // Records of this recording are one second apart and the first is at 0, so record 7 is due
        // at 6000 ms.
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(times[i], static_cast<std::int64_t>(found[i] - 1) * 1000);
    }
}

TEST(ProbeChanges, TakesARegionAsFourWholeNumbersInsideTheScreen)
{
    // No file is needed: the width and height are enough for judging whether a region fits.
    ProbeReport screen;
    screen.width = 64;
    screen.height = 32;
    // Two separate verdicts: malformed texts give no region at all, while well-formed ones may
    // still reach past the screen.
    struct Case {
        const char* text;
        bool malformed;
        bool inside;
    };
    // The sums decide: 60 + 4 = 64 still fits, but 30 + 3 = 33 is more than 32. An empty width, a
    // sign, a space, a fifth part or a value above 32767 already fails as text.
    for (const Case& c : {
             Case{"0,0,64,32", false, true},
             Case{"63,31,1,1", false, true},
             Case{"0,0,65,1", false, false},
             Case{"60,30,4,3", false, false},
             Case{"64,0,1,1", false, false},
             Case{"0,0,0,1", true, false},
             Case{"0,0,1", true, false},
             Case{"0,0,1,1,", true, false},
             Case{"0,0,1,1,1", true, false},
             Case{"-1,0,1,1", true, false},
             Case{"0, 0,1,1", true, false},
             Case{"0,0,1,32768", true, false},
             Case{"", true, false},
         }) {
        SCOPED_TRACE(c.text);
        const std::optional<Rectangle> region = regionFromText(c.text);
        // Fatal, so a text wrongly refused or accepted does not carry on into the checks of the
        // region's place.
        ASSERT_EQ(!region, c.malformed);
        if (!region)
            continue;
        const std::string outside = regionOutside(c.text, *region, screen);
        EXPECT_EQ(outside.empty(), c.inside) << outside;
        if (!c.inside) {
            EXPECT_NE(outside.find("of 64 x 32: X + W may be at most 64 and Y + H at most 32."), std::string::npos)
                << outside;
        }
    }
}

// A header that claims the largest screen costs the find what its records
// paint, not what the header claims: 2 GiB for a dense copy of the region.
TEST(ProbeChanges, AHugeHeaderCostsTheFindWhatItsRecordsPaint)
{
    TempDir dir;
    const std::string path = dir.file("huge.qzt");
    RecordingBuilder b;
    // Record 2 paints a far corner, and record 3 repeats its rectangle and colour, so it changes
    // nothing. Record 4 ends exactly at the right edge, 32759 + 8 = 32767.
    b.header("huge", 32767, 32767)
        .solid("", 0, 0, 8, 8, 1)
        .solid("", 32000, 32000, 700, 700, 2)
        .solid("", 32000, 32000, 700, 700, 2)
        .solid("", 32759, 0, 8, 8, 3);
    b.writeTo(path);
    RecordingFile file;
    file.open(path);
    // The first record follows 8 bytes of magic, the length byte and the 4 letters of the name, 13
    // in all, and 4 bytes of screen size. The region covers the whole claimed screen.
    ChangeFinder finder(file, 13 + 4, {0, 0, 32767, 32767});
    std::vector<std::uint64_t> found;
    while (std::optional<RecordPlace> change = finder.next())
        found.push_back(change->record);
    EXPECT_EQ(found, (std::vector<std::uint64_t>{1, 2, 4}));
    // The limit is 4 MiB. The records paint about 490000 different pixels, so holding just the
    // painted parts stays well below it, and a copy of the region would not.
    EXPECT_LT(finder.bytesHeld(), std::uint64_t{4} << 20);
}
