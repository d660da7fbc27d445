// Writes the seed corpora of the fuzz targets: usage make_seeds FOLDER.
// FOLDER/fuzz_recording, FOLDER/fuzz_probe, FOLDER/fuzz_window,
// FOLDER/fuzz_export and FOLDER/fuzz_page get recordings, FOLDER/fuzz_events event scripts
// followed by recordings, FOLDER/fuzz_movie recordings as they are and with
// the bytes of a movie's options after them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/RecordingBuilder.h"

using namespace telmora;

namespace {

std::vector<std::pair<std::string, RecordingBuilder>> recordings()
{
    std::vector<std::pair<std::string, RecordingBuilder>> all;
    auto add = [&](const std::string& name) -> RecordingBuilder& {
        all.emplace_back(name, RecordingBuilder());
        return all.back().second;
    };
    add("small").header("desk", 640, 480).record("0.25", 10, 20, 2, 1, {0x00, 0xFF});
    add("three")
        .header("desk", 64, 48)
        .solid("0.25", 0, 0, 4, 2, 10)
        .solid("0.05", 4, 0, 4, 2, 20)
        .solid("1e3", 8, 0, 4, 2, 30);
    add("header-only").header("", 8, 8);
    add("not-a-recording").text("KASPUL02").byte(0);
    add("trailing").header("t", 8, 8).solid("", 0, 0, 2, 2, 1).text("RE");
    add("bad-marker").header("b", 8, 8).solid("", 0, 0, 2, 2, 1).text("XYZ");
    add("overflow-header").header("o", 0x8000, 8);
    add("overflow-record").header("o", 8, 8).solid("", 0, 0, 0x8000, 0, 0);
    add("cut-pixels").header("c", 8, 8).record("", 0, 0, 4, 4, {1, 2, 3});
    add("huge-claim").header("h", 8, 8).record("", 0, 0, 32767, 32767, std::vector<std::uint8_t>(40, 9));
    add("empty-rects").header("e", 8, 8).solid("", 0, 0, 0, 5, 0).solid("", 0, 0, 5, 0, 0);
    add("delays")
        .header("d", 8, 8)
        .solid("-2", 0, 0, 1, 1, 0)
        .solid("0.0551", 0, 0, 1, 1, 0)
        .solid("2147483.75", 0, 0, 1, 1, 0)
        .solid("abc", 0, 0, 1, 1, 0);
    add("odd-name").header("[*]R&D<b>\xE9", 8, 8).solid("", 0, 0, 2, 2, 5);
    add("off-screen").header("s", 8, 8).solid("", 30000, 30000, 3, 3, 7);
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::filesystem::path root = argv[1];
    std::filesystem::create_directories(root / "fuzz_recording");
    std::filesystem::create_directories(root / "fuzz_events");
    std::filesystem::create_directories(root / "fuzz_probe");
    std::filesystem::create_directories(root / "fuzz_window");
    std::filesystem::create_directories(root / "fuzz_export");
    std::filesystem::create_directories(root / "fuzz_movie");
    std::filesystem::create_directories(root / "fuzz_page");

    // Scripts of (when, what): Open, Step, Play, box, tick, close, nested in
    // the painting (when < 200) or from the main loop.
    const std::vector<std::vector<std::uint8_t>> scripts = {
        {},
        {200, 3, 200, 5, 200, 5},            // timed Play, two ticks
        {200, 4, 200, 3},                    // box cleared, continuous Play
        {0, 0, 1, 3, 2, 2},                  // Open, Play, Step while painting
        {1, 4, 2, 3, 200, 5},                // box cleared and Play while painting
        {200, 3, 0, 6},                      // timed Play, close while painting
        {200, 3, 200, 4, 200, 3, 200, 5},    // timed Play, then continuous, then tick
        {200, 1, 200, 0, 200, 2, 200, 6},    // missing file, Open, Step, close
    };
    for (auto& [name, recording] : recordings()) {
        recording.writeTo((root / "fuzz_recording" / name).string());
        recording.writeTo((root / "fuzz_probe" / name).string());
        recording.writeTo((root / "fuzz_window" / name).string());
        recording.writeTo((root / "fuzz_export" / name).string());
        recording.writeTo((root / "fuzz_movie" / name).string());
        recording.writeTo((root / "fuzz_page" / name).string());
        // The last eight bytes, last first: format, speed and idle limit,
        // from, to, cap, hold, loop, the stream's rate.
        const std::vector<std::vector<std::uint8_t>> options = {
            {0, 0, 0, 0, 0, 0, 0, 29},          // as recorded, formats' own cap and hold
            {1, 0x82, 0x85, 0xb0, 7, 0x8a, 1, 9},  // idle limit 0.04 s, from 5 %, to 48 %
            {2, 0x04, 0, 0xff, 250, 0x80, 2, 0},   // a hundred times as fast, no hold
            {3, 0x83, 0x80, 0, 1, 0x85, 3, 59},    // a tenth as fast, cut waits
            {4, 0xf8, 0, 0, 3, 0x81, 0, 4},        // stream, idle limit 2.4 s
        };
        for (std::size_t i = 0; i < options.size(); ++i) {
            RecordingBuilder input = recording;
            for (auto b = options[i].rbegin(); b != options[i].rend(); ++b)
                input.byte(*b);
            input.writeTo((root / "fuzz_movie" / (name + "-" + std::to_string(i))).string());
        }
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            RecordingBuilder input;
            input.byte(static_cast<std::uint8_t>(scripts[i].size() / 2));
            input.bytes().insert(input.bytes().end(), scripts[i].begin(), scripts[i].end());
            input.bytes().insert(input.bytes().end(), recording.bytes().begin(),
                                 recording.bytes().end());
            input.writeTo((root / "fuzz_events" / (name + "-" + std::to_string(i))).string());
        }
    }
    return 0;
}
