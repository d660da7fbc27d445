#include "export/Budget.h"

#include <algorithm>

#include "export/Screen.h"

namespace telmora {

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The program with its libraries loaded and started, as measured: the
// video libraries are loaded whatever the format.
constexpr std::uint64_t fixedBytes = 30 * MiB;

// The bytes of the bands of a width x height screen that hold something
// painted, the screen's row `y` lying over rows of the recorded screen that
// `rowsOf(y)` gives.
template <class RowsOf>
std::uint64_t bandBytes(int width, int height, RowsOf rowsOf)
{
    const int rows = Screen::bandRows(width, height);
    std::uint64_t bytes = 0;
    for (int top = 0; top < height; top += rows) {
        const int bottom = std::min(top + rows, height);
        if (rowsOf(top, bottom))
            bytes += static_cast<std::uint64_t>(bottom - top) * static_cast<std::uint64_t>(width);
    }
    return bytes;
}

// What a video encoder holds at its peak for pictures of `pixels`, in its
// frames of `frame` bytes, as measured with libavcodec's encoders.
std::uint64_t encoderBytes(Writer writer, const EncoderPlan& plan, std::uint64_t pictures,
                           std::uint64_t pixels, std::uint64_t frame)
{
    const auto frames = [&](double count) { return static_cast<std::uint64_t>(count * static_cast<double>(frame)); };
    switch (writer) {
    case Writer::H264: {
        // Each picture it holds is about 3.6 frames with its half-pixel
        // planes and the smaller copy it looks ahead with; it holds those
        // it looks ahead at and one for each thread that encodes a picture
        // of its own, as they come, and each thread has 3 MiB of its own.
        const double ahead = plan.lookahead < 0 ? 40 : plan.lookahead;
        const double encoding = plan.slicedThreads ? 1 : plan.threads;
        return frames(3.6 * (std::min(static_cast<double>(pictures), ahead + encoding) + 2)) +
               static_cast<std::uint64_t>(plan.threads) * 3 * MiB;
    }
    case Writer::Vp9: {
        // Its tokens of a picture take about 47 frames, made at the start,
        // every frame of lag 1.5 more, and each thread 8 MiB of its own.
        const double lag = plan.lagFrames < 0 ? 25 : plan.lagFrames;
        return frames(47 + 1.5 * lag) + static_cast<std::uint64_t>(plan.threads) * 8 * MiB;
    }
    default:
        // A packet's worst case, 150 bytes a pixel or libavcodec's 2 GiB,
        // and a frame in and out.
        return std::min<std::uint64_t>(150 * pixels, std::uint64_t{1} << 31) + 2 * frame;
    }
}

}  // namespace

Writer writerOf(Format format)
{
    switch (format) {
    case Format::Gif:
        return Writer::Gif;
    case Format::Mp4:
        return Writer::H264;
    case Format::Webm:
        return Writer::Vp9;
    case Format::Mkv:
        return Writer::Ffv1;
    case Format::Png:
        return Writer::Picture;
    default:
        return Writer::Stream;
    }
}

void PaintedCells::paint(const Rectangle& rect)
{
    if (rect.w <= 0 || rect.h <= 0)
        return;
    const int right = std::min((rect.x + rect.w - 1) / side, across - 1);
    const int bottom = std::min((rect.y + rect.h - 1) / side, across - 1);
    for (int row = rect.y / side; row <= bottom; ++row)
        for (int column = rect.x / side; column <= right; ++column)
            cells_[static_cast<std::size_t>(row) * across + static_cast<std::size_t>(column)] = true;
}

bool PaintedCells::painted(int column, int row) const
{
    return cells_[static_cast<std::size_t>(row) * across + static_cast<std::size_t>(column)];
}

bool PaintedCells::paintedIn(int left, int top, int right, int bottom) const
{
    if (left >= right || top >= bottom)
        return false;
    for (int row = top / side; row <= std::min((bottom - 1) / side, across - 1); ++row)
        for (int column = left / side; column <= std::min((right - 1) / side, across - 1); ++column)
            if (painted(column, row))
                return true;
    return false;
}

RecordSink PaintedCells::sink()
{
    return [this](const RecordEntry& record) {
        paint(record.rect);
        return true;
    };
}

EncoderPlan encoderPlan(Writer writer, int width, int height, int cores, bool fastest, bool frugal)
{
    EncoderPlan plan;
    plan.threads = fastest ? 1 : std::max(cores, 1);
    if (fastest) {
        plan.lagFrames = 0;
        return plan;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels <= largePicturePixels && !frugal)
        return plan;
    // A large picture is encoded a little slower on fewer frames at a time:
    // H.264's threads share the picture they encode and look two ahead,
    // VP9 looks at none ahead.
    if (writer == Writer::H264) {
        plan.lookahead = 2;
        plan.slicedThreads = true;
    }
    if (writer == Writer::Vp9)
        plan.lagFrames = 0;
    return plan;
}

