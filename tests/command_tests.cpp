// The two companion commands run as a user runs them: exit statuses, what
// goes to standard output and standard error, pipes into ffmpeg and head.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <string>

#include "testing/Commands.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/Y4m.h"

using namespace telmora;

namespace {

const std::string probe = TELMORA_PROBE;
const std::string exporter = TELMORA_EXPORT;

// Full 64 x 48 records of changing content, 0.1 s apart.
std::string movingRecording(TempDir& dir, int records)
{
    RecordingBuilder b;
    b.header("moving", 64, 48);
    for (int k = 0; k < records; ++k) {
        std::vector<std::uint8_t> pixels(64 * 48);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 3 + k * 40);
        b.record("0.1", 0, 0, 64, 48, pixels);
    }
    return b.writeIn(dir, "moving.qzt");
}

}  // namespace

TEST(Commands, ProbeExitStatusesAndOutputs)
{
    TempDir dir;
    RecordingBuilder clean, damaged, none;
    clean.header("desk", 640, 480).solid("0.25", 0, 0, 2, 2, 9).solid("0.5", 2, 0, 2, 2, 9);
    damaged = clean;
    damaged.text("RE");
    none.text("KASPUL1");
    clean.writeTo(dir.file("clean.qzt"));
    damaged.writeTo(dir.file("damaged.qzt"));
    none.writeTo(dir.file("none.qzt"));

    Ran c = shell(dir, probe + " " + q(dir.file("clean.qzt")));
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("frame records   2"), std::string::npos) << c.out;
    EXPECT_EQ(c.err, "");
    Ran d = shell(dir, probe + " " + q(dir.file("damaged.qzt")));
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.out.find("truncated at byte 62, record 3"), std::string::npos) << d.out;
    for (const std::string& file : {dir.file("none.qzt"), dir.file("missing.qzt")}) {
        Ran n = shell(dir, probe + " " + q(file) + " --json");
        EXPECT_EQ(n.status, 2);
        EXPECT_EQ(n.out, "");
        ASSERT_FALSE(n.err.empty());
        EXPECT_EQ(n.err.find('\n'), n.err.size() - 1) << "one line: " << n.err;
    }
    EXPECT_EQ(shell(dir, probe).status, 2);
#ifdef __linux__
    // Reads of this file fail with EIO: a failing disk, not a verdict on data.
    Ran failing = shell(dir, probe + " /proc/self/mem --json");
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
    EXPECT_EQ(keys.join(",").toStdString(),
              "clean,duration_ms,file_bytes,height,name,outside_screen,pixel_bytes,problem,"
              "records,width");
    EXPECT_EQ(o["name"].toString().toStdString(), "caf\xC3\xA9 \"1\"");
    EXPECT_EQ(o["width"].toInt(), 64);
    EXPECT_EQ(o["height"].toInt(), 48);
    EXPECT_EQ(o["file_bytes"].toInteger(), static_cast<qint64>(b.size()));
    EXPECT_EQ(o["records"].toInt(), 2);
    EXPECT_EQ(o["pixel_bytes"].toInt(), 20);
    EXPECT_EQ(o["outside_screen"].toInt(), 1);
    EXPECT_EQ(o["duration_ms"].toInt(), 500);
    EXPECT_FALSE(o["clean"].toBool(true));
    QJsonObject p = o["problem"].toObject();
    QStringList problemKeys = p.keys();
    problemKeys.sort();
    EXPECT_EQ(problemKeys.join(",").toStdString(), "kind,message,offset,record");
    EXPECT_EQ(p["kind"].toString().toStdString(), "bad_marker");
    EXPECT_EQ(p["offset"].toInteger(), static_cast<qint64>(b.size() - 3));
    EXPECT_EQ(p["record"].toInt(), 3);
    EXPECT_NE(p["message"].toString().toStdString().find("58 59 5A"), std::string::npos);
}

TEST(Commands, FfmpegReadsTheStreamBackByteForByte)
{
    TempDir dir;
    std::string recording = movingRecording(dir, 5);
    Ran ours = shell(dir, exporter + " " + q(recording) + " -o " + q(dir.file("ours.y4m")));
    ASSERT_EQ(ours.status, 0) << ours.err;
    Stream stream = parseStream(fileBytes(dir.file("ours.y4m")), 64 * 48);
    ASSERT_TRUE(stream.wellFormed);
    // 0.1 s apart at 30 fps: record 5 at 400 ms, frame 12.
    ASSERT_EQ(stream.frames.size(), 13u);
    std::vector<std::uint8_t> expected;
    for (const auto& frame : stream.frames)
        expected.insert(expected.end(), frame.begin(), frame.end());

    // The test script installs ffmpeg; its absence is a failure here.
    Ran read = shell(dir, exporter + " " + q(recording) +
                              " | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -f rawvideo "
                              "-pix_fmt gray - > " + q(dir.file("raw.gray")));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err, "");
    EXPECT_TRUE(fileBytes(dir.file("raw.gray")) == expected);
}

