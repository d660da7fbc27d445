#pragma once

// What the benchmarks write, how they time their work and sum up their rounds.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/RecordingBuilder.h"

namespace telmora {

struct Recording {
    std::string path;
    int width, height;
    std::vector<std::pair<std::uint64_t, std::pair<int, int>>> frames;  // pixel offset, size
    std::uint64_t pixelBytes = 0;
};

// Full-screen frames with no delay whose content changes from frame to frame;
// the same pixels also go to rawPath as headerless gray video, when one is
// given. On a recorded screen larger than the frames, they lie in its
// bottom-right corner.
inline Recording writeFullFrames(const std::string& path, int width, int height, int count,
                                 const std::string& rawPath = {}, int screenWidth = 0,
                                 int screenHeight = 0)
{
    screenWidth = std::max(screenWidth, width);
    screenHeight = std::max(screenHeight, height);
    Recording r{path, screenWidth, screenHeight, {}, 0};
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::FILE* raw = rawPath.empty() ? nullptr : std::fopen(rawPath.c_str(), "wb");
    RecordingBuilder head;
    head.header("bench", static_cast<unsigned>(screenWidth), static_cast<unsigned>(screenHeight));
    std::fwrite(head.bytes().data(), 1, head.size(), out);
    std::uint64_t offset = head.size();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int f = 0; f < count; ++f) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(x + y + f * 7);
        RecordingBuilder rec;
        rec.record("", static_cast<unsigned>(screenWidth - width), static_cast<unsigned>(screenHeight - height),
                   width, height, {});
        std::fwrite(rec.bytes().data(), 1, rec.size(), out);
        std::fwrite(pixels.data(), 1, pixels.size(), out);
        if (raw)
            std::fwrite(pixels.data(), 1, pixels.size(), raw);
        offset += rec.size();
        r.frames.push_back({offset, {width, height}});
        offset += pixels.size();
        r.pixelBytes += pixels.size();
    }
    std::fclose(out);
    if (raw)
        std::fclose(raw);
    return r;
}

// A word for the shell, taken as it is.
inline std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

inline double seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? NAN : values[values.size() / 2];
}

}  // namespace telmora
