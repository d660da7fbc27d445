// The two companion commands run as a user runs them: exit statuses, what
// goes to standard output and standard error, pipes into ffmpeg and head.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/CommandLine.h"
#include "testing/Commands.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/Y4m.h"

using namespace telmora;

namespace {

// Runs the built command-line programs as child processes on small recordings made for each test,
// and compares exit status, standard output and standard error with what is expected.
// RecordingBuilder makes the bytes and a TempDir holds the files until the test ends. Commands go
// through shell() when they need quoting, pipes or redirection, through onTerminal() when a
// terminal changes the behaviour, and through intoClosedPipe() when the reader must be gone. One
// test calls the number and time parsers directly. Offsets, times and frame counts follow from the
// bytes built, so changing a recording means working them out again.
const std::string probe = TELMORA_PROBE;
const std::string exporter = TELMORA_EXPORT;

// Full 64 x 48 records of changing content, 0.1 s apart.
std::string movingRecording(TempDir& dir, int records)
{
    RecordingBuilder b;
    b.header("moving", 64, 48);
    for (int k = 0; k < records; ++k) {
        // One byte a pixel, 64 * 48 = 3072, just what the record's rectangle promises; any other
        // count would make a broken record.
        std::vector<std::uint8_t> pixels(64 * 48);
        // The cast keeps the value modulo 256: pixel 100 is 300 - 256 = 44 in record 0 and 340 -
        // 256 = 84 in record 1. Each record is 40 levels from the one before, so no two
        // neighbouring screens are alike.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 3 + k * 40);
        b.record("0.1", 0, 0, 64, 48, pixels);
    }
    return b.writeIn(dir, "moving.qzt");
}

// The most memory `argv` held while it ran, in KiB, its output thrown away;
// -1 when it did not end with status `status`.
long peakKiB(const std::vector<std::string>& argv, int status)
{
    // The arguments are gathered before the fork, so the child has only descriptors to set and a
    // program to start. The pointers lead into `argv`, which outlives the call.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execve finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    // Under AddressSanitizer, memory freed is held back for a while; the
    // program's own holding is what counts here.
    std::vector<std::string> environment;
    // The old ASAN_OPTIONS is left out here because a changed one is added below; with two entries
    // of one name, the program could read the old one.
    for (char** name = environ; *name; ++name)
        if (std::strncmp(*name, "ASAN_OPTIONS=", 13) != 0)
            environment.push_back(*name);
    // Options already set are kept and the new one follows them after a colon, the sanitizer's
    // separator. With "a=1" set, the entry becomes "ASAN_OPTIONS=a=1:quarantine_size_mb=0".
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                          ":quarantine_size_mb=0");
    std::vector<char*> envp;
    // Pointers are taken only once `environment` has its last entry: a later push_back could move
    // the strings and leave these dangling.
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A fork of its own, since wait4 reports the resource use of the one child it waits for.
    pid_t child = ::fork();
    if (child == 0) {
        // Both outputs go to /dev/null, so the child cannot stall on a full pipe that nobody reads
        // while the parent waits.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int raw = 0;
    rusage usage{};
    // A failed fork, a failed wait, an end by signal and a wrong status all give -1, so a run that
    // broke off early cannot pass for one that needed little memory. A program that could not be
    // started ends with 127 and is caught here too.
    if (child < 0 || ::wait4(child, &raw, 0, &usage) != child || !WIFEXITED(raw) ||
        WEXITSTATUS(raw) != status)
        return -1;
    // Linux counts ru_maxrss in KiB, the unit the callers compare in.
    return usage.ru_maxrss;
}

}  // namespace

// Status 0 is for a whole recording, 1 for one with a problem after a readable start, and 2 when
// there is nothing to report on: no recording, no file, no argument or a failing read.
TEST(Commands, ProbeExitStatusesAndOutputs)
{
    TempDir dir;
    RecordingBuilder clean, damaged, none;
    clean.header("desk", 640, 480).solid("0.25", 0, 0, 2, 2, 9).solid("0.5", 2, 0, 2, 2, 9);
    damaged = clean;
    // Two bytes where a record should begin, too few for its marker of three, so the file counts
    // as cut short and not as holding a wrong marker.
    damaged.text("RE");
    none.text("KASPUL1");
    clean.writeTo(dir.file("clean.qzt"));
    damaged.writeTo(dir.file("damaged.qzt"));
    none.writeTo(dir.file("none.qzt"));

    Ran c = shell(dir, probe + " " + q(dir.file("clean.qzt")));
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("frame records   2"), std::string::npos) << c.out;
    EXPECT_EQ(c.err, "");
    // A problem in the data does not silence the report: the status is 1, yet the findings are
    // still on standard output.
    Ran d = shell(dir, probe + " " + q(dir.file("damaged.qzt")));
    EXPECT_EQ(d.status, 1);
    // The header takes 17 bytes, the first record 22 and the second 21, which makes 60; the two
    // stray bytes bring the end of the file to 62. The problem belongs to record 3, the one that
    // was about to begin.
    EXPECT_NE(d.out.find("truncated at byte 62, record 3"), std::string::npos) << d.out;
    // missing.qzt is never written, so the second round tries a file that does not exist.
    for (const std::string& file : {dir.file("none.qzt"), dir.file("missing.qzt")}) {
        Ran n = shell(dir, probe + " " + q(file) + " --json");
        EXPECT_EQ(n.status, 2);
        // Even with --json nothing goes to standard output, so a program reading it cannot take an
        // error for a result.
        EXPECT_EQ(n.out, "");
        ASSERT_FALSE(n.err.empty());
        // The first newline being the last character proves two things at once: the message ends
        // its line, and it has only that one.
        EXPECT_EQ(n.err.find('\n'), n.err.size() - 1) << "one line: " << n.err;
    }
    EXPECT_EQ(shell(dir, probe).status, 2);