TEST(Commands, APipeClosedEarlyEndsTheExportQuietlyWithStatusOne)
{
    TempDir dir;
    // Far more than a pipe holds, so the export is still writing when head
    // has gone.
    std::string recording = movingRecording(dir, 200);
    Ran r = shell(dir, exporter + " " + q(recording) +
                           " | head -c 100 > /dev/null; echo ${PIPESTATUS[0]} > " +
                           q(dir.file("status")));
    EXPECT_EQ(readText(dir.file("status")), "1\n");
    EXPECT_EQ(r.err, "");
}

TEST(Commands, ExportStatusesAndThePicture)
{
    TempDir dir;
    RecordingBuilder none, damaged;
    none.text("KASPUL01").byte(3).text("ab");
    none.writeTo(dir.file("none.qzt"));
    damaged.header("d", 4, 4).solid("", 0, 0, 4, 4, 50).solid("", 0, 0, 2, 2, 200).text("?");
    damaged.writeTo(dir.file("damaged.qzt"));

    Ran n = shell(dir, exporter + " " + q(dir.file("none.qzt")));
    EXPECT_EQ(n.status, 2);
    EXPECT_EQ(n.out, "");
    EXPECT_NE(n.err.find("not a recording"), std::string::npos) << n.err;

    Ran d = shell(dir, exporter + " " + q(dir.file("damaged.qzt")) + " --fps 10");
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("record 3: "), std::string::npos) << d.err;
    Stream stream = parseStream({d.out.begin(), d.out.end()}, 16);
    ASSERT_TRUE(stream.wellFormed);
    EXPECT_EQ(stream.header, "YUV4MPEG2 W4 H4 F10:1 Ip A1:1 Cmono XCOLORRANGE=FULL");
    EXPECT_EQ(stream.frames.size(), 3u);  // 0, 100 ms, and 200 ms showing record 2

    Ran p = shell(dir, exporter + " " + q(dir.file("damaged.qzt")) + " --frame 2 -o " +
                           q(dir.file("two.png")));
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(readText(dir.file("two.png")).substr(1, 3), "PNG");

    for (const char* bad : {"--fps 0", "--fps x", "--frame 0", "--frame", "--tempo 2", ""})
        EXPECT_EQ(shell(dir, exporter + " " + (*bad ? q(dir.file("damaged.qzt")) + " " + bad : std::string())).status, 2)
            << bad;
}

TEST(Commands, TheProgressLineGoesOnlyToATerminal)
{
    TempDir dir;
    std::string recording = movingRecording(dir, 3);
    Ran piped = shell(dir, exporter + " " + q(recording) + " -o /dev/null");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    Ran shown = onTerminal({exporter, recording, "-o", "/dev/null"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("100% of the file, 7 frames"), std::string::npos) << shown.out;
}

TEST(Commands, MessagesAndArguments)
{
    TempDir dir;
    RecordingBuilder good;
    good.header("g", 4, 4).solid("", 0, 0, 4, 4, 9).solid("0.5", 0, 0, 2, 2, 1);
    good.writeTo(dir.file("good.qzt"));
    good.writeTo(dir.file("-x"));
    RecordingBuilder().writeTo(dir.file("empty.qzt"));
    const std::string g = q(dir.file("good.qzt"));
    const std::string version = TELMORA_VERSION;
    struct Case {
        std::string command;
        int status;
        std::string out;  // what standard output starts with
        std::string err;  // all of standard error
    };
    const std::vector<Case> cases = {
        {probe + " " + g + " >/dev/full", 2, "",
         "telmora-probe: cannot write standard output: No space left on device.\n"},
        {probe + " " + g + " --json >/dev/full", 2, "",
         "telmora-probe: cannot write standard output: No space left on device.\n"},
        {exporter + " " + g + " -o /dev/full", 1, "",
         "telmora-export: cannot write \"/dev/full\": No space left on device.\n"},
        {probe + " --help", 0, "usage: telmora-probe FILE [--json]\n", ""},
        {probe + " " + g + " -h", 0, "usage: telmora-probe FILE [--json]\n", ""},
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
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
    }
}
