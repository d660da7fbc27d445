#include "export/GifWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace telmora {

namespace {

// Browsers show a frame with a shorter delay for 1/10 s.
constexpr std::int64_t shortestDelay = 2;
constexpr std::int64_t longestDelay = 65535;

std::int64_t hundredths(std::int64_t ms) { return (ms + 5) / 10; }

// A gray picture in tiles of 256 x 256, each made when something not black
// is put there: memory follows what the records paint, not the screen's size.
class Tiles {
public:
    static constexpr int side = 256;

    Tiles(int width, int height)
        : width(width), height(height), columns((width + side - 1) / side),
          rows((height + side - 1) / side),
          tiles(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))
    {
    }

    int tileWidth(int tx) const { return std::min(side, width - tx * side); }
    int tileHeight(int ty) const { return std::min(side, height - ty * side); }
    bool has(int tx, int ty) const { return !at(tx, ty).empty(); }
    // Row `y` of the picture from column tx * side on, tileWidth(tx) long;
    // black where nothing was put.
    const std::uint8_t* row(int tx, int y) const
    {
        const auto& tile = at(tx, y / side);
        return tile.empty() ? black.data() : tile.data() + static_cast<std::size_t>(y % side) * tileWidth(tx);
    }
    // Tile (tx, ty) made, for writing its rows.
    std::uint8_t* make(int tx, int ty)
    {
        auto& tile = at(tx, ty);
        if (tile.empty())
            tile.resize(static_cast<std::size_t>(tileWidth(tx)) * static_cast<std::size_t>(tileHeight(ty)));
        return tile.data();
    }
    // Forgets tile (tx, ty): black again.
    void drop(int tx, int ty) { at(tx, ty) = {}; }
    // Takes every tile `other` has, in place of its own.
    void take(Tiles& other)
    {
        for (std::size_t i = 0; i < tiles.size(); ++i)
            if (!other.tiles[i].empty())
                tiles[i] = std::move(other.tiles[i]);
        other.clear();
    }
    void clear()
    {
        for (auto& tile : tiles)
            tile = {};
    }

    const int width, height, columns, rows;

private:
    std::vector<std::uint8_t>& at(int tx, int ty)
    {
        return tiles[static_cast<std::size_t>(ty) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(tx)];
    }
    const std::vector<std::uint8_t>& at(int tx, int ty) const
    {
        return tiles[static_cast<std::size_t>(ty) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(tx)];
    }

    static constexpr std::array<std::uint8_t, side> black{};
    std::vector<std::vector<std::uint8_t>> tiles;
};

class GifWriter : public PictureWriter {
public:
    GifWriter(Output& output, int width, int height)
        : output(output), width(width), height(height), shown(width, height), pending(width, height)
    {
    }

    ~GifWriter() override
    {
        if (gif) {
            int ignored = 0;
            EGifCloseFile(gif, &ignored);
        }
    }

    bool open(int loop)
    {
        int status = 0;
        gif = EGifOpen(this, &GifWriter::put, &status);
        if (!gif)
            return fail(GifErrorString(status));
        EGifSetGifVersion(gif, true);
        std::array<GifColorType, 256> grays;
        for (int i = 0; i < 256; ++i)
            grays[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                        static_cast<GifByteType>(i)};
        ColorMapObject* palette = GifMakeMapObject(256, grays.data());
        bool fine = palette && EGifPutScreenDesc(gif, width, height, 8, 0, palette) == GIF_OK;
        GifFreeMapObject(palette);
        if (!fine)
            return failed();
        if (loop != 1) {
            // The count says how often the animation repeats after the first
            // time; 0 is for ever.
            int repeats = loop == 0 ? 0 : loop - 1;
            GifByteType count[3] = {1, static_cast<GifByteType>(repeats & 0xff),
                                    static_cast<GifByteType>(repeats >> 8)};
            if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
                EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK ||
                EGifPutExtensionBlock(gif, 3, count) != GIF_OK ||
                EGifPutExtensionTrailer(gif) != GIF_OK)
                return failed();
        }
        return true;
    }

    bool picture(const Picture& picture) override
    {
        ++pictures;
        std::int64_t at = hundredths(picture.ms);
        if (havePending) {
            // Written, or given way to this one.
            if (at - pendingAt >= shortestDelay && !writePending(at - pendingAt))
                return false;
            pictureDone();
        }
        if (!havePending || at - pendingAt >= shortestDelay)
            pendingAt = at;
        capture(picture.screen, picture.changed);
        havePending = true;
        return true;
    }

    bool finish(std::int64_t ms, const Screen&) override
    {
        if (havePending) {
            if (!writePending(std::max(hundredths(ms) - pendingAt, shortestDelay)))
                return false;
            pictureDone();
        }
        int status = 0;
        int closed = EGifCloseFile(gif, &status);
        gif = nullptr;
        if (closed != GIF_OK)
            return fail(GifErrorString(status));
        return true;
    }

    std::uint64_t written() const override { return pictures; }

