// Measures telmora-export's movies beside ffmpeg doing the same work in the
// same run: an MP4 of 300 full 1920 x 1080 frames against ffmpeg encoding
// the same raw frames with the same encoder settings (the thread counts
// named), and the GIFs of the demo and of a desktop-like recording against
// the exported stream turned into a GIF by ffmpeg. Medians of three
// alternating rounds.
// Usage: telmora_movie_bench [--quick]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"
#include "testing/RecordingBuilder.h"
#include "export/VideoWriter.h"

using namespace telmora;

namespace {

const std::string exportCommand = TELMORA_EXPORT;
const std::string makeDemo = TELMORA_MAKE_DEMO;

double seconds(const std::string& command)
{
    return telmora::seconds([&] {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
    });
}

double megabytes(const std::string& path)
{
    return static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

// The encoder's threads as libx264 writes them into its stream ("threads=15
// lookahead_threads=2" among its settings), or "?".
std::string x264Threads(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = [&](const std::string& key) {
        std::size_t at = bytes.find(" " + key + "=");
        if (at == std::string::npos)
            return std::string("?");
        at += key.size() + 2;
        return bytes.substr(at, bytes.find(' ', at) - at);
    };
    return value("threads") + "+" + value("lookahead_threads");
}

// A screen's worth of work for the encoder: a shaded background with a
// grid, a panel of text-like marks and a box that moves from frame to frame.
void paintFrame(std::vector<std::uint8_t>& gray, int width, int height, int f)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int shade = 40 + (x + y) * 120 / (width + height);
            if (x % 64 == 0 || y % 64 == 0)
                shade += 50;
            if (x > 200 && x < 900 && y > 150 && y < 800)
                shade = ((x / 9 + y / 17 + (x * y) % 7) % 5 == 0) ? 20 : 235;
            gray[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(shade);
        }
    int bx = 1000 + (f * 13) % 700, by = 100 + (f * 7) % 800;
    for (int y = by; y < by + 160; ++y)
        for (int x = bx; x < bx + 200; ++x)
            gray[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(250 - f % 50);
}

// The recording and the same frames raw, one after another.
void writeFullFrames(const std::string& recording, const std::string& raw, int width, int height,
                     int count)
{
    std::FILE* rec = std::fopen(recording.c_str(), "wb");
    std::FILE* frames = std::fopen(raw.c_str(), "wb");
    RecordingBuilder head;
    head.header("bench", width, height);
    std::fwrite(head.bytes().data(), 1, head.size(), rec);
    RecordingBuilder fields;
    fields.record("0.1", 0, 0, width, height, {});
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(width) * height);
    for (int f = 0; f < count; ++f) {
        paintFrame(gray, width, height, f);
        std::fwrite(fields.bytes().data(), 1, fields.size(), rec);
        std::fwrite(gray.data(), 1, gray.size(), rec);
        std::fwrite(gray.data(), 1, gray.size(), frames);
    }
    std::fclose(rec);
    std::fclose(frames);
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int rounds = 3;
    std::string pattern = (std::filesystem::temp_directory_path() / "telmora-bench-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    auto file = [&](const char* name) { return (dir / name).string(); };

    const int width = 1920, height = 1080, count = quick ? 30 : 300;
    writeFullFrames(file("full.qzt"), file("full.gray"), width, height, count);
    // Both from the page cache.
    seconds("cat " + shellQuoted(file("full.qzt")) + " " + shellQuoted(file("full.gray")) + " > /dev/null");
    std::string ours = exportCommand + " " + shellQuoted(file("full.qzt")) + " -o " +
                       shellQuoted(file("ours.mp4")) +
                       " --quiet --last-frame 0";
    // The same settings: the records' 0.1 s as the frame rate, and no
    // reordered pictures, which ours leave out so that every sample's
    // duration is the picture's; libx264 chooses its own threads.
    std::string peer = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt gray -s " +
                       std::to_string(width) + "x" + std::to_string(height) +
                       " -framerate 10 -i " + shellQuoted(file("full.gray")) +
                       " -c:v libx264 -preset " + h264Preset + " -crf " + h264Crf +
                       " -bf 0 -pix_fmt yuv420p " + shellQuoted(file("peer.mp4"));
    std::vector<double> oursMp4, peerMp4;
    for (int round = 0; round < rounds; ++round) {
        oursMp4.push_back(seconds(ours));
        peerMp4.push_back(seconds(peer));
    }
    std::printf("MP4 of %d frames of %dx%d (libx264 preset %s, CRF %s, no B-frames), medians of "
                "%d rounds; threads are frame + lookahead threads, %d cores\n\n",
                count, width, height, h264Preset, h264Crf, rounds, encoderThreads());
    std::printf("%-22s %10s %10s %8s %10s %10s %10s %10s\n", "", "ours s", "ffmpeg s", "ratio",
                "ours MB", "ffmpeg MB", "ours thr", "ffmpeg thr");
    std::printf("%-22s %10.2f %10.2f %8.2f %10.2f %10.2f %10s %10s\n\n", "full frames",
                median(oursMp4), median(peerMp4), median(oursMp4) / median(peerMp4),
                megabytes(file("ours.mp4")), megabytes(file("peer.mp4")),
                x264Threads(file("ours.mp4")).c_str(), x264Threads(file("peer.mp4")).c_str());
    std::filesystem::remove(file("full.qzt"));
    std::filesystem::remove(file("full.gray"));

    if (std::system((shellQuoted(makeDemo) + " " + shellQuoted(file("demo.qzt"))).c_str()) != 0)
        std::fprintf(stderr, "cannot write the demo\n");
    writeDesktop(file("desktop.qzt"));
    std::printf("GIF against `telmora-export REC | ffmpeg -i - out.gif`, medians of %d rounds\n\n",
                rounds);
    std::printf("%-22s %10s %10s %8s %10s %10s %8s\n", "", "ours s", "ffmpeg s", "ratio",
                "ours kB", "ffmpeg kB", "ratio");
    for (const char* name : {"demo", "desktop"}) {
        std::string rec = file((std::string(name) + ".qzt").c_str());
        std::string oursGif = file((std::string(name) + "-ours.gif").c_str());
        std::string peerGif = file((std::string(name) + "-peer.gif").c_str());
        std::vector<double> oursTime, peerTime;
        for (int round = 0; round < rounds; ++round) {
            oursTime.push_back(
                seconds(exportCommand + " " + shellQuoted(rec) + " -o " + shellQuoted(oursGif) + " --quiet"));
            peerTime.push_back(seconds(exportCommand + " " + shellQuoted(rec) +
                                       " | ffmpeg -nostdin -v error -y -i - " + shellQuoted(peerGif)));
        }
        double oursKB = megabytes(oursGif) * 1000, peerKB = megabytes(peerGif) * 1000;
        std::printf("%-22s %10.3f %10.3f %8.2f %10.1f %10.1f %8.2f\n", name, median(oursTime),
                    median(peerTime), median(oursTime) / median(peerTime), oursKB, peerKB,
                    oursKB / peerKB);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