#ifdef __linux__
    // Reads of this file fail with EIO: a failing disk, not a verdict on data.
    Ran failing = shell(dir, probe + " /proc/self/mem --json");
    // The recording could not be judged, so this is 2 and not the 1 of a damaged file.
    EXPECT_EQ(failing.status, 2);
    EXPECT_EQ(failing.out, "");
    EXPECT_EQ(failing.err,
              "telmora-probe: Cannot read \"/proc/self/mem\": Input/output error.\n");
#endif
}

TEST(Commands, ProbeJsonParsesBackWithExactlyItsKeys)
{
    TempDir dir;
    RecordingBuilder b;
    // The name holds a lone 0xE9 byte, which is not UTF-8, and quotes that JSON must escape. The
    // second record starts at x = 60 and is 8 wide, so it ends at 68 on a screen of 64.
    b.header("caf\xE9 \"1\"", 64, 48).solid("", 0, 0, 2, 2, 9).solid("0.5", 60, 0, 8, 2, 9)
        .text("XYZ");
    b.writeTo(dir.file("r.qzt"));
    Ran r = shell(dir, probe + " " + q(dir.file("r.qzt")) + " --json");
    EXPECT_EQ(r.status, 1);
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    QJsonObject o = doc.object();
    QStringList keys = o.keys();
    keys.sort();
    // Sorted and joined, the keys are compared as a whole, so an added key fails here just as a
    // missing or renamed one does.
    EXPECT_EQ(keys.join(",").toStdString(),
              "clean,duration_ms,file_bytes,height,name,outside_screen,pixel_bytes,problem,"
              "records,width");
    // The byte 0xE9 was read as Latin-1 and comes back as the two UTF-8 bytes of the same letter.
    EXPECT_EQ(o["name"].toString().toStdString(), "caf\xC3\xA9 \"1\"");
    EXPECT_EQ(o["width"].toInt(), 64);
    EXPECT_EQ(o["height"].toInt(), 48);
    EXPECT_EQ(o["file_bytes"].toInteger(), static_cast<qint64>(b.size()));
    EXPECT_EQ(o["records"].toInt(), 2);
    // 2 x 2 and 8 x 2 pixels: 4 + 16 = 20. The part of the second record beyond the screen's edge
    // is counted too.
    EXPECT_EQ(o["pixel_bytes"].toInt(), 20);
    EXPECT_EQ(o["outside_screen"].toInt(), 1);
    // The first record shows at 0 and the second 0.5 s later; the duration is the time of the last
    // record.
    EXPECT_EQ(o["duration_ms"].toInt(), 500);
    // The default of true makes a missing or non-boolean "clean" fail instead of passing for
    // false.
    EXPECT_FALSE(o["clean"].toBool(true));
    QJsonObject p = o["problem"].toObject();
    QStringList problemKeys = p.keys();
    problemKeys.sort();
    EXPECT_EQ(problemKeys.join(",").toStdString(), "kind,message,offset,record");
    EXPECT_EQ(p["kind"].toString().toStdString(), "bad_marker");
    // The three bytes "XYZ" end the file, so the bad marker starts three bytes before its end.
    EXPECT_EQ(p["offset"].toInteger(), static_cast<qint64>(b.size() - 3));
    EXPECT_EQ(p["record"].toInt(), 3);
    // The message quotes the bytes found in place of the marker, in hexadecimal.
    EXPECT_NE(p["message"].toString().toStdString().find("58 59 5A"), std::string::npos);
}

TEST(Commands, ProbeListsTheRecordsInTheTableAndInJson)
{
    TempDir dir;
    RecordingBuilder b;
    // Records at 14 and 32; the second's delay would retitle the terminal.
    b.header("r", 64, 48).solid("", 0, 0, 2, 2, 9).solid("0.5\x1b]0;T\x07", 60, 1, 8, 2, 9).text("X");
    b.writeTo(dir.file("r.qzt"));
    Ran plain = shell(dir, probe + " " + q(dir.file("r.qzt")) + " --records");
    EXPECT_EQ(plain.status, 1);
    // Only the part before the summary is compared exactly, spaces included. The header is 14
    // bytes long and the first record 18, which puts the second at 32. Its delay still counts as
    // 0.5 s, though other characters follow the number, and is shown with its control bytes
    // escaped.
    EXPECT_EQ(plain.out.substr(0, plain.out.find("\nfile ")),
              "  record        offset      time (s)  rectangle                 delay\n"
              "       1            14         0.000  2 x 2 at 0, 0             \"\"\n"
              "       2            32         0.500  8 x 2 at 60, 1            \"0.5\\x1b]0;T\\x07\"\n");
    EXPECT_NE(plain.out.find("\nframe records   2\n"), std::string::npos) << plain.out;

    Ran json = shell(dir, probe + " " + q(dir.file("r.qzt")) + " --records --json");
    EXPECT_EQ(json.status, 1);
    // JSON must carry the escape character as an escape sequence, so that printing the output does
    // not act on the terminal. The last check of this test shows that parsing brings the original
    // bytes back.
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    QJsonParseError error{};
    QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
    EXPECT_EQ(o["records"].toInt(), 2);
    // One stray byte is enough for bad_marker here, where the "RE" of the first test counts as
    // truncated: an X cannot begin a marker.
    EXPECT_EQ(o["problem"].toObject()["kind"].toString().toStdString(), "bad_marker");
    QJsonArray frames = o["frames"].toArray();
    ASSERT_EQ(frames.size(), 2);
    QStringList keys = frames[1].toObject().keys();
    keys.sort();
    EXPECT_EQ(keys.join(",").toStdString(), "delay,height,index,offset,time_ms,width,x,y");
    QJsonObject second = frames[1].toObject();
    EXPECT_EQ(second["index"].toInt(), 2);
    EXPECT_EQ(second["offset"].toInt(), 32);
    EXPECT_EQ(second["time_ms"].toInt(), 500);
    EXPECT_EQ(second["x"].toInt(), 60);
    EXPECT_EQ(second["y"].toInt(), 1);
    EXPECT_EQ(second["width"].toInt(), 8);
    EXPECT_EQ(second["height"].toInt(), 2);
    EXPECT_EQ(second["delay"].toString().toStdString(), "0.5\x1b]0;T\x07");
}

