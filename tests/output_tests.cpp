// What telmora-export leaves on disk, run as a user runs it: exactly the
// names given, never the recording itself, nothing half-written after a full
// disk or a signal, and memory that follows the screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#endif

#include "cli/CommandLine.h"
#include "export/Export.h"
#ifdef TELMORA_MOVIES
#include "export/Movie.h"
#endif
#include "testing/Commands.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/Y4m.h"

using namespace telmora;

namespace {

const std::string exporter = TELMORA_EXPORT;

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder)))
        names.insert(utf8FromPath(entry.path().filename()));
    return names;
}

RecordingBuilder moving(int width, int height, int records)
{
    RecordingBuilder b;
    b.header("moving", width, height);
    std::uint32_t seed = 1;
    for (int k = 0; k < records; ++k) {
        std::vector<std::uint8_t> pixels(std::size_t(width) * height);
        // Noise, so that a picture of it does not compress away.
        for (auto& p : pixels) {
            seed = seed * 1103515245u + 12345u;
            p = static_cast<std::uint8_t>(seed >> 24);
        }
        b.record("0.1", 0, 0, width, height, pixels);
    }
    return b;
}

// A folder that holds 64 KiB: a tmpfs of its own where mounting is allowed,
// else a limit on the size of any file the program writes.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder) : folder(folder)
    {
        std::filesystem::create_directory(pathFromUtf8(folder));
        mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount(folder.c_str());
    }
    // Put before the command: a file limit must not kill it with SIGXFSZ.
    std::string prefix() const { return mounted ? "" : "trap '' XFSZ; ulimit -f 64; "; }
    std::string reason() const { return mounted ? "No space left on device" : "File too large"; }

    std::string folder;
    bool mounted = false;
};

}  // namespace

