// Writes the recordings the web page benchmark (page_bench.py) plays, into
// FOLDER: the 10-minute desktop, 10 s of records every 0.1 s for the drift,
// and recordings of about 10 MB and 100 MB of small changes over one full
// screen, for the load and the seeks. Usage: telmora_page_recordings FOLDER

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"
#include "testing/RecordingBuilder.h"

namespace {

using telmora::RecordingBuilder;

// A full screen, then changes of 200x100 at 0.1 s, until about `bytes`.
void writeChanges(const std::string& path, std::size_t bytes)
{
    const unsigned width = 1280, height = 800, w = 200, h = 100;
    std::vector<std::uint8_t> screen(std::size_t{width} * height);
    for (std::size_t i = 0; i < screen.size(); ++i)
        screen[i] = static_cast<std::uint8_t>(i % width + i / width);
    RecordingBuilder rec;
    rec.header("changes", width, height);
    rec.record("", 0, 0, width, height, screen);
    std::vector<std::uint8_t> pixels(std::size_t{w} * h);
    for (unsigned k = 1; rec.size() < bytes; ++k) {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 3 + k * 11);
        rec.record("0.1", (k * 97) % (width - w), (k * 61) % (height - h), w, h, pixels);
    }
    rec.writeTo(path);
}

// 10 s of records every 0.1 s, each a small square of its own gray.
void writeDrift(const std::string& path)
{
    RecordingBuilder rec;
    rec.header("drift", 320, 200);
    rec.solid("", 0, 0, 320, 200, 0);
    for (unsigned k = 1; k <= 100; ++k)
        rec.solid("0.1", (k * 13) % 300, (k * 7) % 180, 20, 20, static_cast<std::uint8_t>(k * 2));
    rec.writeTo(path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: telmora_page_recordings FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    telmora::writeDesktop(folder + "/desktop.qzt", 10);
    writeDrift(folder + "/drift.qzt");
    writeChanges(folder + "/10mb.qzt", std::size_t{10} << 20);
    writeChanges(folder + "/100mb.qzt", std::size_t{100} << 20);
    return 0;
}