TEST(Commands, ProbeListsMillionsOfRecordsInFlatMemory)
{
    TempDir dir;
    // Half a million records of no pixels: some 50 MB of JSON, which a
    // listing held until the end would hold.
    RecordingBuilder many, few;
    // Both recordings have the same header and the same kind of record, so the count of records is
    // the only difference between the two measurements.
    many.header("m", 8, 8);
    few.header("m", 8, 8);
    for (int k = 0; k < 500000; ++k)
        many.solid("0.1", 0, 0, 0, 0, 0);
    for (int k = 0; k < 10; ++k)
        few.solid("0.1", 0, 0, 0, 0, 0);
    many.writeTo(dir.file("many.qzt"));
    few.writeTo(dir.file("few.qzt"));
    // "--" only ends the options, so it stands in for --json and gives the plain table with the
    // same number of arguments. Both forms of the listing have to stay flat.
    for (const char* json : {"--json", "--"}) {
        SCOPED_TRACE(json);
        long small = peakKiB({probe, "--records", json, dir.file("few.qzt")}, 0);
        long large = peakKiB({probe, "--records", json, dir.file("many.qzt")}, 0);
        // A run that failed gives -1, and a difference of two such values would pass the limit
        // below.
        ASSERT_GT(small, 0);
        ASSERT_GT(large, 0);
        // The larger file is about 8.5 MB, 17 bytes a record, so 16 MiB leaves room for the file's
        // own bytes but not for a listing of some 50 MB.
        EXPECT_LT(large - small, 16 * 1024) << small << " KiB for 10 records, " << large << " KiB for 500000";
    }
}

TEST(Commands, FfmpegReadsTheStreamBackByteForByte)
{
    TempDir dir;
    std::string recording = movingRecording(dir, 5);
    Ran ours = shell(dir, exporter + " " + q(recording) + " -o " + q(dir.file("ours.y4m")));
    ASSERT_EQ(ours.status, 0) << ours.err;
    // 64 * 48 is the size of one frame's picture, which parseStream needs to find where the next
    // frame begins.
    Stream stream = parseStream(fileBytes(dir.file("ours.y4m")), 64 * 48);
    ASSERT_TRUE(stream.wellFormed);
    // 0.1 s apart at 30 fps: record 5 at 400 ms, frame 12.
    ASSERT_EQ(stream.frames.size(), 13u);
    // ffmpeg's raw output has no header and no frame marks, so the frames are joined end to end
    // for the comparison: 13 * 3072 = 39936 bytes.
    std::vector<std::uint8_t> expected;
    for (const auto& frame : stream.frames)
        expected.insert(expected.end(), frame.begin(), frame.end());

    // The test script installs ffmpeg; its absence is a failure here.
    Ran read = shell(dir, exporter + " " + q(recording) +
                              " | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -f rawvideo "
                              "-pix_fmt gray - > " + q(dir.file("raw.gray")));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err, "");
    // Equality of every byte also shows that ffmpeg took the gray levels as they are; a change of
    // range on the way would alter them.
    EXPECT_TRUE(fileBytes(dir.file("raw.gray")) == expected);
}

namespace {

// Runs `argv` with its standard output a pipe whose reader is gone before it
// starts, so that its first write there fails; standard error is caught.
Ran intoClosedPipe(const TempDir& dir, const std::vector<std::string>& argv)
{
    // The status stays -1 when the pipe or the fork fails or a signal ends the child, and no case
    // expects that value.
    Ran ran;
    int ends[2];
    if (::pipe(ends) != 0)
        return ran;
    ::close(ends[0]);
    // Standard error goes to a file and not to a second pipe, so the parent can simply wait for
    // the child and read it afterwards.
    const std::string err = dir.file("stderr");
    pid_t child = ::fork();
    if (child == 0) {
        // Opened in the child, before the program starts, and emptied if an earlier case in the
        // same folder left it.
        int caught = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(ends[1], 1);
        ::dup2(caught, 2);
        // As a shell leaves it for the programs it starts.
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    // With SIGPIPE at its default, a program that does nothing about it is killed by its first
    // write and ends here without an exit status, which leaves -1.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        ran.status = WEXITSTATUS(status);
    ran.err = readText(err);
    return ran;
}

}  // namespace

TEST(Commands, AReaderThatGoesAwayEndsEachCommandQuietlyWithItsStatus)
{
    TempDir dir;
    // Far more than a pipe holds, so the export is still writing when head
    // has gone.
    std::string recording = movingRecording(dir, 200);
    // PIPESTATUS is bash's list of the statuses in the last pipeline; entry 0 is the exporter's,
    // which head's own would otherwise hide. It must be read by the very next command. The 200
    // records make 598 frames of 3078 bytes, about 1.8 MB, against the 100 bytes head takes.
    Ran r = shell(dir, exporter + " " + q(recording) +
                           " | head -c 100 > /dev/null; echo ${PIPESTATUS[0]} > " +
                           q(dir.file("status")));
    EXPECT_EQ(readText(dir.file("status")), "1\n");
    EXPECT_EQ(r.err, "");

    // A signal would end them with none of the statuses they document.
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    // A failed write has the status each command gives for other output errors: 1 from the
    // exporter and 2 from the probe, as the /dev/full cases further down also expect.
    std::vector<Case> cases = {
        {{exporter, recording}, 1},
        {{probe, recording}, 2},
        {{probe, recording, "--records", "--json"}, 2},
    };
#ifdef TELMORA_THUMBNAIL
    // Only builds that name a thumbnail program run it; "-o -" sends its picture into the closed
    // pipe.
    cases.push_back({{TELMORA_THUMBNAIL, recording, "-o", "-"}, 1});
#endif
    for (const Case& c : cases) {
        std::string all;
        for (const std::string& arg : c.argv)
            all += " " + arg;
        SCOPED_TRACE(all);
        Ran ran = intoClosedPipe(dir, c.argv);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.err, "");
    }
}

