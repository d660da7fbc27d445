/*
 * Parses and checks a crop and a scale, and puts a stage in front of a picture writer that applies
 * them. For each picture, update() clips the changed rectangle to the crop, widens it to whole
 * picture pixels and recomputes those into a screen kept between pictures, which the inner writer
 * then gets with the rectangle in picture coordinates. Since that screen carries over, every
 * change has to come through picture(). A crop must have passed cropProblem() beforehand: the
 * pixel loops do not check it against the screen again.
 */
#include "export/Framing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/CommandLine.h"
#include "export/Playback.h"

namespace telmora {

Rectangle Framing::shown(int width, int height) const
{
    return crop.value_or(Rectangle{0, 0, width, height});
}

int Framing::width(int screenWidth, int screenHeight) const
{
    // Rounds up: 101 columns at scale 3 give 34, the last one covering 2 screen columns.
    return (shown(screenWidth, screenHeight).w + scale - 1) / scale;
}

int Framing::height(int screenWidth, int screenHeight) const
{
    return (shown(screenWidth, screenHeight).h + scale - 1) / scale;
}

std::optional<Rectangle> cropNamed(const std::string& text)
{
    int values[4] = {};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The first three numbers end at a comma; the fourth takes all the rest, further commas
        // included.
        std::size_t end = i < 3 ? text.find(',', at) : text.size();
        if (end == std::string::npos)
            return std::nullopt;
        std::optional<std::uint64_t> n = cli::wholeNumber(std::string_view(text).substr(at, end - at));
        // The limit keeps X + W and Y + H at 65534 or less, so the sums in cropProblem() cannot
        // overflow.
        if (!n || *n > 32767)
            return std::nullopt;
        values[i] = static_cast<int>(*n);
        at = end + 1;
    }
    if (values[2] < 1 || values[3] < 1)
        return std::nullopt;
    return Rectangle{values[0], values[1], values[2], values[3]};
}

std::optional<int> scaleNamed(const std::string& text)
{
    for (int n : {2, 3, 4})
        if (text == "1/" + std::to_string(n))
            return n;
    return std::nullopt;
}

std::string cropProblem(const Framing& framing, int width, int height)
{
    if (!framing.crop)
        return {};
    const Rectangle& c = *framing.crop;
    // Ends are exclusive: X 10 with W 90 just fits a width of 100.
    if (c.x + c.w <= width && c.y + c.h <= height)
        return {};
    return "--crop " + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.w) + "," +
           std::to_string(c.h) + " reaches outside the recorded screen of " + std::to_string(width) + "×" +
           std::to_string(height) + ": X + W must be at most " + std::to_string(width) +
           " and Y + H at most " + std::to_string(height) + ".";
}

namespace {

// Keeps the pictures' own screen, changed only where the recorded screen
// changed, and hands it to the writer.
class FramedWriter : public PictureWriter {
public:
    FramedWriter(std::unique_ptr<PictureWriter> writer, const Framing& framing, int width, int height)
        : writer(std::move(writer)), area(framing.shown(width, height)), scale(framing.scale),
          shown(framing.width(width, height), framing.height(width, height)),
          line(static_cast<std::size_t>(shown.width()))
    {
        // The parameter is already moved from and hides the member, hence this->. The callback may
        // hold this because the inner writer is owned here.
        this->writer->reportTo([this] { pictureDone(); });
    }

