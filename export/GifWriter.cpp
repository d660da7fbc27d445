#include "export/GifWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "export/Output.h"

namespace telmora {

namespace {

// Browsers show a frame with a shorter delay for 1/10 s.
constexpr std::int64_t shortestDelay = 2;
constexpr std::int64_t longestDelay = 65535;

std::int64_t hundredths(std::int64_t ms) { return (ms + 5) / 10; }

class GifWriter : public PictureWriter {
public:
    GifWriter(int fd, std::string name, int width, int height)
        : width(width), height(height), shown(size()), pending(size()), fd(fd), name(std::move(name))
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

    bool picture(const std::uint8_t* screen, std::int64_t ms) override
    {
        std::int64_t at = hundredths(ms);
        if (havePending && at - pendingAt >= shortestDelay && !writePending(at - pendingAt))
            return false;
        if (!havePending || at - pendingAt >= shortestDelay)
            pendingAt = at;
        std::memcpy(pending.data(), screen, pending.size());
        havePending = true;
        return true;
    }

    bool finish(std::int64_t ms) override
    {
        if (havePending && !writePending(std::max(hundredths(ms) - pendingAt, shortestDelay)))
            return false;
        int status = 0;
        int closed = EGifCloseFile(gif, &status);
        gif = nullptr;
        if (closed != GIF_OK)
            return writeError.empty() ? fail(GifErrorString(status)) : fail(writeError);
        return true;
    }

    std::string error() const override { return message; }

private:
    std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

    static int put(GifFileType* gif, const GifByteType* bytes, int count)
    {
        auto* self = static_cast<GifWriter*>(gif->UserData);
        int error = writeAll(self->fd, bytes, static_cast<std::size_t>(count), nullptr, 0);
        if (error == 0)
            return count;
        if (self->writeError.empty())
            self->writeError = std::strerror(error);
        self->pipeClosed = error == EPIPE;
        return 0;
    }

    // A reader that stops early (a pipe into head) is no failure worth a
    // word; the status still says the file is not whole.
    bool fail(const std::string& why)
    {
        message = pipeClosed ? "" : "cannot write " + name + ": " + why + ".";
        return false;
    }
    bool failed() { return fail(writeError.empty() ? GifErrorString(gif->Error) : writeError); }

    // The pending picture, shown for `delay` hundredths. A delay too long
    // for one frame goes on in frames of one unchanged pixel.
    bool writePending(std::int64_t delay)
    {
        int left = width, top = height, right = -1, bottom = -1;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* now = pending.data() + static_cast<std::size_t>(y) * width;
            const std::uint8_t* before = shown.data() + static_cast<std::size_t>(y) * width;
            if (first || std::memcmp(now, before, width) != 0) {
                int x0 = 0, x1 = width - 1;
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

    // Writes the rectangle of `pending` over `shown`: pixels that keep their
    // gray are a gray that no changed pixel has, made transparent, which
    // leaves long runs for the compression. A rectangle of few grays gets a
    // palette of its own, of just those grays, so that its codes are short.
    bool frame(int x, int y, int w, int h, std::int64_t delay)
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
        int entries = 256;
        if (count + (keepsSome ? 1 : 0) <= 128) {
            entries = 2;
            while (entries < count + (keepsSome ? 1 : 0))
                entries *= 2;
        }
        // index[g] is the palette entry of gray g.
        std::array<GifByteType, 256> index;
        std::array<GifColorType, 256> colors{};
        int transparent = NO_TRANSPARENT_COLOR;
        if (entries == 256) {
            for (int g = 0; g < 256; ++g)
                index[g] = static_cast<GifByteType>(g);
            auto unused = std::find(used.begin(), used.end(), false);
            if (keepsSome && unused != used.end())
                transparent = static_cast<int>(unused - used.begin());
        } else {
            int next = 0;
            for (int g = 0; g < 256; ++g)
                if (used[g]) {
                    index[g] = static_cast<GifByteType>(next);
                    colors[next++] = {static_cast<GifByteType>(g), static_cast<GifByteType>(g),
                                      static_cast<GifByteType>(g)};
                }
            if (keepsSome)
                transparent = next;
        }
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        control.DelayTime = static_cast<int>(delay);
        control.TransparentColor = transparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ColorMapObject* palette = entries == 256 ? nullptr : GifMakeMapObject(entries, colors.data());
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

    int width, height;
    std::vector<std::uint8_t> shown;    // as a viewer has it after the frames written
    std::vector<std::uint8_t> pending;  // waiting for the time of the next picture
    std::vector<GifByteType> line;
    std::int64_t pendingAt = 0;  // in hundredths
    bool havePending = false;
    bool first = true;
    bool pipeClosed = false;
    int fd;
    GifFileType* gif = nullptr;
    std::string name, message, writeError;
};

}  // namespace

std::unique_ptr<PictureWriter> openGif(int fd, const std::string& name, int width, int height,
                                       int loop, std::string& error)
{
    auto writer = std::make_unique<GifWriter>(fd, name, width, height);
    if (!writer->open(loop)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace telmora