TEST(Commands, ExportStatusesAndThePicture)
{
    TempDir dir;
    RecordingBuilder none, damaged;
    // The name's length byte says 3 but only two bytes follow, so the file ends inside the header.
    // A right start alone does not make it a recording.
    none.text(std::string(magic)).byte(3).text("ab");
    none.writeTo(dir.file("none.qzt"));
    damaged.header("d", 4, 4).solid("", 0, 0, 4, 4, 50).solid("", 0, 0, 2, 2, 200).text("?");
    damaged.writeTo(dir.file("damaged.qzt"));

    Ran n = shell(dir, exporter + " " + q(dir.file("none.qzt")));
    EXPECT_EQ(n.status, 2);
    EXPECT_EQ(n.out, "");
    EXPECT_NE(n.err.find("not a recording"), std::string::npos) << n.err;

    // The damage comes after two whole records, so both are still exported: status 1 and a message
    // about record 3, with a well-formed stream on standard output.
    Ran d = shell(dir, exporter + " " + q(dir.file("damaged.qzt")) + " --fps 10");
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("record 3: "), std::string::npos) << d.err;
    Stream stream = parseStream({d.out.begin(), d.out.end()}, 16);
    ASSERT_TRUE(stream.wellFormed);
    // The rate in the header is the one asked for with --fps, written as a fraction: 10 becomes
    // F10:1.
    EXPECT_EQ(stream.header, "YUV4MPEG2 W4 H4 F10:1 Ip A1:1 Cmono XCOLORRANGE=FULL");
    EXPECT_EQ(stream.frames.size(), 3u);  // 0, 100 ms, and 200 ms showing record 2

    Ran p = shell(dir, exporter + " " + q(dir.file("damaged.qzt")) + " --frame 2 -o " +
                           q(dir.file("two.png")));
    // Status 0 in spite of the damage: record 2 lies before it, and a single picture does not
    // depend on what comes later.
    EXPECT_EQ(p.status, 0) << p.err;
    // A PNG file starts with one non-text byte, followed by these three letters.
    EXPECT_EQ(readText(dir.file("two.png")).substr(1, 3), "PNG");

    // The empty entry runs the exporter with no arguments at all; the others follow a readable
    // recording, so only the option can be what is refused.
    for (const char* bad : {"--fps 0", "--fps x", "--frame 0", "--frame", "--tempo 2", ""})
        EXPECT_EQ(shell(dir, exporter + " " + (*bad ? q(dir.file("damaged.qzt")) + " " + bad : std::string())).status, 2)
            << bad;
}

TEST(Commands, TheProgressLineGoesOnlyToATerminal)
{
    TempDir dir;
    std::string recording = movingRecording(dir, 3);
    // Here standard error is captured and not a terminal, so a successful export says nothing.
    Ran piped = shell(dir, exporter + " " + q(recording) + " -o /dev/null");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    Ran shown = onTerminal({exporter, recording, "-o", "/dev/null"});
    EXPECT_EQ(shown.status, 0);
    // The three records show at 0, 100 and 200 ms. At 30 frames a second the last one falls on
    // frame 6, and counting from 0 that makes 7 frames.
    EXPECT_NE(shown.out.find("100% of the file, 7 frames"), std::string::npos) << shown.out;
}

