// Measures the two companion commands beside the plainest program that moves
// the same bytes, in the same run: telmora-export writing a 1920 x 1080
// full-frame recording against a loop that writes as many bytes of frames
// from memory, and telmora-probe reading a 300 MB recording against cat.
// Usage: telmora_companions_bench [--quick]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/BenchCommon.h"
#include "export/Export.h"

using namespace telmora;

namespace {

const std::string probeCommand = TELMORA_PROBE;
const std::string exportCommand = TELMORA_EXPORT;

void run(const std::string& command)
{
    if (std::system(command.c_str()) == -1)
        std::fprintf(stderr, "cannot run %s\n", command.c_str());
}

// The stream's own layout, frame after frame from one buffer, in the same
// pieces export writes.
void bareLoop(int fd, const std::string& header, std::size_t frameSize, std::uint64_t frames)
{
    static const char frameHead[] = "FRAME\n";
    std::vector<std::uint8_t> frame(frameSize, 128);
    if (::write(fd, header.data(), header.size()) < 0)
        return;
    for (std::uint64_t i = 0; i < frames; ++i)
        if (writeAll(fd, frameHead, 6, frame.data(), frame.size()) != 0)
            return;
}

// Peak resident memory of a command run with its output thrown away.
double peakMB(const std::vector<std::string>& command)
{
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : command)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int width = 1920, height = 1080;
    const int records = quick ? 30 : 145;  // 145 records: 301 MB
    const int rounds = quick ? 3 : 5;

    std::string pattern = (std::filesystem::temp_directory_path() / "telmora-bench-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    std::string path = (dir / "full.qzt").string();
    // No delay: each record waits 0.12 s, so 30 fps repeats a frame about 3.6 times.
    writeFullFrames(path, width, height, records);
    double fileMB = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

    // One export in this process gives the stream's size; it also brings the
    // file into the page cache, where every round finds it.
    ExportResult counted = exportStream(path, 30, "/dev/null");
    const std::string header = y4mHeader(width, height, 30);
    const std::size_t frameSize = static_cast<std::size_t>(width) * height;
    double streamMB =
        static_cast<double>(header.size() + counted.frames * (6 + frameSize)) / 1e6;
    run("cat " + shellQuoted(path) + " > /dev/null");

    std::vector<double> exportNull, bareNull, exportPipe, barePipe, probeRead, catRead;
    for (int round = 0; round < rounds; ++round) {
        exportNull.push_back(streamMB / seconds([&] {
            run(exportCommand + " " + shellQuoted(path) + " -o /dev/null");
        }));
        bareNull.push_back(streamMB / seconds([&] {
            int fd = ::open("/dev/null", O_WRONLY);
            bareLoop(fd, header, frameSize, counted.frames);
            ::close(fd);
        }));
        // A pipe into a reader that throws the bytes away: what a video tool
        // at the other end of `|` costs at the least.
        exportPipe.push_back(streamMB / seconds([&] {
            run(exportCommand + " " + shellQuoted(path) + " | cat > /dev/null");
        }));
        barePipe.push_back(streamMB / seconds([&] {
            std::FILE* reader = ::popen("cat > /dev/null", "w");
            bareLoop(::fileno(reader), header, frameSize, counted.frames);
            ::pclose(reader);
        }));
        probeRead.push_back(fileMB / seconds([&] {
            run(probeCommand + " " + shellQuoted(path) + " > /dev/null");
        }));
        catRead.push_back(fileMB / seconds([&] { run("cat " + shellQuoted(path) + " > /dev/null"); }));
    }

    std::printf("%d records of %dx%d (%.0f MB), %llu frames at 30 fps (%.0f MB), "
                "medians of %d alternating rounds\n\n",
                records, width, height, fileMB, static_cast<unsigned long long>(counted.frames),
                streamMB, rounds);
    std::printf("%-28s %12s %12s %8s\n", "", "MB/s", "bare MB/s", "ratio");
    auto row = [](const char* name, const std::vector<double>& ours,
                  const std::vector<double>& bare) {
        std::printf("%-28s %12.0f %12.0f %8.2f\n", name, median(ours), median(bare),
                    median(ours) / median(bare));
    };
    row("export to /dev/null", exportNull, bareNull);
    row("export into a pipe", exportPipe, barePipe);
    std::printf("%-28s %12s %12s %8s\n", "", "MB/s", "cat MB/s", "ratio");
    row("probe", probeRead, catRead);

    // Memory must not grow with the length of the recording.
    std::string shortPath = (dir / "short.qzt").string();
    writeFullFrames(shortPath, width, height, 5);
    std::printf("\n%-28s %12s %12s\n", "peak memory (MB)", "5 records", std::to_string(records).append(" records").c_str());
    for (const std::string& command : {exportCommand, probeCommand})
        std::printf("%-28s %12.1f %12.1f\n", std::filesystem::path(command).filename().c_str(),
                    peakMB({command, shortPath}), peakMB({command, path}));
    std::filesystem::remove_all(dir);
    return 0;
}