    bool picture(const Picture& picture) override
    {
        const Rectangle changed = update(picture.screen, picture.changed);
        // A change outside what is shown is no picture; one of nothing, which
        // the driver gives to end on the last record's time, still is.
        if (changed.w == 0 && picture.changed.w > 0) {
            // The inner writer never sees this picture and so cannot report it; it is counted as
            // done here.
            pictureDone();
            return true;
        }
        return writer->picture({picture.ms, shown, changed});
    }
    // The screen passed in is not read, as the kept one is already up to date.
    bool showUntil(std::int64_t ms, const Screen&) override { return writer->showUntil(ms, shown); }
    bool finish(std::int64_t ms, const Screen&) override { return writer->finish(ms, shown); }
    std::uint64_t written() const override { return writer->written(); }

private:
    // Brings the pictures' screen up to `screen` where `changed` says, and
    // gives the rectangle of it that changed.
    Rectangle update(const Screen& screen, const Rectangle& changed)
    {
        // Edges relative to the crop: with a crop at x 100, 50 wide, a change at x 90, 30 wide,
        // gives left 0 and right 20.
        const int left = std::max(changed.x, area.x) - area.x;
        const int top = std::max(changed.y, area.y) - area.y;
        const int right = std::min(changed.x + changed.w, area.x + area.w) - area.x;
        const int bottom = std::min(changed.y + changed.h, area.y + area.h) - area.y;
        if (changed.w <= 0 || changed.h <= 0 || left >= right || top >= bottom)
            return {};
        // Start rounds down and end rounds up, so a picture pixel touched only in part is
        // recomputed whole; right 20 at scale 3 gives x1 = 7.
        const int x0 = left / scale, x1 = (right + scale - 1) / scale;
        const int y0 = top / scale, y1 = (bottom + scale - 1) / scale;
        for (int y = y0; y < y1; ++y) {
            const int first = area.y + y * scale, last = std::min(first + scale, area.y + area.h);
            // A picture row that already has memory may hold old gray, so it is recomputed even
            // where the screen is black now.
            bool made = shown.made(y);
            for (int from = first; from < last && !made; ++from)
                made = screen.made(from);
            // Rows of nothing but black stay without memory.
            if (!made)
                continue;
            meanRow(screen, first, last, x0, x1);
            // Means can round down to black, as one pixel of level 1 among four does, and then the
            // row needs no memory either.
            if (!shown.made(y) &&
                std::all_of(line.begin() + x0, line.begin() + x1, [](std::uint8_t g) { return g == 0; }))
                continue;
            // Only these columns are copied; the rest of the line may be left from another row.
            std::memcpy(shown.rowToPaint(y) + x0, line.data() + x0, static_cast<std::size_t>(x1 - x0));
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }

    // Columns x0 .. x1 - 1 of the picture row made of screen rows first ..
    // last - 1, into `line`: each the mean of the screen pixels under it,
    // rounded to the nearest level.
    void meanRow(const Screen& screen, int first, int last, int x0, int x1)
    {
        if (scale == 1) {
            std::memcpy(line.data() + x0, screen.row(first) + area.x + x0, static_cast<std::size_t>(x1 - x0));
            return;
        }
        for (int x = x0; x < x1; ++x) {
            // The last column may cover fewer screen pixels than the scale, so the divisor is
            // counted from the actual block.
            const int from = area.x + x * scale, to = std::min(from + scale, area.x + area.w);
            unsigned sum = 0;
            for (int y = first; y < last; ++y) {
                const std::uint8_t* row = screen.row(y);
                for (int c = from; c < to; ++c)
                    sum += row[c];
            }
            const auto count = static_cast<unsigned>((last - first) * (to - from));
            // Adding half the count rounds to nearest: 10, 10, 10 and 12 sum to 42, and (42 + 2) /
            // 4 is 11.
            line[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }

    std::unique_ptr<PictureWriter> writer;
    Rectangle area;
    int scale;
    Screen shown;
    std::vector<std::uint8_t> line;
};

}  // namespace

std::unique_ptr<PictureWriter> framedWriter(std::unique_ptr<PictureWriter> writer,
                                            const Framing& framing, int width, int height)
{
    // A null writer is passed on for the caller to see, and without a crop or scale the extra copy
    // is spared.
    if (!writer || !framing.active())
        return writer;
    return std::make_unique<FramedWriter>(std::move(writer), framing, width, height);
}

}  // namespace telmora