TEST(Commands, MessagesAndArguments)
{
    TempDir dir;
    RecordingBuilder good;
    good.header("g", 4, 4).solid("", 0, 0, 4, 4, 9).solid("0.5", 0, 0, 2, 2, 1);
    good.writeTo(dir.file("good.qzt"));
    // A recording whose name looks like an option; the cases reach it with "--" before the name.
    good.writeTo(dir.file("-x"));
    // A builder nothing was added to writes a file of 0 bytes.
    RecordingBuilder().writeTo(dir.file("empty.qzt"));
    const std::string g = q(dir.file("good.qzt"));
    const std::string version = TELMORA_VERSION;
    struct Case {
        std::string command;
        int status;
        std::string out;  // what standard output starts with
        std::string err;  // all of standard error
    };
    // The expected numbers come from good.qzt. Its header is 14 bytes and its first record 30, so
    // the second is at 44. That one covers only x and y from 0 to 1, so --changes 2,2,2,2 lists
    // record 1 alone. The stream has 16 frames, for times 0 to 500 ms at 30 fps, each 6 + 16
    // bytes, after a header line of 53: 16 * 22 + 53 = 405. Help wins over a bad value, as "-h
    // --fps 0" shows.
    const std::vector<Case> cases = {
        {probe + " " + g + " >/dev/full", 2, "",
         "telmora-probe: cannot write standard output: No space left on device.\n"},
        {probe + " " + g + " --json >/dev/full", 2, "",
         "telmora-probe: cannot write standard output: No space left on device.\n"},
        {exporter + " " + g + " -o /dev/full", 1, "",
         "telmora-export: cannot write \"/dev/full\": No space left on device.\n"},
        {probe + " --help", 0, "usage: telmora-probe FILE [--records] [--changes X,Y,W,H] [--json]\n", ""},
        {probe + " " + g + " -h", 0, "usage: telmora-probe FILE [--records] [--changes X,Y,W,H] [--json]\n", ""},
        {probe + " " + g + " --changes 0,0,4,4 --json", 0,
         "{\"changes\":[{\"index\":1,\"offset\":14,\"time_ms\":0},{\"index\":2,\"offset\":44,\"time_ms\":500}],"
         "\"name\":\"g\"",
         ""},
        {probe + " " + g + " --changes 2,2,2,2", 0, "  record        offset      time (s)\n"
                                                    "       1            14         0.000\n\nfile ", ""},
        {probe + " " + g + " --changes 3,0,2,1", 2, "",
         "telmora-probe: --changes 3,0,2,1 reaches outside the recorded screen of 4 x 4: X + W may be at "
         "most 4 and Y + H at most 4.\n"},
        {probe + " " + g + " --changes 0,0,0,4", 2, "",
         "telmora-probe: --changes 0,0,0,4: must be X,Y,W,H: four whole numbers from 0 to 32767, W and H "
         "at least 1\n"},
        {exporter + " --help", 0, "usage: telmora-export FILE [--fps N] [--max-bytes BYTES]", ""},
        {exporter + " -h --fps 0", 0, "usage: telmora-export FILE", ""},
        {probe + " --version", 0, "telmora-probe " + version + "\n", ""},
        {exporter + " --version", 0, "telmora-export " + version + "\n", ""},
        {exporter + " " + g + " --fps 0", 2, "",
         "telmora-export: --fps 0: must be a whole number from 1 to 1000\n"},
        {exporter + " " + g + " --fps 1001", 2, "",
         "telmora-export: --fps 1001: must be a whole number from 1 to 1000\n"},
        {exporter + " " + g + " --fps 2x", 2, "",
         "telmora-export: --fps 2x: must be a whole number from 1 to 1000\n"},
        {exporter + " " + g + " --frame 0", 2, "",
         "telmora-export: --frame 0: must be a whole number from 1 to the number of frame "
         "records\n"},
        {exporter + " " + g + " --max-bytes 0", 2, "",
         "telmora-export: --max-bytes 0: must be a whole number from 1 to 18446744073709551615\n"},
        {exporter + " " + g + " --fps 10 --fps 20", 2, "",
         "telmora-export: --fps is given more than once.\n"},
        {exporter + " " + g + " -o " + q(dir.file("a.y4m")) + " -o " + q(dir.file("b.y4m")), 2, "",
         "telmora-export: -o is given more than once.\n"},
        {probe + " " + g + " --json --json", 2, "", "telmora-probe: --json is given more than once.\n"},
        {probe + " " + g + " --fps 1", 2, "", "telmora-probe: unknown option --fps; see --help.\n"},
        {probe + " " + g + " " + g, 2, "", "telmora-probe: one FILE at a time, not 2.\n"},
        {exporter + " --fps 3", 2, "", "telmora-export: no FILE given; see --help.\n"},
        {exporter + " " + g + " --format y4m -o ''", 2, "", "telmora-export: cannot write \"\": no name was given.\n"},
        {"cd " + q(dir.file(".")) + " && " + probe + " -- -x", 0, "file            -x\n", ""},
        {"cd " + q(dir.file(".")) + " && " + exporter + " --fps 1 -o x.y4m -- -x && head -c 9 x.y4m", 0,
         "YUV4MPEG2", ""},
        {probe + " " + q(dir.file("empty.qzt")), 2, "",
         "telmora-probe: \"" + dir.file("empty.qzt") + "\" is not a recording: the file is empty.\n"},
        {exporter + " " + q(dir.file("empty.qzt")), 2, "",
         "telmora-export: \"" + dir.file("empty.qzt") + "\" is not a recording: the file is empty.\n"},
        {exporter + " " + g + " --max-bytes 100", 2, "",
         "telmora-export: the stream would take 405 bytes at 30 fps, more than the "
         "limit of 100 bytes; --max-bytes BYTES allows more, or --fps fewer frames.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Ran r = shell(dir, c.command);
        EXPECT_EQ(r.status, c.status);
        // Only the beginning is compared, so a case can give the first line of a long output.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        // An empty beginning matches any output, so a case that expects none needs this check of
        // its own.
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
    }
}

namespace {

#ifdef TELMORA_PLAYER
// Defined only where the build names a player program; the tests that run it stand under the same
// condition.
const std::string player = TELMORA_PLAYER;
// The player as on a machine with no display at all.
const std::string playerWithoutDisplay =
    "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + player;
#endif

// A recording of two records, 0.5 s apart, named good.qzt in `dir`.
std::string goodRecording(TempDir& dir)
{
    RecordingBuilder good;
    // The bytes are the same as in MessagesAndArguments: a 4 x 4 screen filled with 9, then its
    // top-left 2 x 2 set to 1 half a second later.
    good.header("g", 4, 4).solid("", 0, 0, 4, 4, 9).solid("0.5", 0, 0, 2, 2, 1);
    return good.writeIn(dir, "good.qzt");
}

}  // namespace

TEST(Commands, NumbersAndTimesArePlainDecimal)
{
    using cli::decimalNumber;
    using cli::timeMs;
    using cli::wholeNumber;
    // An empty `ms` means the text must be refused, so one comparison serves both outcomes.
    struct Time {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // 1:02:03.5 is 3600 + 120 + 3.5 s = 3723500 ms, and 0.0005 s rounds up to 1 ms. The first part
    // may pass 59, as in 90:00 or 100:59:59.999, but the later parts need two digits and stay
    // below 60, which refuses 1:60, 0:7 and 1:60:00. A bare "2." is taken, while "0:12." is not.
    for (const Time& t : std::vector<Time>{
             {"7.5", 7500}, {"0", 0}, {".5", 500}, {"2.", 2000}, {"0.0005", 1},
             {"0:12", 12000}, {"1:02:03.5", 3723500}, {"12:34.567", 754567},
             {"90:00", 5400000}, {"0:00:00", 0}, {"100:59:59.999", 363599999},
             {"1e2", {}}, {"+3", {}}, {" 2", {}}, {"2 ", {}}, {"0x10", {}}, {"-1", {}},
             {"", {}}, {".", {}}, {"inf", {}}, {"nan", {}}, {"1,5", {}},
             {"1:60", {}}, {"0:7", {}}, {":12", {}}, {"0:12.", {}}, {"1:2:3", {}},
             {"1:60:00", {}}, {"1:002:03", {}}, {":1:00", {}}, {"1:02:03:04", {}},
             {"0:0x", {}}, {"\xD9\xA3", {}}}) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(timeMs(t.text), t.ms);
    }
    for (const char* text : {"0x10", "+3", " 2", "1e2", "inf", "nan", "", ".", "-0.5", "1.2.3"})
        EXPECT_FALSE(decimalNumber(text)) << "[" << text << "]";
    // Exact equality is meant: the text has to give the same double as the literal 0.1.
    EXPECT_EQ(decimalNumber("0.1"), 0.1);
    EXPECT_EQ(decimalNumber("100"), 100.0);
    // The last text is one more than 64 bits can hold; it must be refused and not wrap round to 0.
    for (const char* text : {"0x10", "+3", " 2", "1e2", "-0", "", "1.0", "18446744073709551616"})
        EXPECT_FALSE(wholeNumber(text)) << "[" << text << "]";
    // Leading zeros are allowed and do not switch to octal.
    EXPECT_EQ(wholeNumber("007"), 7u);
    EXPECT_EQ(wholeNumber("18446744073709551615"), UINT64_MAX);
}

TEST(Commands, EveryOptionRefusesAValueOfAnotherSyntaxOrRange)
{
    TempDir dir;
    const std::string g = q(goodRecording(dir));
    // These texts are the ends of messages, shared by the options that take the same kind of
    // value. A change of wording or limits in a program has to be made here as well.
    const std::string time = "a time from 0 to 1000000000 s, as seconds (7.5) or [H:]M:SS[.fff] "
                             "(1:02:03.5)";
    const std::string fps = "a whole number from 1 to 1000";
    const std::string speed = "a number from 0.1 to 100";
    const std::string idle = "a number of seconds from 0 to 1000000000";
    const std::string last = "a number of seconds from 0 to 86400";
    const std::string crop = "four whole numbers X,Y,W,H up to 32767, W and H 1 at least";
    struct Case {
        std::string arguments;  // of export: after the recording
        std::string err;        // all of standard error after the program's name
    };
    // The quotes in ' 2' are for the shell, so the program gets the space, and the message shows
    // it as a second one after the option's name. The last two cases are well formed and fail only
    // against the 4 x 4 screen: 1 + 4 and 3 + 2 are both 5.
    const std::vector<Case> exportCases = {
        {"--fps 0x10", "--fps 0x10: must be " + fps},
        {"--fps ' 2'", "--fps  2: must be " + fps},
        {"--max-bytes +3", "--max-bytes +3: must be a whole number from 1 to 18446744073709551615"},
        {"--frame 1e2", "--frame 1e2: must be a whole number from 1 to the number of frame records"},
        {"--speed 0x10", "--speed 0x10: must be " + speed},
        {"--speed ' 2'", "--speed  2: must be " + speed},
        {"--speed +3", "--speed +3: must be " + speed},
        {"--speed 1e2", "--speed 1e2: must be " + speed},
        {"--speed 0.05", "--speed 0.05: must be " + speed},
        {"--idle-limit -1", "--idle-limit -1: must be " + idle},
        {"--idle-limit 1:00", "--idle-limit 1:00: must be " + idle},
        {"--from 1:60", "--from 1:60: must be " + time},
        {"--to 0:7", "--to 0:7: must be " + time},
        {"--from 1e2", "--from 1e2: must be " + time},
        {"--to 99999999999", "--to 99999999999: must be " + time},
        {"--at 1:60 -o p.png", "--at 1:60: must be " + time},
        {"--fps-cap ' 2'", "--fps-cap  2: must be " + fps},
        {"--last-frame 1e7", "--last-frame 1e7: must be " + last},
        {"--last-frame 86400.5", "--last-frame 86400.5: must be " + last},
        {"--loop +3", "--loop +3: must be a whole number from 0 to 65536"},
        {"--format GIF", "--format GIF: must be one of gif, mp4, webm, mkv, y4m, png"},
        {"--fps", "--fps needs a value."},
        {"--crop 1,2,3", "--crop 1,2,3: must be " + crop},
        {"--crop 1,2,3,4,5", "--crop 1,2,3,4,5: must be " + crop},
        {"--crop 0,0,0,4", "--crop 0,0,0,4: must be " + crop},
        {"--crop 0,-1,2,2", "--crop 0,-1,2,2: must be " + crop},
        {"--crop 0,0,2,32768", "--crop 0,0,2,32768: must be " + crop},
        {"--scale 1/5", "--scale 1/5: must be 1/2, 1/3 or 1/4"},
        {"--scale 2", "--scale 2: must be 1/2, 1/3 or 1/4"},
        {"--max-memory 0", "--max-memory 0: must be a whole number from 1 to 18446744073709551615"},
        // The recording's screen is 4 x 4.
        {"--crop 1,0,4,4 --frame 1 -o c.png",
         "--crop 1,0,4,4 reaches outside the recorded screen of 4×4: X + W must be at most 4 and Y + H at "
         "most 4."},
        {"--crop 0,3,1,2 -o c.y4m",
         "--crop 0,3,1,2 reaches outside the recorded screen of 4×4: X + W must be at most 4 and Y + H at "
         "most 4."},
    };
    // The player takes its options before or after the file, and --at without a file is an error
    // even when its time is good.
    const std::vector<Case> playerCases = {
        {"--at 1e2 " + g, "--at 1e2: must be " + time},
        {"--at ' 2' " + g, "--at  2: must be " + time},
        {g + " --at", "--at needs a value."},
        {"--at 5", "--at 5 needs a FILE to show it in."},
    };
    // Each refusal has the same shape: status 2, an empty standard output and one line that starts
    // with the program's name.
    auto check = [&](const std::string& command, const std::string& program, const std::string& err) {
        SCOPED_TRACE(command);
        Ran r = shell(dir, command);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, program + ": " + err + "\n");
    };
    for (const Case& c : exportCases)
        check(exporter + " " + g + " " + c.arguments, "telmora-export", c.err);
#ifdef TELMORA_PLAYER
    // With no display to connect to, the exact message also shows that the arguments are checked
    // before a window is needed.
    for (const Case& c : playerCases)
        check(playerWithoutDisplay + " " + c.arguments, "telmora", c.err);
#endif
}