private:
    static int put(GifFileType* gif, const GifByteType* bytes, int count)
    {
        auto* self = static_cast<GifWriter*>(gif->UserData);
        return self->output.write(bytes, static_cast<std::size_t>(count)) ? count : 0;
    }

    // The output keeps the first failure, which for a failed write is the
    // system's reason and not the library's.
    bool fail(const char* why)
    {
        output.fail(0, why);
        return false;
    }
    bool failed() { return fail(GifErrorString(gif->Error)); }

    // The tiles of `screen` within `area` that differ from what is shown
    // become part of the pending picture, in place of what it had there;
    // outside `area` the screen is as the pending picture has it.
    void capture(const Screen& screen, const Rectangle& area)
    {
        if (area.w <= 0 || area.h <= 0)
            return;
        const int x0 = area.x / Tiles::side, x1 = (area.x + area.w - 1) / Tiles::side;
        const int y0 = area.y / Tiles::side, y1 = (area.y + area.h - 1) / Tiles::side;
        for (int ty = y0; ty <= y1; ++ty)
            for (int tx = x0; tx <= x1; ++tx) {
                const int w = shown.tileWidth(tx), h = shown.tileHeight(ty);
                const int top = ty * Tiles::side, left = tx * Tiles::side;
                int y = 0;
                while (y < h && std::memcmp(screen.row(top + y) + left, shown.row(tx, top + y), w) == 0)
                    ++y;
                if (y == h) {
                    pending.drop(tx, ty);
                    continue;
                }
                std::uint8_t* to = pending.make(tx, ty);
                for (y = 0; y < h; ++y)
                    std::memcpy(to + static_cast<std::size_t>(y) * w, screen.row(top + y) + left, w);
            }
    }

    // Row y of the pending picture from column tx * side on.
    const std::uint8_t* pendingRow(int tx, int y) const
    {
        return pending.has(tx, y / Tiles::side) ? pending.row(tx, y) : shown.row(tx, y);
    }

    // Calls `each(x, now, before, n)` for the pieces of row y between
    // columns x and x + w, a tile at a time.
    template <class Each>
    void pieces(int x, int y, int w, Each each) const
    {
        for (int at = x; at < x + w;) {
            int tx = at / Tiles::side, offset = at % Tiles::side;
            int n = std::min(shown.tileWidth(tx) - offset, x + w - at);
            each(at, pendingRow(tx, y) + offset, shown.row(tx, y) + offset, n);
            at += n;
        }
    }

    // The pending picture, shown for `delay` hundredths. A delay too long
    // for one frame goes on in frames of one unchanged pixel. Only the
    // pending tiles, which hold what the pictures since the last frame
    // changed, are compared.
    bool writePending(std::int64_t delay)
    {
        int left = width, top = height, right = -1, bottom = -1;
        if (first) {
            left = top = 0;
            right = width - 1;
            bottom = height - 1;
        } else {
            for (int ty = 0; ty < shown.rows; ++ty)
                for (int tx = 0; tx < shown.columns; ++tx) {
                    if (!pending.has(tx, ty))
                        continue;
                    const int w = shown.tileWidth(tx), x = tx * Tiles::side;
                    for (int y = ty * Tiles::side; y < ty * Tiles::side + shown.tileHeight(ty); ++y) {
                        const std::uint8_t* now = pending.row(tx, y);
                        const std::uint8_t* before = shown.row(tx, y);
                        if (std::memcmp(now, before, w) == 0)
                            continue;
                        int x0 = 0, x1 = w - 1;
                        while (now[x0] == before[x0])
                            ++x0;
                        while (now[x1] == before[x1])
                            --x1;
                        left = std::min(left, x + x0);
                        right = std::max(right, x + x1);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
        }
        if (right < 0)  // nothing changed: one pixel stands for the frame
            left = right = top = bottom = 0;
        if (!frame(left, top, right - left + 1, bottom - top + 1, std::min(delay, longestDelay)))
            return false;
        shown.take(pending);
        first = false;
        for (delay -= longestDelay; delay > 0; delay -= longestDelay)
            if (!frame(0, 0, 1, 1, std::min(delay, longestDelay)))
                return false;
        return true;
    }

    // The palette of one frame: index[g] is the entry of gray g, `colors`
    // the grays of a palette of the frame's own (none when `entries` is 256,
    // the screen's), and `transparent` the entry of pixels that keep their
    // gray.
    struct Palette {
        std::array<GifByteType, 256> index;
        std::array<GifColorType, 256> colors{};
        int entries = 256;
        int transparent = NO_TRANSPARENT_COLOR;
    };

    Palette paletteOf(int x, int y, int w, int h) const
    {
        std::array<bool, 256> used{};
        for (int row = y; row < y + h; ++row)
            pieces(x, row, w, [&](int, const std::uint8_t* now, const std::uint8_t* before, int n) {
                for (int i = 0; i < n; ++i)
                    if (first || now[i] != before[i])
                        used[now[i]] = true;
            });
        int count = static_cast<int>(std::count(used.begin(), used.end(), true));
        bool keepsSome = !first;
        Palette p;
        if (count + (keepsSome ? 1 : 0) <= 128) {
            p.entries = 2;
            while (p.entries < count + (keepsSome ? 1 : 0))
                p.entries *= 2;
        }
        if (p.entries == 256) {
            for (int g = 0; g < 256; ++g)
                p.index[g] = static_cast<GifByteType>(g);
            auto unused = std::find(used.begin(), used.end(), false);
            if (keepsSome && unused != used.end())
                p.transparent = static_cast<int>(unused - used.begin());
        } else {
            int next = 0;
            for (int g = 0; g < 256; ++g)
                if (used[g]) {
                    p.index[g] = static_cast<GifByteType>(next);
                    p.colors[next++] = {static_cast<GifByteType>(g), static_cast<GifByteType>(g),
                                        static_cast<GifByteType>(g)};
                }
            if (keepsSome)
                p.transparent = next;
        }
        return p;
    }

    // Writes the rectangle of `pending` over `shown`: pixels that keep their
    // gray are a gray that no changed pixel has, made transparent, which
    // leaves long runs for the compression. A rectangle of few grays gets a
    // palette of its own, of just those grays, so that its codes are short.
    bool frame(int x, int y, int w, int h, std::int64_t delay)
    {
        const Palette p = paletteOf(x, y, w, h);
        const auto& index = p.index;
        const int transparent = p.transparent;
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        control.DelayTime = static_cast<int>(delay);
        control.TransparentColor = transparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ColorMapObject* palette = p.entries == 256 ? nullptr : GifMakeMapObject(p.entries, p.colors.data());
        bool fine = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
                    EGifPutImageDesc(gif, x, y, w, h, false, palette) == GIF_OK;
        GifFreeMapObject(palette);
        if (!fine)
            return failed();
        line.resize(static_cast<std::size_t>(w));
        for (int row = y; row < y + h; ++row) {
            pieces(x, row, w, [&](int at, const std::uint8_t* now, const std::uint8_t* before, int n) {
                GifByteType* to = line.data() + (at - x);
                for (int i = 0; i < n; ++i)
                    to[i] = transparent != NO_TRANSPARENT_COLOR && now[i] == before[i]
                                ? static_cast<GifByteType>(transparent)
                                : index[now[i]];
            });
            if (EGifPutLine(gif, line.data(), w) != GIF_OK)
                return failed();
        }
        return true;
    }

    Output& output;
    int width, height;
    Tiles shown;    // as a viewer has it after the frames written
    Tiles pending;  // the tiles that differ, waiting for the time of the next picture
    std::vector<GifByteType> line;
    std::int64_t pendingAt = 0;  // in hundredths
    std::uint64_t pictures = 0;
    bool havePending = false;
    bool first = true;
    GifFileType* gif = nullptr;
};

}  // namespace

std::unique_ptr<PictureWriter> openGif(Output& output, int width, int height, int loop)
{
    auto writer = std::make_unique<GifWriter>(output, width, height);
    if (!writer->open(loop))
        return nullptr;
    return writer;
}

}  // namespace telmora
