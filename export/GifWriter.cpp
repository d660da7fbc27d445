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

class GifWriter : public PictureWriter {
public:
    GifWriter(Output& output, int width, int height)
        : output(output), width(width), height(height), shown(size()), pending(size())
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
        std::memcpy(pending.data(), picture.screen, pending.size());
        changed = unite(changed, picture.changed);
        havePending = true;
        return true;
    }

    bool finish(std::int64_t ms, const std::uint8_t*) override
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
    std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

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

    // The pending picture, shown for `delay` hundredths. A delay too long
    // for one frame goes on in frames of one unchanged pixel. Only what the
    // pictures since the last frame changed is compared.
    bool writePending(std::int64_t delay)
    {
        Rectangle area = first ? Rectangle{0, 0, width, height} : changed;
        changed = {};
        int left = width, top = height, right = -1, bottom = -1;
        for (int y = area.y; y < area.y + area.h; ++y) {
            const std::uint8_t* now = pending.data() + static_cast<std::size_t>(y) * width;
            const std::uint8_t* before = shown.data() + static_cast<std::size_t>(y) * width;
            if (first || std::memcmp(now + area.x, before + area.x, area.w) != 0) {
                int x0 = area.x, x1 = area.x + area.w - 1;
                if (!first) {
                    while (now[x0] == before[x0])
                        ++x0;
                    while (now[x1] == before[x1])
                        --x1;
                }
                left = std::min(left, x0);
                right = std::max(right, x1);
                top = std::min(top, y);
                bottom = y;
            }
        }
        if (right < 0)  // nothing changed: one pixel stands for the frame
            left = right = top = bottom = 0;
        if (!frame(left, top, right - left + 1, bottom - top + 1, std::min(delay, longestDelay)))
            return false;
        std::swap(shown, pending);
        first = false;
        if (delay > longestDelay)
            pending = shown;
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
        for (int row = y; row < y + h; ++row) {
            const std::uint8_t* now = pending.data() + static_cast<std::size_t>(row) * width;
            const std::uint8_t* before = shown.data() + static_cast<std::size_t>(row) * width;
            for (int col = x; col < x + w; ++col)
                if (first || now[col] != before[col])
                    used[now[col]] = true;
        }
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
            const std::uint8_t* now = pending.data() + static_cast<std::size_t>(row) * width + x;
            const std::uint8_t* before = shown.data() + static_cast<std::size_t>(row) * width + x;
            for (int col = 0; col < w; ++col)
                line[col] = transparent != NO_TRANSPARENT_COLOR && now[col] == before[col]
                                ? static_cast<GifByteType>(transparent)
                                : index[now[col]];
            if (EGifPutLine(gif, line.data(), w) != GIF_OK)
                return failed();
        }
        return true;
    }

    Output& output;
    int width, height;
    std::vector<std::uint8_t> shown;    // as a viewer has it after the frames written
    std::vector<std::uint8_t> pending;  // waiting for the time of the next picture
    Rectangle changed;                  // where pending may differ from shown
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