PeakMemory predictPeak(const ExportShape& shape, const PaintedCells& cells)
{
    PeakMemory peak;
    peak.fixed = fixedBytes;
    const int w = shape.width, h = shape.height;
    peak.screen = bandBytes(w, h, [&](int top, int bottom) { return cells.paintedIn(0, top, w, bottom); });

    const Framing& framing = shape.framing;
    const Rectangle area = framing.shown(w, h);
    const int n = framing.scale;
    const int fw = framing.width(w, h), fh = framing.height(w, h);
    // The part of the recorded screen under rows top .. bottom - 1 and
    // columns left .. right - 1 of the pictures.
    auto paintedUnder = [&](int left, int top, int right, int bottom) {
        return cells.paintedIn(area.x + left * n, area.y + top * n, std::min(area.x + right * n, area.x + area.w),
                               std::min(area.y + bottom * n, area.y + area.h));
    };
    if (framing.active())
        peak.framed = bandBytes(fw, fh, [&](int top, int bottom) { return paintedUnder(0, top, fw, bottom); });

    const auto pixels = static_cast<std::uint64_t>(fw) * static_cast<std::uint64_t>(fh);
    switch (shape.writer) {
    case Writer::Stream:
        break;
    case Writer::Picture:
        // A few rows, filtered three ways, and the compressor's window
        // with its hash.
        peak.writer = 5 * static_cast<std::uint64_t>(fw) + MiB;
        break;
    case Writer::Gif: {
        // What is shown and what waits, each in the tiles painted.
        constexpr int tile = 256;
        for (int top = 0; top < fh; top += tile)
            for (int left = 0; left < fw; left += tile)
                if (paintedUnder(left, top, std::min(left + tile, fw), std::min(top + tile, fh)))
                    peak.writer += 2 * static_cast<std::uint64_t>(std::min(tile, fw - left)) *
                                   static_cast<std::uint64_t>(std::min(tile, fh - top));
        break;
    }
    default: {
        const bool gray = shape.writer == Writer::Ffv1;
        const std::uint64_t frame =
            gray ? pixels
                 : static_cast<std::uint64_t>(fw + fw % 2) * static_cast<std::uint64_t>(fh + fh % 2) * 3 / 2;
        const EncoderPlan plan = encoderPlan(shape.writer, fw, fh, shape.cores, shape.fastest, shape.frugal);
        peak.writer = encoderBytes(shape.writer, plan, shape.pictures, pixels, frame);
        break;
    }
    }
    return peak;
}

std::string memoryProblem(const ExportShape& shape, const PaintedCells& cells, std::uint64_t maxMemory)
{
    const std::uint64_t need = predictPeak(shape, cells).total();
    if (need <= maxMemory)
        return {};
    const int w = shape.width, h = shape.height;
    const Framing& framing = shape.framing;
    std::string text = "the export would take about " + std::to_string(need) + " bytes (" + bytesText(need) +
                       ") of memory at its peak, more than --max-memory " + std::to_string(maxMemory) + " (" +
                       bytesText(maxMemory) + ")";
    auto fits = [&](const Framing& smaller) {
        ExportShape trial = shape;
        trial.framing = smaller;
        return predictPeak(trial, cells).total() <= maxMemory;
    };
    std::vector<std::string> ways;
    for (int n = framing.scale + 1; n <= 4; ++n) {
        Framing scaled = framing;
        scaled.scale = n;
        if (fits(scaled)) {
            ways.push_back("--scale 1/" + std::to_string(n) + " (" + std::to_string(scaled.width(w, h)) + "×" +
                           std::to_string(scaled.height(w, h)) + ")");
            break;
        }
    }
    // The largest crop of the same shape from the top left corner of what
    // is shown that fits, found by halving the steps.
    const Rectangle area = framing.shown(w, h);
    int low = 0, high = 1024;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        Framing cropped = framing;
        cropped.crop = Rectangle{area.x, area.y, std::max(1, area.w * mid / 1024), std::max(1, area.h * mid / 1024)};
        if (fits(cropped))
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0)
        ways.push_back("--crop " + std::to_string(area.x) + "," + std::to_string(area.y) + "," +
                       std::to_string(std::max(1, area.w * low / 1024)) + "," +
                       std::to_string(std::max(1, area.h * low / 1024)));
    text += "; ";
    for (std::size_t i = 0; i < ways.size(); ++i)
        text += (i == 0 ? "" : " or ") + ways[i];
    text += std::string(ways.empty() ? "" : " fits, or ") + "--max-memory BYTES allows more.";
    return text;
}

std::optional<ExportResult> refusal(const ExportShape& shape, const PaintedCells& cells, std::uint64_t maxMemory)
{
    std::string why = cropProblem(shape.framing, shape.width, shape.height);
    if (why.empty())
        why = memoryProblem(shape, cells, maxMemory);
    if (why.empty())
        return std::nullopt;
    return ExportResult{cli::NothingDone, why, 0};
}

}  // namespace telmora