TEST(Commands, AtTWritesThePictureOnShowThenAndAsRecordedTakesTheDelaysAsWritten)
{
    TempDir dir;
    RecordingBuilder b;
    // Four screens 33 ms apart as recorded; the player waits 0.12 s for each.
    b.header("drag", 4, 4);
    // The gray levels are 10, 50, 90 and 130, one for each record, so pictures of different
    // records cannot be equal by chance.
    for (int k = 0; k < 4; ++k)
        b.solid(k == 0 ? "" : "0.033", 0, 0, 4, 4, static_cast<std::uint8_t>(10 + 40 * k));
    b.writeTo(dir.file("drag.qzt"));
    // Run from inside the folder, so that plain file names serve for input and output.
    const std::string in = "cd " + q(dir.file(".")) + " && " + exporter + " drag.qzt ";
    // With 0.12 s for each wait, the records show at 0, 0.12, 0.24 and 0.36 s. A time that falls
    // exactly on a record gives that record, and 0.119 still gives the first. An empty frame marks
    // a time past the end, which is refused with the recording's length.
    for (const auto& [at, frame] : std::vector<std::pair<std::string, std::string>>{
             {"0.119", "1"}, {"0:00.12", "2"}, {"0:00:00.36", "4"}, {"7:00", ""}}) {
        SCOPED_TRACE(at);
        Ran byTime = shell(dir, in + "--at " + at + " -o at.png");
        if (frame.empty()) {
            EXPECT_EQ(byTime.status, 2);
            EXPECT_NE(byTime.err.find("lasts 0:00.360"), std::string::npos) << byTime.err;
            continue;
        }
        ASSERT_EQ(byTime.status, 0) << byTime.err;
        ASSERT_EQ(shell(dir, in + "--frame " + frame + " -o frame.png").status, 0);
        // Asking by time and asking by record number must write the same file, so the picture that
        // --frame gives serves as the reference.
        EXPECT_TRUE(fileBytes(dir.file("at.png")) == fileBytes(dir.file("frame.png")));
    }
    // At 30 frames a second the last record shows from frame 11 as the
    // player waits, from frame 3 as recorded (99 ms).
    for (const auto& [option, frames] :
         std::vector<std::pair<std::string, std::size_t>>{{"", 12}, {"--as-recorded", 4}}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(shell(dir, in + option + " -o out.y4m").status, 0);
        Stream stream = parseStream(fileBytes(dir.file("out.y4m")), 16);
        ASSERT_TRUE(stream.wellFormed);
        // The count is the last record's frame plus one. 360 ms is 10.8 frames, shown from frame
        // 11, which makes 12; 99 ms is 2.97, shown from frame 3, which makes 4.
        EXPECT_EQ(stream.frames.size(), frames);
    }
}