TEST(Outputs, NamesAndIdentities)
{
    TempDir dir;
    const std::string home = dir.file(".");
    // The input's name is the UTF-8 of U+FFFD, which a name that is not UTF-8
    // turns into when it goes through a text conversion.
    const std::string input = "\xEF\xBF\xBD.qzt";
    RecordingBuilder recording = moving(8, 4, 3);
    struct Case {
        const char* name;
        std::string setup;
        std::string command;  // after the program and the input
        int status;
        std::string err;
        std::function<void()> check;
    };
    const std::string refusedOutput = "telmora-export: \"" + input +
                                      "\" is the recording itself; choose another output.\n";
    const std::vector<Case> cases = {
        {"a stream to a name that is not UTF-8", "", "-o $'\\xff.y4m'", 0, "",
         [&] { EXPECT_TRUE(parseStream(fileBytes(dir.file("\xff.y4m")), 32).wellFormed); }},
        {"a picture to a name that is not UTF-8", "", "--frame 2 -o $'\\xff.png'", 0, "",
         [&] { EXPECT_EQ(readText(dir.file("\xff.png")).substr(0, 4), "\x89PNG"); }},
        {"a symbolic link to the recording", "ln -sf " + q(input) + " link.y4m", "-o link.y4m", 2,
         "telmora-export: \"link.y4m\" is the recording itself; choose another output.\n", {}},
        {"a hard link to the recording", "ln -f " + q(input) + " hard.png", "--frame 1 -o hard.png",
         2, "telmora-export: \"hard.png\" is the recording itself; choose another output.\n", {}},
        {"another path to the recording", "mkdir -p sub", "--format y4m -o sub/../" + q(input), 2,
         "telmora-export: \"sub/../" + input +
             "\" is the recording itself; choose another output.\n",
         {}},
        {"standard output opened on the recording to read and write", "", "1<>" + q(input), 2,
         refusedOutput, {}},
        {"standard output appending to the recording", "", ">>" + q(input), 2, refusedOutput, {}},
        {"a picture to standard output appending to the recording", "",
         "--frame 1 >>" + q(input), 2, refusedOutput, {}},
        {"a file replaced keeps its mode", "echo old >mode.y4m; chmod 640 mode.y4m",
         "-o mode.y4m", 0, "",
         [&] {
             struct stat info {};
             ASSERT_EQ(::stat(dir.file("mode.y4m").c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 07777, 0640u);
             EXPECT_TRUE(parseStream(fileBytes(dir.file("mode.y4m")), 32).wellFormed);
         }},
        {"a symbolic link to another file is followed, and stays a link",
         "echo old >other.y4m; ln -sf other.y4m to-other.y4m", "-o to-other.y4m", 0, "",
         [&] {
             EXPECT_TRUE(std::filesystem::is_symlink(pathFromUtf8(dir.file("to-other.y4m"))));
             EXPECT_TRUE(parseStream(fileBytes(dir.file("other.y4m")), 32).wellFormed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording.writeTo(dir.file(input));
        if (!c.setup.empty()) {
            ASSERT_EQ(shell(dir, c.setup, home).status, 0);
        }
        Ran r = shell(dir, exporter + " " + q(input) + " " + c.command, home);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fileBytes(dir.file(input)), recording.bytes()) << "the recording changed";
        if (c.check)
            c.check();
        for (const std::string& name : namesIn(home))
            EXPECT_EQ(name.find(".telmora-export-"), std::string::npos) << name;
    }
}

TEST(Outputs, AFullDiskLeavesNoFileAndTheOldOneAsItWas)
{
    TempDir dir;
    SmallDisk disk(dir.file("small"));
    // 30 records of 64 x 48 make a stream of 270 kB; a picture of 512 x 512
    // noise a PNG of 260 kB.
    moving(64, 48, 30).writeTo(dir.file("long.qzt"));
    moving(512, 512, 1).writeTo(dir.file("wide.qzt"));
    struct Case {
        const char* name;
        std::string command;
        std::string output;
        bool existing;
    };
    const std::vector<Case> cases = {
        {"a new stream", q(dir.file("long.qzt")), "new.y4m", false},
        {"a stream over a file", q(dir.file("long.qzt")), "kept.y4m", true},
        {"a new picture", q(dir.file("wide.qzt")) + " --frame 1", "new.png", false},
        {"a picture over a file", q(dir.file("wide.qzt")) + " --frame 1", "kept.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = disk.folder + "/" + c.output;
        if (c.existing)
            std::ofstream(target) << "the old file\n";
        std::set<std::string> before = namesIn(disk.folder);
        Ran r = shell(dir, disk.prefix() + exporter + " " + c.command + " -o " + q(target));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "telmora-export: cannot write \"" + target + "\": " + disk.reason() + ".\n");
        EXPECT_EQ(namesIn(disk.folder), before);
        if (c.existing) {
            EXPECT_EQ(readText(target), "the old file\n");
        }
    }
}

namespace {

// Makes every open of an unnamed file fail, as on a file system that has
// none, for the process and the programs it runs.
bool refuseUnnamedFiles()
{
#if defined(__linux__) && defined(__x86_64__) && defined(O_TMPFILE)
    constexpr unsigned unnamed = O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// The most that process `pid` has written to a file it holds open in
// `folder`, named or not.
std::uintmax_t writtenInto(pid_t pid, const std::string& folder)
{
    std::uintmax_t most = 0;
    std::error_code error;
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind(folder + "/", 0) != 0)
            continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            most = std::max<std::uintmax_t>(most, static_cast<std::uintmax_t>(info.st_size));
    }
    return most;
}

}  // namespace

TEST(Outputs, ASignalLeavesNoFileAndTheOldOneAsItWasAndSaysSo)
{
    TempDir dir;
    // A 1 x 1 screen at 1000 frames a second for 2000000 s: two billion
    // writes, which last far longer than this test at any speed.
    RecordingBuilder endless;
    endless.header("e", 1, 1).solid("", 0, 0, 1, 1, 1).solid("2000000", 0, 0, 1, 1, 2);
    endless.writeTo(dir.file("endless.qzt"));
    const std::string folder = std::filesystem::canonical(dir.file(".")).string();
    const std::string target = folder + "/kept.y4m", err = dir.file("stderr");
    struct Case {
        const char* name;
        bool unnamed;   // the system has unnamed files
        bool toOutput;  // -o target; else standard output into it
        int signal;
    };
    std::vector<Case> cases;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        cases.push_back({"an unnamed file", true, true, signal});
        // Where the file has a name of its own, only a signal that can be
        // caught has it removed.
        if (signal != SIGKILL)
            cases.push_back({"a file with a name", false, true, signal});
    }
    cases.push_back({"standard output", true, false, SIGTERM});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(c.signal));
        std::ofstream(target) << "the old file\n";
        std::ofstream{err};
        std::set<std::string> before = namesIn(folder);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::FILE* caught = std::freopen(err.c_str(), "w", stderr);
            if (!caught || (!c.unnamed && !refuseUnnamedFiles()))
                ::_exit(126);
            const std::string out = c.toOutput ? target : "-";
            if (!c.toOutput && !std::freopen(target.c_str(), "w", stdout))
                ::_exit(126);
            ::execl(exporter.c_str(), exporter.c_str(), dir.file("endless.qzt").c_str(), "--fps",
                    "1000", "--max-bytes", "100000000000", "-o", out.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits until frames are being written, ten seconds at most.
        bool writing = false;
        for (int i = 0; i < 1000 && !writing; ++i) {
            writing = writtenInto(child, folder) > 1000;
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::set<std::string> meanwhile = namesIn(folder);
        ::kill(child, writing ? c.signal : SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(writing) << "the export wrote nothing; status " << status;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        std::string said = readText(err);
        if (!c.toOutput) {
            EXPECT_EQ(said, "telmora-export: interrupted: standard output is cut short.\n");
            continue;
        }
        // An unnamed file has no name to be seen or left.
        if (c.unnamed)
            EXPECT_EQ(meanwhile, before);
        else
            EXPECT_EQ(meanwhile.size(), before.size() + 1);
        EXPECT_EQ(namesIn(folder), before);
        EXPECT_EQ(readText(target), "the old file\n");
        EXPECT_EQ(said, c.signal == SIGKILL
                            ? ""
                            : "telmora-export: interrupted: \"" + target + "\" left as it was.\n");
    }
}

#ifdef TELMORA_THUMBNAIL
TEST(Outputs, TheThumbnailerInterruptedSaysSoUnderItsOwnName)
{
    TempDir dir;
    // A screen of noise makes a PNG far larger than a pipe holds, so the
    // thumbnailer stays in its write until the pipe is read: never.
    constexpr unsigned side = 512;
    std::vector<std::uint8_t> noise(side * side);
    std::uint32_t state = 1;
    for (std::uint8_t& level : noise) {
        state = state * 1664525u + 1013904223u;
        level = static_cast<std::uint8_t>(state >> 24);
    }
    RecordingBuilder loud;
    loud.header("n", side, side).record("", 0, 0, side, side, noise);
    const std::string recording = loud.writeIn(dir), err = dir.file("stderr");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!std::freopen(err.c_str(), "w", stderr) || ::dup2(pipe[1], 1) < 0)
            ::_exit(126);
        ::close(pipe[0]);
        ::execl(TELMORA_THUMBNAIL, TELMORA_THUMBNAIL, recording.c_str(), "--size", "512", "-o", "-",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    // Waits until the picture is being written, ten seconds at most.
    int waiting = 0;
    for (int i = 0; i < 1000 && waiting == 0; ++i) {
        if (::ioctl(pipe[0], FIONREAD, &waiting) != 0)
            waiting = 0;
        if (waiting == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, waiting > 0 ? SIGTERM : SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe[0]);
    ASSERT_GT(waiting, 0) << "the thumbnailer wrote nothing; status " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(readText(err), "telmora-thumbnail: interrupted: standard output is cut short.\n");
}
#endif

TEST(Outputs, ASignalTellsAHostileOutputNameEscapedOnTheTerminal)
{
    TempDir dir;
    RecordingBuilder endless;
    endless.header("e", 1, 1).solid("", 0, 0, 1, 1, 1).solid("2000000", 0, 0, 1, 1, 2);
    endless.writeTo(dir.file("endless.qzt"));
    const std::string folder = std::filesystem::canonical(dir.file(".")).string();
    // Retitles the terminal and rings its bell.
    const std::string target = folder + "/\x1b]0;T\x07.y4m";
    bool writing = false;
    Ran shown = onTerminal({exporter, dir.file("endless.qzt"), "--fps", "1000", "--max-bytes",
                            "100000000000", "-o", target},
                           [&](pid_t child) {
                               for (int i = 0; i < 1000 && !writing; ++i) {
                                   writing = writtenInto(child, folder) > 1000;
                                   if (!writing)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                               ::kill(child, writing ? SIGINT : SIGKILL);
                           });
    ASSERT_TRUE(writing) << "the export wrote nothing";
    EXPECT_EQ(shown.status, -1) << "ended by the signal";
    EXPECT_NE(shown.out.find("telmora-export: interrupted: \"" + folder +
                             "/\\x1b]0;T\\x07.y4m\" left as it was.\r\n"),
              std::string::npos)
        << cli::escapedForTerminal(shown.out);
    EXPECT_EQ(shown.out.find_first_of("\x1b\x07"), std::string::npos)
        << cli::escapedForTerminal(shown.out);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Outputs, WithoutUnnamedFilesAFileOfItsOwnTakesTheTargetsPlace)
{
    TempDir dir;
    const std::string home = dir.file(".");
    moving(8, 4, 3).writeTo(dir.file("r.qzt"));
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed);
        std::ofstream(dir.file("out.y4m")) << "the old file\n";
        ::chmod(dir.file("out.y4m").c_str(), 0640);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!unnamed && !refuseUnnamedFiles())
                ::_exit(126);
            ::execl(exporter.c_str(), exporter.c_str(), dir.file("r.qzt").c_str(), "-o",
                    dir.file("out.y4m").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(parseStream(fileBytes(dir.file("out.y4m")), 32).wellFormed);
        struct stat info {};
        ASSERT_EQ(::stat(dir.file("out.y4m").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(namesIn(home), (std::set<std::string>{"out.y4m", "r.qzt"}));
    }
}

TEST(Outputs, MemoryFollowsTheScreenNotWhatARecordClaims)
{
    TempDir dir;
    // A 64 x 48 screen whose one record claims 32767 x 32767 pixels, all
    // there in a sparse file of 1 GiB.
    RecordingBuilder b;
    b.header("claims", 64, 48).record("", 0, 0, 32767, 32767, {});
    const std::string path = dir.file("claims.qzt");
    b.writeTo(path);
    std::filesystem::resize_file(path, b.size() + std::uint64_t{32767} * 32767);
    struct Case {
        const char* out;
        const char* frame;  // a picture of this record, or the whole recording
    };
    std::vector<Case> cases = {{"out.y4m", nullptr}, {"out.png", "1"}};
#ifdef TELMORA_MOVIES
    cases.insert(cases.end(), {{"out.gif", nullptr}, {"out.mkv", nullptr}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> argv = {exporter, path, "-o", dir.file(c.out)};
        if (c.frame)
            argv.insert(argv.end(), {"--frame", c.frame});
        bool exited = false;
        const long peak = peakKilobytes(argv, exited);
        EXPECT_TRUE(exited);
        // In kilobytes; a copy of the record would take a million.
        EXPECT_LT(peak, 200 * 1024);
    }
}

#ifdef TELMORA_MOVIES
TEST(Outputs, AGifOfAScreenFarLargerThanItsRecordsTakesMemoryForWhatTheyPaint)
{
    TempDir dir;
    // A quarter of a gigabyte of screen, of which records paint 16 pixels.
    RecordingBuilder b;
    b.header("claims", 32767, 8192).solid("0.1", 100, 100, 4, 4, 200).solid("0.1", 30000, 8000, 4, 4, 90);
    const std::string path = dir.file("claims.qzt");
    b.writeTo(path);
    bool exited = false;
    const long peak = peakKilobytes({exporter, path, "-o", dir.file("out.gif")}, exited);
    EXPECT_TRUE(exited);
    // In kilobytes; the whole screen would take 262 thousand.
    EXPECT_LT(peak, 120 * 1024);
    EXPECT_GT(std::filesystem::file_size(dir.file("out.gif")), 0u);
}
#endif

#ifdef __GLIBC__
TEST(Outputs, ARecordingCutOrWrittenOverWhileItIsExportedKeepsNothingAndSaysSo)
{
    TempDir dir;
    RecordingBuilder b;
    // Records far larger than any read-ahead, so the change is seen where it is.
    b.header("cut", 128, 128);
    for (int k = 0; k < 5; ++k)
        b.solid("0.1", 0, 0, 128, 128, static_cast<std::uint8_t>(k * 40));
    // The progress line is drawn for the first time after record 2 at the
    // latest; drawing it changes the file in the middle of record 3, or
    // writes over the head of record 4.
    const std::uint64_t record = 17 + 128 * 128;
    enum class Change { Cut, WrittenOver, WrittenOverTimeKept };
    struct Changer {
        std::string path;
        Change change;
        bool due = true;
        std::uint64_t cutAt, headAt;
    };
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
        auto* c = static_cast<Changer*>(cookie);
        if (!c->due)
            return static_cast<ssize_t>(size);
        c->due = false;
        if (c->change == Change::Cut) {
            std::filesystem::resize_file(c->path, c->cutAt);
            return static_cast<ssize_t>(size);
        }
        struct stat before {};
        ::stat(c->path.c_str(), &before);
        // The file system's clock moves in ticks: the change is made after
        // the tick of the recording's last one, so that its times can tell.
        const std::string tick = c->path + ".tick";
        for (struct stat now {}; ::stat(tick.c_str(), &now) != 0 ||
                                 now.st_ctim.tv_sec < before.st_ctim.tv_sec ||
                                 (now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                                  now.st_ctim.tv_nsec <= before.st_ctim.tv_nsec);)
            std::ofstream(tick) << 'x';
        std::FILE* file = std::fopen(c->path.c_str(), "r+b");
        if (file && std::fseek(file, static_cast<long>(c->headAt), SEEK_SET) == 0)
            std::fwrite("XXXXXXXXXXXXXXXXX", 1, 17, file);
        if (file)
            std::fclose(file);
        // As a copy that keeps times would leave it.
        if (c->change == Change::WrittenOverTimeKept) {
            const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
            ::utimensat(AT_FDCWD, c->path.c_str(), times, 0);
        }
        return static_cast<ssize_t>(size);
    };
    struct Case {
        std::string out;
        std::function<ExportResult(const std::string& path, const std::string& out, std::FILE*)> run;
    };
    std::vector<Case> cases = {{"out.y4m", [](const std::string& path, const std::string& out,
                                              std::FILE* progress) {
                                    return exportStream(path, 30, out, progress);
                                }}};
#ifdef TELMORA_MOVIES
    // movie.y4m: the stream through the movie's writer.
    for (const char* name : {"out.gif", "out.mp4", "out.webm", "out.mkv", "movie.y4m"})
        cases.push_back({name, [](const std::string& path, const std::string& out, std::FILE* progress) {
                             MovieOptions options;
                             std::string error;
                             chooseFormat(options, out, false, error);
                             return exportMovie(path, options, out, progress);
                         }});
#endif
    for (Change change : {Change::Cut, Change::WrittenOver, Change::WrittenOverTimeKept})
        for (const Case& c : cases) {
            const char* const changes[] = {"cut", "written over",
                                           "written over, its modification time put back"};
            SCOPED_TRACE(c.out + ", " + changes[static_cast<int>(change)]);
            const std::string path = b.writeIn(dir);
            Changer changer{path, change, true, b.size() - 2 * record - 1000, b.size() - 2 * record};
            std::FILE* progress = ::fopencookie(&changer, "w", io);
            ASSERT_NE(progress, nullptr);
            const std::string out = dir.file(c.out);
            ExportResult result = c.run(path, out, progress);
            std::fclose(progress);
            EXPECT_FALSE(changer.due) << "the file was not changed";
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.message,
                      "stopped after record 3: the recording changed while it was exported.");
            EXPECT_FALSE(std::filesystem::exists(out));
        }
}
#endif
