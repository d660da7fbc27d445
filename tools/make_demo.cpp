// Writes the demo recording: a 640x480 screen with a ball bouncing over a
// patterned background, a growing progress bar, and one full-screen change
// halfway through. Usage: make_demo OUTPUT

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "testing/RecordingBuilder.h"

namespace {

// Draws an animation frame by frame and records just the rectangles that changed. One canvas holds
// the background and the progress bar, a second is copied from it and gets the ball, so the ball
// is erased by copying afresh. The records are gathered in the builder and reach the disk in one
// go at the end.
constexpr int width = 640;
constexpr int height = 480;

struct Canvas {
    std::vector<std::uint8_t> gray = std::vector<std::uint8_t>(width * height);
    std::uint8_t& at(int x, int y) { return gray[y * width + x]; }

    void background(bool rings)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Runs from 40 to 159 across the diagonal, and a grid line adds 50, so the largest
                // shade, 209, still fits a byte.
                int shade = 40 + (x + y) * 120 / (width + height);
                if (rings) {
                    double d = std::hypot(x - width / 2.0, y - height / 2.0);
                    // Rings 24 pixels wide: a distance of 10 gives 10 / 24 = 0 and shade 150, a
                    // distance of 30 gives 1 and shade 70.
                    shade = (static_cast<int>(d) / 24) % 2 ? 70 : 150;
                } else if (x % 40 == 0 || y % 40 == 0) {
                    shade += 50;
                }
                at(x, y) = static_cast<std::uint8_t>(shade);
            }
    }
    // Neither this nor the ball clips, so callers must keep the shape inside the canvas.
    void box(int x0, int y0, int w, int h, std::uint8_t shade)
    {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                at(x, y) = shade;
    }
    void ball(int cx, int cy, int r)
    {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    at(x, y) = 250;
    }
    // Returns the rectangle's rows one after another without padding, w * h bytes, as a record's
    // pixels are passed to the builder.
    std::vector<std::uint8_t> crop(int x0, int y0, int w, int h)
    {
        std::vector<std::uint8_t> out;
        out.reserve(static_cast<std::size_t>(w) * h);
        for (int y = y0; y < y0 + h; ++y)
            out.insert(out.end(), &at(x0, y), &at(x0, y) + w);
        return out;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    telmora::RecordingBuilder rec;
    rec.header("demo", width, height);
    Canvas clean, shown;
    clean.background(false);
    rec.record("0.5", 0, 0, width, height, clean.crop(0, 0, width, height));

    // Delays cycle through values above and at or below 0.055 s.
    const char* delays[] = {"0.08", "0.04", "0.1", "0.056", "0.05"};
    const int r = 24;
    const int frames = 60;
    int bx = 60, by = 100, vx = 17, vy = 11;
    for (int f = 0; f < frames; ++f) {
        // Halfway, at frame 30, the whole screen is replaced. The ball is drawn where it last
        // stood and does not move in this frame.
        if (f == frames / 2) {
            clean.background(true);
            clean.box(0, height - 12, width * f / frames, 8, 230);
            shown = clean;
            shown.ball(bx, by, r);
            rec.record("0.4", 0, 0, width, height, shown.crop(0, 0, width, height));
            continue;
        }
        int nx = bx + vx, ny = by + vy;
        // At a wall the speed is turned round and the step taken again from the old place, so the
        // ball stays inside: from 604, 17 more would give 621 + 24 = 645, past 640, so it goes
        // back to 587.
        if (nx - r < 0 || nx + r >= width) {
            vx = -vx;
            nx = bx + vx;
        }
        // The lower wall lies 20 rows above the bottom edge, which keeps the ball clear of the
        // progress bar in the last 12.
        if (ny - r < 0 || ny + r >= height - 20) {
            vy = -vy;
            ny = by + vy;
        }
        shown = clean;
        shown.ball(nx, ny, r);
        // One rectangle covers both where the ball was and where it is.
        int x0 = std::min(bx, nx) - r, y0 = std::min(by, ny) - r;
        // The ball includes its outermost pixel, so the exclusive edge is one further: moving from
        // 60 to 77 with radius 24 gives 36 to 102, 66 columns.
        int x1 = std::max(bx, nx) + r + 1, y1 = std::max(by, ny) + r + 1;
        rec.record(delays[f % 5], x0, y0, x1 - x0, y1 - y0, shown.crop(x0, y0, x1 - x0, y1 - y0));
        bx = nx;
        by = ny;

        // The progress bar grows by a small rectangle of its own.
        int bar = width * (f + 1) / frames;
        int step = width / frames + 1;
        // Drawn on the clean canvas, so that later frames carry the bar along. In frame 0 the bar
        // is 10 wide and the step 11: the start is held at 0 and the width cut to 10. In frame 1
        // the piece runs from 10 to 21.
        clean.box(std::max(0, bar - step), height - 12, std::min(step, bar), 8, 230);
        rec.record("", std::max(0, bar - step), height - 12, std::min(step, bar), 8,
                   clean.crop(std::max(0, bar - step), height - 12, std::min(step, bar), 8));
    }
    try {
        rec.writeTo(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
