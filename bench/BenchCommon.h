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
// Minutes at a desktop: two windows on a plain background, text typed
// into one of them a letter at a time, a blinking cursor and a clock.
inline void writeDesktop(const std::string& path, int minutes = 1)
{
    const int width = 1280, height = 800;
    std::vector<std::uint8_t> screen(static_cast<std::size_t>(width) * height, 90);
    auto fill = [&](int x0, int y0, int w, int h, std::uint8_t g) {
        for (int y = y0; y < y0 + h; ++y)
            std::fill_n(screen.begin() + static_cast<std::ptrdiff_t>(y) * width + x0, w, g);
    };
    auto crop = [&](int x0, int y0, int w, int h) {
        std::vector<std::uint8_t> out;
        for (int y = y0; y < y0 + h; ++y)
            out.insert(out.end(), screen.begin() + static_cast<std::ptrdiff_t>(y) * width + x0,
                       screen.begin() + static_cast<std::ptrdiff_t>(y) * width + x0 + w);
        return out;
    };
    unsigned seed = 12345;
    auto glyph = [&](int x0, int y0) {
        for (int y = y0 + 2; y < y0 + 12; ++y)
            for (int x = x0 + 1; x < x0 + 7; ++x) {
                seed = seed * 1103515245 + 12345;
                if ((seed >> 16) % 3 == 0)
                    screen[static_cast<std::size_t>(y) * width + x] = 30;
            }
    };
    fill(100, 80, 700, 500, 235);
    fill(100, 80, 700, 24, 60);
    fill(850, 200, 380, 400, 220);
    fill(850, 200, 380, 24, 60);
    for (int line = 0; line < 12; ++line)
        for (int c = 0; c < 40; ++c)
            glyph(870 + c * 8, 240 + line * 16);
    RecordingBuilder rec;
    rec.header("desktop", width, height);
    rec.record("", 0, 0, width, height, crop(0, 0, width, height));
    // A tenth of a second at a time: bursts of typing, a letter every 0.2 s
    // for 3 s of every 7, the cursor blinking every 0.5 s and the clock
    // changing every second. One change at most per tenth; one that finds
    // its tenth taken waits for the next.
    int column = 0, row = 0, last = 0;
    int clockDue = 10, cursorDue = 5;
    auto at = [&](int tick, int x, int y, int w, int h) {
        rec.record(tick - last == 1 ? "0.1" : std::to_string((tick - last) / 10.0).c_str(), x, y,
                   w, h, crop(x, y, w, h));
        last = tick;
    };
    for (int tick = 1; tick <= 600 * minutes; ++tick) {
        int x = 120 + column * 8, y = 120 + row * 16;
        if (tick % 2 == 0 && tick % 70 < 30) {
            glyph(x, y);
            at(tick, x, y, 8, 14);
            if (++column == 80) {
                column = 0;
                row = (row + 1) % 25;
            }
        } else if (tick >= cursorDue) {
            fill(x, y, 2, 14, (cursorDue / 5) % 2 ? 30 : 235);
            at(tick, x, y, 2, 14);
            cursorDue += 5;
        } else if (tick >= clockDue) {
            fill(1180, 4, 90, 16, 60);
            for (int d = 0; d < 8; ++d)
                glyph(1182 + d * 11, 4);
            at(tick, 1180, 4, 90, 16);
            clockDue += 10;
        }
    }
    rec.writeTo(path);
}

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
