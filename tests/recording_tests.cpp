/*
 * Checks the layers that read a recording, from the bottom up: RecordingFile hands out bytes,
 * Dec16 and delaySeconds decode them, FormatReader assembles headers, RecordClock adds up the
 * waits and RecordWalker joins these into a walk over the records. Tests on files share a fixture
 * with a temporary directory and one file slot, which has to be closed before it can be opened
 * again. Expected positions follow from a record's 14 fixed bytes plus its delay text and pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "recording/Clock.h"
#include "recording/Format.h"
#include "recording/RecordWalker.h"
#include "recording/RecordingFile.h"
#include "testing/Examples.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"

using namespace telmora;

namespace {

const Bytes smallRecording(smallRecordingBytes.begin(), smallRecordingBytes.end());

// Runs f and returns the kind of the RecordingError it raises. When nothing is raised the failure
// is recorded first, so the value returned afterwards cannot make a test pass, even one that
// expects Overflow. Exceptions of other types go through to the test runner.
ErrorKind kindOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const RecordingError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error raised";
    return ErrorKind::Overflow;
}

// GoogleTest builds a new fixture for each test, so tests share neither files nor an open
// recording. Members are destroyed in reverse order: file goes first, while dir still exists.
class RecordingFileTest : public ::testing::Test {
protected:
    // Writes the bytes exactly as given, valid recording or not. Without a name it reuses r.qzt,
    // so within one test a later call replaces the file written earlier.
    std::string write(const Bytes& bytes, const std::string& name = "r.qzt")
    {
        RecordingBuilder b;
        b.bytes().assign(bytes.begin(), bytes.end());
        std::string path = dir.file(name);
        b.writeTo(path);
        return path;
    }
    TempDir dir;
    RecordingFile file;
};

}  // namespace

TEST_F(RecordingFileTest, ReadsTheSmallRecordingPieceByPiece)
{
    ASSERT_EQ(smallRecording.size(), 37u);
    file.open(write(smallRecording));
    EXPECT_EQ(file.readField(8), Bytes(smallRecording.begin(), smallRecording.begin() + 8));
    Bytes n = file.readField(1);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(file.readField(n[0]), (Bytes{'d', 'e', 's', 'k'}));
    Bytes size = file.readField(4);
    // The low byte comes first: 640 is 80 02, or 128 + 2 * 256.
    EXPECT_EQ(Dec16(size[0], size[1]), 640);
    EXPECT_EQ(Dec16(size[2], size[3]), 480);
    EXPECT_EQ(file.position(), 17u);
    EXPECT_FALSE(file.atEnd());

    // The pieces of the record in file order: marker, delay length, 4 bytes of delay text, a
    // single byte, x with y, then w and h with one more byte. Together they are 18 bytes, which
    // leaves the 2 pixels for the last read.
    for (std::size_t piece : {3, 1, 4, 1, 4, 5})
        EXPECT_EQ(file.readField(piece).size(), piece);
    // At byte 35 of 37. The end must not be reported before the pixels are read.
    EXPECT_FALSE(file.atEnd());
    EXPECT_EQ(file.readField(2), (Bytes{0x00, 0xFF}));
    EXPECT_EQ(file.position(), 37u);
    EXPECT_TRUE(file.atEnd());
}

TEST_F(RecordingFileTest, ShortReadsReturnOnlyWhatIsLeft)
{
    file.open(write({1, 2, 3, 4, 5}));
    // Asking for nothing is allowed and leaves the position alone.
    EXPECT_TRUE(file.readField(0).empty());
    EXPECT_EQ(file.position(), 0u);
    EXPECT_EQ(file.readField(3), (Bytes{1, 2, 3}));
    // Only 2 of the 8 bytes are left. A short read is no error: the caller learns of the cut from
    // the size of the result.
    EXPECT_EQ(file.readField(8), (Bytes{4, 5}));
    EXPECT_EQ(file.position(), 5u);
    EXPECT_TRUE(file.atEnd());
    EXPECT_TRUE(file.readField(4).empty());
}

TEST_F(RecordingFileTest, AReusedBufferHoldsOnlyTheBytesJustRead)
{
    file.open(write({1, 2, 3, 4, 5}));
    // The filler AA would show up in the comparisons below if bytes from an earlier use were left
    // in the result.
    Bytes out(100, 0xAA);
    file.readField(2, out);
    EXPECT_EQ(out, (Bytes{1, 2}));
    // Room the buffer already has is not shown where the file ends early.
    file.readField(90, out);
    EXPECT_EQ(out, (Bytes{3, 4, 5}));
    // The buffer shrinks in size but keeps its memory, so reading record after record into it need
    // not allocate each time.
    EXPECT_GE(out.capacity(), 100u);
    file.readField(90, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(RecordingFileTest, AHugeRequestOnATinyFileAllocatesLittle)
{
    file.open(write(Bytes(60, 7)));
    Bytes out;
    // Asks for 1073676289 bytes, the pixels of the largest possible rectangle. A damaged header
    // can claim that much, so memory has to grow with what the file delivers and not with the
    // request; the bound below is 8 MiB.
    file.readField(std::size_t{32767} * 32767, out);
    EXPECT_EQ(out.size(), 60u);
    EXPECT_LT(out.capacity(), std::size_t{8} << 20);
    EXPECT_TRUE(file.atEnd());
}

TEST_F(RecordingFileTest, TheSlotHoldsOneRecordingAtATime)
{
    file.close();  // closing a closed slot is harmless
    // Using an empty slot raises an error instead of looking like the end of a file.
    EXPECT_EQ(kindOf([&] { file.readField(1); }), ErrorKind::NoRecordingOpen);
    EXPECT_EQ(kindOf([&] { file.atEnd(); }), ErrorKind::NoRecordingOpen);

    std::string path = write({9, 8, 7});
    file.open(path);
    EXPECT_EQ(file.readField(1), Bytes{9});
    // An open slot is never replaced silently; it must be closed first.
    EXPECT_EQ(kindOf([&] { file.open(path); }), ErrorKind::FileAlreadyOpen);
    // The failed open left the first recording where it was.
    EXPECT_EQ(file.readField(1), Bytes{8});

    file.close();
    file.close();
    EXPECT_FALSE(file.isOpen());
    file.open(path);
    // Reopening starts at the first byte again, although the slot had been read up to byte 2
    // before.
    EXPECT_EQ(file.readField(1), Bytes{9});
}

TEST_F(RecordingFileTest, PathsThatAreNoReadableFileCannotBeOpened)
{
    for (const UnopenablePath& c : unopenablePaths(dir)) {
        SCOPED_TRACE(c.name);
        try {
            file.open(c.path);
            FAIL() << "opened";
        } catch (const RecordingError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::CannotOpen);
            EXPECT_EQ(e.operation(), Operation::Open);
            // The whole text is compared, so the message must carry the path as it was passed in
            // and the reason for this very case.
            EXPECT_EQ(std::string(e.what()), "Cannot open \"" + c.path + "\": " + c.reason + ".");
        }
        EXPECT_FALSE(file.isOpen());
    }
}

TEST_F(RecordingFileTest, OpensAFileWhoseNameHoldsNonAsciiLetters)
{
    // "äöü-日本.qzt" in UTF-8.
    const std::string name = "\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC.qzt";
    std::string path = write(smallRecording, name);
    // The name on disk is the one given, not a mangled one.
    std::vector<std::string> names;
    // An empty name gives the directory itself. It belongs to this test alone, so the file just
    // written must be its only entry.
    for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(dir.file(""))))
        names.push_back(utf8FromPath(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});

    file.open(path);
    EXPECT_EQ(file.readField(8), Bytes(smallRecording.begin(), smallRecording.begin() + 8));
    file.close();
    const std::string missing = dir.file("\xC3\xA4-missing.qzt");
    try {
        file.open(missing);
        ADD_FAILURE() << "opened";
    } catch (const RecordingError& e) {
        // The path in the message has to be the UTF-8 text that was passed in, also after any
        // conversion needed for opening it.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open \"" + missing + "\": No such file or directory.");
    }
}

#ifdef __linux__
// This process's own memory opens as a regular file, and reading it at
// address 0 fails with EIO: a real failing read.
TEST_F(RecordingFileTest, AFailingReadIsAnErrorNotTheEndOfTheData)
{
    const std::string mem = "/proc/self/mem";
    struct Case {
        const char* name;
        std::function<void()> read;
    };
    Bytes out;
    // Three ways that touch the file: a small read, one of 16 MiB and the test for the end. Each
    // has to report the failure, since taking it for the end of the file would make an unreadable
    // recording look merely short.
    std::vector<Case> cases = {
        {"readField", [&] { file.readField(8, out); }},
        {"large readField", [&] { file.readField(std::size_t{1} << 24, out); }},
        {"atEnd", [&] { file.atEnd(); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file.open(mem);
        try {
            c.read();
            ADD_FAILURE() << "no error raised";
        } catch (const RecordingError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::CannotOpen);
            EXPECT_EQ(e.operation(), Operation::Read);
            EXPECT_EQ(std::string(e.what()), "Cannot read \"/proc/self/mem\": Input/output error.");
        }
        // A failed read delivers no bytes and does not move the position, so nothing suggests that
        // part of the data was read.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(file.position(), 0u);
        // The slot is still open after the error, and the next pass could not open it again
        // otherwise.
        file.close();
    }
    // The end of a good file is still the end.
    file.open(write({1, 2}));
    EXPECT_EQ(file.readField(3), (Bytes{1, 2}));
    EXPECT_TRUE(file.atEnd());
}
#endif

TEST(Dec16, DecodesLittleEndianAndOverflowsAt32768)
{
    struct Case {
        std::uint8_t b0, b1;
        int value;
    };
    // Low byte first: 2C 01 is 44 + 1 * 256 = 300. FF 7F is 32767, the largest value that decodes.
    for (Case c : {Case{0x2C, 0x01, 300}, Case{0xFF, 0x7F, 32767}, Case{0x00, 0x00, 0},
                   Case{0x80, 0x02, 640}, Case{0xFF, 0x00, 255}}) {
        SCOPED_TRACE(testing::Message() << int(c.b0) << " " << int(c.b1));
        EXPECT_EQ(Dec16(c.b0, c.b1), c.value);
    }
    // From 32768 on the value overflows; it does not wrap to a negative number. 00 80 is the first
    // such value and FF FF, 65535, the last.
    for (std::pair<int, int> bytes : {std::pair<int, int>{0x00, 0x80}, {0xFF, 0xFF}, {0x01, 0x80}}) {
        SCOPED_TRACE(testing::Message() << bytes.first << " " << bytes.second);
        EXPECT_EQ(kindOf([&] { Dec16(std::uint8_t(bytes.first), std::uint8_t(bytes.second)); }),
                  ErrorKind::Overflow);
    }
}

TEST(DelaySeconds, TakesTheNumberAtTheStartOfTheText)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    };
    // The longest number at the start counts and the rest is ignored, so 2s is 2 and 1,5 is 1. An
    // exponent without digits is dropped, as in 1e, and a text that starts with no number is 0.
    // Values out of range become infinite or 0 instead of raising an error; refusing a delay that
    // is too long is left to the clock.
    for (Case c : {Case{"", 0}, Case{"0.25", 0.25}, Case{"1.5", 1.5}, Case{"abc", 0},
                   Case{"2s", 2}, Case{"0.1.2", 0.1}, Case{" 0.5", 0.5}, Case{"-2", -2},
                   Case{"+3", 3}, Case{".5", 0.5}, Case{"5.", 5}, Case{".", 0},
                   Case{"1e3", 1000}, Case{"1e", 1}, Case{"2E-1", 0.2}, Case{"e5", 0},
                   Case{"1,5", 1}, Case{"1e400", inf}, Case{"-1e400", -inf},
                   Case{"1e-400", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(delaySeconds(c.text), c.value);
    }
}

TEST_F(RecordingFileTest, TheFormatReaderStopsAtACutOrReadsOnWithZeros)
{
    // The small recording's header, then a record cut inside its 4-byte
    // piece: x is whole (10), y has one byte of two.
    Bytes cut(smallRecording.begin(), smallRecording.begin() + 17 + 4 + 4 + 1 + 3);
    for (bool stopAtCut : {true, false}) {
        SCOPED_TRACE(stopAtCut ? "stops at a cut" : "reads on");
        file.open(write(cut));
        Bytes buf, name;
        // With stopAtCut the reader gives up at the first short piece. Without it, missing bytes
        // count as 0 and reading goes on.
        FormatReader reader(file, buf, stopAtCut);
        ASSERT_TRUE(reader.readMagic());
        EXPECT_EQ(reader.readScreenName(name), PieceRead::Whole);
        EXPECT_EQ(name, (Bytes{'d', 'e', 's', 'k'}));
        int width = 0, height = 0;
        EXPECT_EQ(reader.readScreenSize(width, height), PieceRead::Whole);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        RecordHeader header;
        PieceRead got = reader.readRecordHeader(header);
        // Pieces read before the cut stay in the header in both modes, so the caller can still
        // show the delay of a damaged record.
        EXPECT_EQ(header.delayLength, 4u);
        EXPECT_EQ(header.delayText, "0.25");
        if (stopAtCut) {
            EXPECT_EQ(got, PieceRead::Cut);
            // The 3 bytes of the short piece were consumed as well, so the position is the end of
            // the file and not the start of the piece.
            EXPECT_EQ(file.position(), cut.size());
        } else {
            // Every piece was asked for in full, and y's missing byte is 0.
            EXPECT_EQ(got, PieceRead::Whole);
            EXPECT_EQ(header.rect.x, 10);
            EXPECT_EQ(header.rect.y, 20);
            EXPECT_EQ(header.rect.w, 0);
            EXPECT_EQ(header.rect.h, 0);
        }
        file.close();
    }
}

TEST_F(RecordingFileTest, AnOverflowSaysWhichFieldAndWhere)
{
    Bytes bytes = smallRecording;
    bytes[33] = 0x80;  // the second byte of h: 32768 + 1
    file.open(write(bytes));
    Bytes buf, name;
    FormatReader reader(file, buf, true);
    int width = 0, height = 0;
    // The reader has no way to jump to a record: magic, name and screen size have to be read in
    // this order before the record header is next.
    ASSERT_TRUE(reader.readMagic());
    reader.readScreenName(name);
    reader.readScreenSize(width, height);
    RecordHeader header;
    try {
        reader.readRecordHeader(header);
        FAIL() << "no overflow";
    } catch (const FieldOverflow& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Overflow);
        EXPECT_EQ(e.operation(), Operation::Decode);
        EXPECT_EQ(std::string(e.field.name), "height");
        EXPECT_EQ(e.held, 32769);
        // The offset names the first byte of the field, 32, although the byte altered above is its
        // second, 33.
        EXPECT_EQ(e.offset, 32u);
        // The width was decoded before the height failed, and it stays in the header after the
        // exception.
        EXPECT_EQ(header.rect.w, 2);
    }
}

#ifndef _WIN32
TEST_F(RecordingFileTest, KnowsWhetherTheFileStillHoldsABytePastACut)
{
    std::string path = write(smallRecording);
    file.open(path);
    Bytes out;
    // A small read makes the stream fetch more than the 4 bytes asked for, which is what the
    // second half of the test depends on.
    file.readField(4, out);
    // Offsets count from 0, so the last byte of a 37-byte file is at 36.
    EXPECT_TRUE(file.holdsByteAt(36));
    EXPECT_FALSE(file.holdsByteAt(37));
    ASSERT_EQ(::truncate(path.c_str(), 20), 0);
    // The answer follows the file as it is now, after it was cut to 20 bytes behind the open
    // stream's back.
    EXPECT_TRUE(file.holdsByteAt(19));
    EXPECT_FALSE(file.holdsByteAt(20));
    // What was read ahead is still delivered; the file no longer holds it.
    file.readField(30, out);
    EXPECT_EQ(out.size(), 30u);
    file.close();
    EXPECT_EQ(kindOf([&] { file.holdsByteAt(0); }), ErrorKind::NoRecordingOpen);
}
#endif

// A skip passes bytes as a read would, never beyond the end of the file, so
// that where the file ends is known at once; reads in place fill only what
// the file holds.
TEST_F(RecordingFileTest, SkipsAndReadsInPlaceStopWhereTheFileEnds)
{
    // Multiples of 7 modulo 256 repeat only every 256 bytes, so a skip that lands a few bytes off
    // is caught by the value read next.
    Bytes bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    const std::string path = write(bytes);
    struct Case {
        // Read from bytes, ask to skip, and expect passed. From 9990, a skip of 11 passes 10,
        // because the file ends at 10000.
        std::uint64_t from, skip, passed;
    };
    // Short ways are read through, long ones seeked; both stop at the end.
    for (Case c : {Case{0, 0, 0}, Case{0, 100, 100}, Case{100, 9000, 9000}, Case{9990, 5, 5},
                   Case{9990, 11, 10}, Case{5000, 6000, 5000}, Case{10000, 1, 0},
                   Case{0, std::uint64_t{1} << 40, 10000}}) {
        SCOPED_TRACE(testing::Message() << c.skip << " from " << c.from);
        file.open(path);
        Bytes out;
        file.readField(static_cast<std::size_t>(c.from), out);
        EXPECT_EQ(file.skip(c.skip), c.passed);
        EXPECT_EQ(file.position(), c.from + c.passed);
        // Checked straight after the skip: being at the end has to be known without a further read
        // that fails.
        EXPECT_EQ(file.atEnd(), c.from + c.passed == bytes.size());
        file.readField(2, out);
        // Close to the end there are no 2 bytes left to compare, and indexing the expected bytes
        // there would run past the vector.
        if (c.from + c.passed + 2 <= bytes.size()) {
            ASSERT_EQ(out.size(), 2u);
            EXPECT_EQ(out[0], bytes[c.from + c.passed]);
        }
        file.close();
    }

    // Reads in place and through the stream follow one another.
    file.open(path);
    std::vector<std::uint8_t> into(300, 1);
    Bytes out;
    file.readField(3, out);
    // The positions run 3, 103, 105, 115, 135 and 136. Each change between the stream and reading
    // in place must hand over the exact position: a stream that went on from what it had read
    // ahead would deliver bytes already passed.
    EXPECT_EQ(file.readInto(into.data(), 100), 100u);
    EXPECT_EQ(into[0], bytes[3]);
    file.readField(2, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], bytes[103]);
    EXPECT_EQ(file.readInto(into.data(), 10), 10u);
    EXPECT_EQ(file.skip(20), 20u);
    EXPECT_EQ(file.readInto(into.data(), 1), 1u);
    EXPECT_EQ(into[0], bytes[135]);
    EXPECT_FALSE(file.atEnd());
    file.readField(1, out);
    EXPECT_EQ(out[0], bytes[136]);
    file.close();

    file.open(path);
    EXPECT_EQ(file.skip(9800), 9800u);
    // Asks for 300 bytes where 200 are left. The untouched 1 at index 200 shows that the rest of
    // the caller's memory is not cleared or overwritten.
    EXPECT_EQ(file.readInto(into.data(), into.size()), 200u);
    EXPECT_EQ(into[0], bytes[9800]);
    EXPECT_EQ(into[199], bytes[9999]);
    EXPECT_EQ(into[200], 1) << "nothing beyond what the file holds is written";
    EXPECT_EQ(file.position(), 10000u);
    EXPECT_TRUE(file.atEnd());
    file.close();
    EXPECT_EQ(kindOf([&] { file.skip(1); }), ErrorKind::NoRecordingOpen);
}

#ifndef _WIN32
// The stream reads ahead; bytes it holds from beyond a cut made since are no
// longer in the file, and a skip over them finds the end at once.
TEST_F(RecordingFileTest, ASkipOverACutFindsTheEndWhatWasReadAheadNotwithstanding)
{
    Bytes bytes(3000, 9);
    const std::string path = write(bytes);
    // A skip of 10 is short and one of 2000 long, so both ways of skipping meet the cut. Each
    // starts at 1000 and can pass just the 5 bytes left before 1005.
    for (std::uint64_t skip : {std::uint64_t{10}, std::uint64_t{2000}}) {
        SCOPED_TRACE(skip);
        // The pass before cut the file to 1005 bytes, so it is written anew at its full 3000.
        write(bytes);
        file.open(path);
        Bytes out;
        // Makes the stream read ahead before the file is cut; the bytes it then holds from beyond
        // 1005 must not count.
        file.readField(1000, out);
        ASSERT_EQ(::truncate(path.c_str(), 1005), 0);
        EXPECT_EQ(file.skip(skip), 5u);
        EXPECT_EQ(file.position(), 1005u);
        EXPECT_TRUE(file.atEnd());
        file.close();
    }
}
#endif

TEST(FileText, ValidUtf8AsItIsAnythingElseAsWindows1252)
{
    struct Case {
        const char* what;
        std::string bytes, text;
    };
    // Valid UTF-8 passes unchanged. Otherwise each byte is a Windows-1252 character: E2 82, the
    // start of a longer sequence, turns into U+00E2 and U+201A. The five bytes that Windows-1252
    // leaves unassigned keep their own number, so 81 gives U+0081 and no byte is lost.
    for (const Case& c : std::vector<Case>{
             {"ASCII", "desk 1", "desk 1"},
             {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
             {"a lone continuation byte", "a\x80", "a\xE2\x82\xAC"},
             {"an overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
             {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
             {"beyond U+10FFFF", "\xF4\x90\x80\x80",
              "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
             {"a sequence cut short", "\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},
             {"every unassigned byte", "\x81\x8D\x8F\x90\x9D",
              "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
             {"the last of the table", "\x9F\xFF", "\xC5\xB8\xC3\xBF"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fileText(c.bytes), c.text);
    }
}

TEST(RecordClock, FirstRecordAtZeroThenTheSumOfTheWaits)
{
    struct Case {
        Pacing pacing;
        std::vector<const char*> delays;
        std::vector<std::int64_t> times;
    };
    // Played raises short waits to 120 ms: 0.033 counts as 120, but 0.0551 as 55. AsRecorded takes
    // 0.033 as 33 ms. A negative delay never turns the clock back: it waits 120 when played and 0
    // as recorded.
    for (const Case& c : {
             // The first delay is never waited for, even one the timer cannot hold.
             Case{Pacing::Played, {"1e39", "0.25", "0.033", "1.5"}, {0, 250, 370, 1870}},
             Case{Pacing::AsRecorded, {"1e39", "0.25", "0.033", "1.5"}, {0, 250, 283, 1783}},
             Case{Pacing::Played, {"", "", "-2", "0.0551"}, {0, 120, 240, 295}},
             Case{Pacing::AsRecorded, {"", "", "-2", "0.0551"}, {0, 0, 0, 55}},
         }) {
        RecordClock clock(c.pacing);
        for (std::size_t k = 0; k < c.delays.size(); ++k) {
            SCOPED_TRACE(std::to_string(k) + ": " + c.delays[k]);
            EXPECT_EQ(clock.next(c.delays[k]), c.times[k]);
        }
        // Each call to next counts one record, the first included, though it adds no time.
        EXPECT_EQ(clock.records(), c.delays.size());
        EXPECT_EQ(clock.lastMs(), c.times.back());
    }
}

TEST(RecordClock, ADelayTheTimerCannotHoldOverflowsInEitherPacing)
{
    for (Pacing pacing : {Pacing::Played, Pacing::AsRecorded}) {
        // 2147483.75 s are 2147483750 ms, just above 2147483647, the largest signed 32-bit number.
        // 1e39 is beyond single precision altogether.
        for (const char* tooLong : {"2147483.75", "1e39"}) {
            SCOPED_TRACE(tooLong);
            RecordClock clock(pacing);
            // Uses up the first record, whose delay is never timed. Without this call the long
            // delay would be accepted.
            clock.next("0");
            try {
                clock.next(tooLong);
                ADD_FAILURE() << "no overflow";
            } catch (const RecordingError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Overflow);
            }
            // The refused record is not counted, so the clock stays at the last record that could
            // be timed.
            EXPECT_EQ(clock.records(), 1u);
        }
    }
}

TEST(ClockText, ToTheMillisecondOrCutToTheTenth)
{
    struct Case {
        std::int64_t ms;
        const char* millis;
        const char* tenths;
    };
    // Negative times show as zero. Tenths are cut off and not rounded, or 59999 would jump to
    // 1:00.0. Hours appear only once there are some: 3723500 ms is 1 h, 2 min and 3.5 s.
    for (const Case& c : {
             Case{-5, "0:00.000", "0:00.0"},
             Case{120, "0:00.120", "0:00.1"},
             Case{59999, "0:59.999", "0:59.9"},
             Case{123500, "2:03.500", "2:03.5"},
             Case{3723500, "1:02:03.500", "1:02:03.5"},
             Case{36000000, "10:00:00.000", "10:00:00.0"},
         }) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(clockTextMs(c.ms), c.millis);
        EXPECT_EQ(clockTextTenths(c.ms), c.tenths);
    }
}

TEST_F(RecordingFileTest, TheWalkerYieldsPlayableRecordsUpToTheFirstThatIsNot)
{
    // The offset and time are those of the last record the walk yielded, not of the place where it
    // stopped; with no records they stay 0 and are not checked.
    struct Case {
        const char* name;
        std::function<void(RecordingBuilder&)> build;
        std::uint64_t records;
        WalkEnd end;
        std::uint64_t lastOffset;
        std::int64_t lastMs;
        // The field that does not decode, for BadField.
        const char* field = "";
    };
    // After the 14-byte header, records of 1x1 pixel and no delay are 15
    // bytes long: record 2 starts at 29.
    const std::vector<Case> cases = {
        {"three whole records", [](RecordingBuilder& b) {
             // Record 2 is 14 + 3 + 1 = 18 bytes long, so record 3 starts at 47. A file that ends
             // right after a whole record also counts as Cut: the walk has no separate value for a
             // regular end.
             b.solid("", 0, 0, 1, 1, 1).solid("0.5", 0, 0, 1, 1, 1).solid("0.01", 0, 0, 1, 1, 1);
         }, 3, WalkEnd::Cut, 29 + 18, 500 + 120},
        {"the first record's delay is never timed",
         [](RecordingBuilder& b) { b.solid("1e39", 0, 0, 1, 1, 1).solid("0.25", 0, 0, 1, 1, 1); },
         2, WalkEnd::Cut, 33, 250},
        {"bad marker", [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).text("XYZ!"); }, 1,
         WalkEnd::BadMarker, 14, 0},
        {"foreign byte shorter than a marker",
         [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).text("R\x01"); }, 1, WalkEnd::BadMarker, 14, 0},
        {"pixels cut short", [](RecordingBuilder& b) { b.record("", 0, 0, 4, 4, {1, 2, 3}); }, 0,
         WalkEnd::Cut, 0, 0},
        {"marker cut short", [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).text("RE"); }, 1,
         WalkEnd::Cut, 14, 0},
        {"delay text cut short", [](RecordingBuilder& b) { b.text("REC").byte(4).text("0.2"); }, 0,
         WalkEnd::Cut, 0, 0},
        {"header only", [](RecordingBuilder&) {}, 0, WalkEnd::Cut, 0, 0},
        {"x of 32768", [](RecordingBuilder& b) { b.solid("", 0x8000, 0, 1, 1, 1); }, 0,
         WalkEnd::BadField, 0, 0, "x"},
        {"height of 65535 in record 2",
         [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).solid("ab", 0, 0, 0, 0xFFFF, 0); }, 1,
         WalkEnd::BadField, 14, 0, "height"},
        {"delay beyond the timer, later records still whole",
         [](RecordingBuilder& b) {
             // The walk stops before record 3, so 2 records are yielded although all 4 are whole
             // in the file.
             b.solid("", 0, 0, 1, 1, 1).solid("0.5", 0, 0, 1, 1, 1).solid("3e6", 0, 0, 1, 1, 1)
                 .solid("", 0, 0, 1, 1, 1);
         }, 2, WalkEnd::BadDelay, 29, 500},
        {"delay beyond single precision",
         [](RecordingBuilder& b) { b.solid("", 0, 0, 1, 1, 1).solid("1e39", 0, 0, 1, 1, 1); }, 1,
         WalkEnd::BadDelay, 14, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBuilder b;
        b.header("p", 8, 8);
        c.build(b);
        b.writeTo(dir.file("w.qzt"));
        file.open(dir.file("w.qzt"));
        Bytes buf;
        // The walk starts from a place made of record number, offset and time, here the first
        // record behind the 14-byte header.
        RecordWalker walker(file, buf, {1, 14, 0});
        std::uint64_t records = 0, expectedOffset = 14;
        while (walker.next()) {
            const WalkedRecord& r = walker.current();
            ++records;
            EXPECT_EQ(r.place.record, records);
            EXPECT_EQ(r.place.offset, expectedOffset);
            // The fixed fields and the delay text lie between a record's start and its pixels.
            EXPECT_EQ(r.pixelsAt, r.place.offset + recordOverhead + r.header.delayText.size());
            // One record's end is the next one's start. Any error in a length therefore shows up
            // as a wrong offset in the next pass.
            expectedOffset = r.end();
        }
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(walker.ended(), c.end);
        // The stopping place is the record that could not be yielded, so its number is one more
        // than the last good one and its offset is where that one ended.
        EXPECT_EQ(walker.endedAt().place.record, c.records + 1);
        EXPECT_EQ(walker.endedAt().place.offset, expectedOffset);
        EXPECT_EQ(walker.overflow() ? walker.overflow()->field.name : "", std::string(c.field));
        // Once ended, the walk stays ended; calling next again neither retries nor moves on.
        EXPECT_FALSE(walker.next());
        // current() still holds the last good record after the end, but it has a meaning only if
        // there was one.
        if (c.records > 0) {
            EXPECT_EQ(walker.current().place.offset, c.lastOffset);
            EXPECT_EQ(walker.current().place.ms, c.lastMs);
        }
        file.close();
    }
}

TEST_F(RecordingFileTest, TheWalkerGoesOnFromAKnownPlaceAndItsTime)
{
    RecordingBuilder b;
    b.header("p", 8, 8).solid("", 0, 0, 1, 1, 1).solid("1e39", 0, 0, 1, 1, 1).solid("0.25", 0, 0, 1, 1, 1);
    b.writeTo(dir.file("w.qzt"));
    file.open(dir.file("w.qzt"));
    Bytes buf;
    // Record 2 was timed before; its delay is not timed again.
    RecordWalker walker(file, buf, {2, 29, 1000});
    ASSERT_TRUE(walker.next());
    EXPECT_EQ(walker.current().place.ms, 1000);
    EXPECT_EQ(walker.current().header.delayText, "1e39");
    ASSERT_TRUE(walker.next());
    EXPECT_EQ(walker.current().place.record, 3u);
    EXPECT_EQ(walker.current().place.offset, 29u + 19);
    // The known 1000 ms plus the 0.25 s of record 3. The 19 in the offset above is the length of
    // record 2: 14 + 4 + 1.
    EXPECT_EQ(walker.current().place.ms, 1250);
    EXPECT_FALSE(walker.next());
    EXPECT_EQ(walker.ended(), WalkEnd::Cut);
    // After record 1 the walk times record 2, whose delay is too long.
    RecordWalker fromTheFirst = RecordWalker::after(file, buf, {1, 14, 1000}, 29);
    EXPECT_FALSE(fromTheFirst.next());
    EXPECT_EQ(fromTheFirst.ended(), WalkEnd::BadDelay);
    // The walks before left the file elsewhere, so each walk has to find its own starting offset
    // again.
    RecordWalker fromTheSecond = RecordWalker::after(file, buf, {2, 29, 1000}, 29 + 19);
    ASSERT_TRUE(fromTheSecond.next());
    EXPECT_EQ(fromTheSecond.current().place.record, 3u);
    EXPECT_EQ(fromTheSecond.current().place.offset, 29u + 19);
    EXPECT_EQ(fromTheSecond.current().place.ms, 1250);
}

TEST_F(RecordingFileTest, TheWalkerTellsWhatEndedItAndGoesOnUntimedPastADelay)
{
    RecordingBuilder b;
    // Records 1 to 4 start at 14, 29, 47 and 65; record 5 is no record.
    b.header("p", 8, 8).solid("", 0, 0, 1, 1, 1).solid("0.5", 0, 0, 1, 1, 1).solid("3e6", 0, 0, 1, 1, 1)
        .solid("0.25", 0, 0, 1, 1, 1).text("XYZ!");
    b.writeTo(dir.file("w.qzt"));
    file.open(dir.file("w.qzt"));
    Bytes buf;
    RecordWalker walker(file, buf, {1, 14, 0});
    // Runs to the end; only the stopping place matters here.
    while (walker.next()) {
    }
    ASSERT_EQ(walker.ended(), WalkEnd::BadDelay);
    EXPECT_EQ(walker.endedAt().header.delayText, "3e6");
    // The header of the refused record was read in full, so the place of its pixels is known: 47 +
    // 14 + 3 = 64.
    EXPECT_EQ(walker.endedAt().pixelsAt, 47u + 14 + 3);
    // The time stays that of record 2, the last one the clock accepted.
    EXPECT_EQ(walker.endedAt().place.ms, 500);
    // Lifts the end caused by a delay: the walk takes up the very record it stopped at and goes on
    // without a clock.
    walker.goOnUntimed();
    std::vector<std::uint64_t> offsets;
    while (walker.next()) {
        offsets.push_back(walker.current().place.offset);
        // The time stands still from here on: even the good 0.25 of record 4 adds nothing.
        EXPECT_EQ(walker.current().place.ms, 500);
    }
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{47, 65}));
    // Going on untimed passes over delays only. A bad marker still ends the walk, because the
    // start of any further record is then unknown.
    EXPECT_EQ(walker.ended(), WalkEnd::BadMarker);
    EXPECT_EQ(walker.endedAt().place.record, 5u);
    file.close();
}