TEST(Commands, AnOptionWithNoEffectOnWhatIsWrittenIsRefused)
{
    TempDir dir;
    // The path returned is not needed: the commands below change into the folder and name good.qzt
    // themselves.
    goodRecording(dir);
    // The endings name the outputs an option is for. `timed` and `paced` differ by the web page,
    // which takes options such as --speed but not --fps-cap.
    const std::string timed = "it is for the stream, GIF and video.";
    const std::string paced = "it is for the stream, GIF, video and a web page.";
    struct Case {
        std::string arguments;  // after the recording
        std::string err;
    };
    const std::vector<Case> cases = {
#ifdef TELMORA_HTML
        {"-o x.html --fps-cap 10", "--fps-cap has no effect with -o x.html: " + timed},
        {"-o x.html --loop 1", "--loop has no effect with -o x.html: it is for GIF."},
        {"--at 1 -o x.html", "--at writes a PNG picture, not a web page."},
#else
        {"-o x.html", "this telmora-export was built without web pages (TELMORA_HTML is OFF)."},
#endif
        {"-o x.mp4 --loop 2", "--loop has no effect with -o x.mp4: it is for GIF."},
        {"--format webm --loop 0", "--loop has no effect with --format webm: it is for GIF."},
        {"-o x.y4m --loop 1", "--loop has no effect with -o x.y4m: it is for GIF."},
        {"--loop 1", "--loop has no effect with the stream to standard output: it is for GIF."},
        {"--frame 1 --speed 2", "--speed has no effect with --frame: " + paced},
        {"--from 0.5 --frame 1 -o p.png", "--from has no effect with --frame: " + paced},
        {"--frame 1 --max-bytes 100", "--max-bytes has no effect with --frame: " + paced},
        {"--frame 1 --idle-limit 1", "--idle-limit has no effect with --frame: " + paced},
        {"--frame 1 --fps 10", "--fps has no effect with --frame: it is for the stream."},
        {"-o x.gif --fps 10", "--fps has no effect with -o x.gif: it is for the stream."},
        {"--format mkv --fps 5", "--fps has no effect with --format mkv: it is for the stream."},
        {"--at 1 --speed 2", "--speed has no effect with --at: " + paced},
        {"--at 0.5 --as-recorded -o p.png", "--as-recorded has no effect with --at: " + timed},
        {"--frame 1 --as-recorded", "--as-recorded has no effect with --frame: " + timed},
        {"--frame 1 --at 1 -o p.png", "--frame and --at both choose the picture; give one of them."},
        {"--at 1 -o x.gif", "--at writes a PNG picture, not gif."},
        {"-o p.png", "a PNG picture needs --frame K or --at T."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Ran r = shell(dir, "cd " + q(dir.file(".")) + " && " + exporter + " good.qzt " + c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "telmora-export: " + c.err + "\n");
    }
    // A refusal must come before the output is opened, or an option given by mistake would leave
    // an empty file or wipe an existing one.
    for (const char* out : {"x.mp4", "x.y4m", "p.png", "x.gif", "x.html"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(out))) << out;
}

namespace {

// What a terminal would act on: C0 and C1 controls, DEL, bytes that are no
// UTF-8, bidirectional embeddings, overrides and isolates. The terminal's
// own line ends are allowed.
std::string rawByteIn(const std::string& shown)
{
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by
        // the end of the text fails the check without a read outside it.
        auto u = [&](std::size_t k) { return k < shown.size() ? static_cast<unsigned char>(shown[k]) : 0; };
        // The first byte tells the length of the sequence. 0 marks bytes that cannot start one:
        // the continuation bytes 0x80 to 0xBF, and 0xC0 and 0xC1, which do not occur in UTF-8.
        const std::size_t length = u(i) < 0x80 ? 1 : u(i) >= 0xF0 ? 4 : u(i) >= 0xE0 ? 3 : u(i) >= 0xC2 ? 2 : 0;
        bool fine = length > 0 && i + length <= shown.size();
        for (std::size_t k = 1; fine && k < length; ++k)
            fine = (u(i + k) & 0xC0) == 0x80;
        // 0xC2 followed by a byte below 0xA0 is a C1 control, U+0080 to U+009F. 0xE2 0x80 with
        // 0xAA to 0xAE is U+202A to U+202E, the embeddings and overrides; 0xE2 0x81 with 0xA6 to
        // 0xA9 is U+2066 to U+2069, the isolates.
        if ((u(i) < 0x20 && u(i) != '\r' && u(i) != '\n') || u(i) == 0x7F || !fine ||
            (u(i) == 0xC2 && u(i + 1) < 0xA0) ||
            (u(i) == 0xE2 && ((u(i + 1) == 0x80 && u(i + 2) >= 0xAA && u(i + 2) <= 0xAE) ||
                              (u(i + 1) == 0x81 && u(i + 2) >= 0xA6 && u(i + 2) <= 0xA9))))
            return "a raw byte at " + std::to_string(i) + " of: " + shown;
        // Steps over the rest of the sequence, the loop adding the last 1. A length of 0 has
        // returned above, so the subtraction cannot wrap.
        i += length - 1;
    }
    return "";
}

}  // namespace

TEST(Commands, NoMessageShowsAHostileNameRawOnATerminal)
{
    TempDir dir;
    const std::string good = goodRecording(dir);
    // Retitles the terminal, a C1 control as UTF-8 and as a lone byte, and a
    // right-to-left override.
    const std::string hostile = "\x1b]0;T\x07\xC2\x9B\x9b\xE2\x80\xAE";
    // The two forms of the C1 control, 0xC2 0x9B and the lone 0x9B, look the same once escaped,
    // hence \x9b twice.
    const std::string escaped = "\\x1b]0;T\\x07\\x9b\\x9b\\u202e";
    const std::string named = dir.file(hostile + ".qzt");
    RecordingBuilder().header("g", 4, 4).solid("", 0, 0, 4, 4, 9).writeTo(named);
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    // The hostile text comes in by each way a message can quote it: a missing file, a file that
    // opens, an unknown option, an output folder that does not exist, and the value of an option.
    std::vector<Case> cases = {
        {{probe, dir.file("missing" + hostile)}, 2},
        {{probe, named}, 0},
        {{probe, named, "--records"}, 0},
        {{probe, good, "-" + hostile}, 2},
        {{exporter, dir.file("missing" + hostile), "-o", dir.file("x.y4m")}, 2},
        {{exporter, good, "-o", dir.file(hostile + "/x.gif")}, 2},
        {{exporter, good, "--fps", hostile}, 2},
        {{exporter, good, "--from", hostile}, 2},
        {{exporter, good, "--" + hostile}, 2},
    };
#ifdef TELMORA_PLAYER
    cases.push_back({{player, "-" + hostile}, 2});
    cases.push_back({{player, "--at", hostile, good}, 2});
#endif
    for (const Case& c : cases) {
        std::string all;
        for (const std::string& arg : c.argv)
            all += " [" + cli::escapedForTerminal(arg) + "]";
        // The arguments are escaped in the trace too, so a failing test does not send the hostile
        // bytes to the terminal it runs on.
        SCOPED_TRACE(all);
        Ran r = onTerminal(c.argv);
        EXPECT_EQ(r.status, c.status);
        // Finding the escaped form shows that the name was printed and not just dropped, which the
        // check for raw bytes below would let pass.
        EXPECT_NE(r.out.find(escaped), std::string::npos) << cli::escapedForTerminal(r.out);
        EXPECT_EQ(rawByteIn(r.out), "");
    }
}

TEST(Commands, AStreamOrAPictureIsNotWrittenToATerminal)
{
    TempDir dir;
    const std::string good = goodRecording(dir);
    // The format is the one the message must name. With no options it is y4m, "-o -" counts as
    // standard output just as leaving -o out does, and --frame alone makes it png.
    for (const auto& [argv, format] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{exporter, good}, "y4m"},
             {{exporter, good, "-o", "-"}, "y4m"},
             {{exporter, good, "--frame", "1"}, "png"},
             {{exporter, good, "--format", "gif"}, "gif"}}) {
        SCOPED_TRACE(format);
        Ran r = onTerminal(argv);
        EXPECT_EQ(r.status, 2);
        // Comparing the whole output proves that no byte of the data came before or after the
        // message. The terminal turns the program's newline into \r\n.
        EXPECT_EQ(r.out, "telmora-export: will not write " + format +
                             " data to a terminal: give -o OUT, or pipe standard output to a "
                             "program.\r\n");
    }
}
