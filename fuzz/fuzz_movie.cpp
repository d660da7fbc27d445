// Exports the input as a recording to a movie through exportMovie: GIF, MP4,
// WebM, Matroska or the YUV4MPEG2 stream, with the speed, idle limit, from
// and to, the cap, the last picture's hold, the GIF's loop, a crop and a
// scale taken from the input's last bytes (which are part of the recording
// too, so that any recording is an input). The encoders run at their quickest. Export must
// neither crash nor leak, hold no more heap than a bounded amount beside the
// screen, leave nothing in the output's folder but a whole movie, and write
// a movie that reads back: a GIF that giflib takes, a video whose pictures
// come in time order and whose container ends where its last picture does.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <gif_lib.h>
#include <unistd.h>

#include "export/Movie.h"
#include "fuzz/Heap.h"
#include "probe/Probe.h"
#include "testing/Scratch.h"

using namespace telmora;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "movie: %s\n", what.c_str());
    std::abort();
}

// Small screens: the encoders' work and memory grow with the sides (their
// frames are padded to blocks of up to 64 and given borders), and larger
// ones only measure it.
constexpr int largestSide = 128;
// Beside the screen: the reader's and the player's buffers, the encoders'
// own (the last picture, its reference pictures and the encoder's state at
// their quickest settings) and what the libraries keep.
constexpr std::uint64_t slack = std::uint64_t{48} << 20;
// The most a movie may take (--max-bytes): a stream at a constant rate
// through a long recording is refused before it passes this.
constexpr std::uint64_t maxBytes = std::uint64_t{4} << 20;

// The folder of this process's movies, removed when it ends.
class Folder {
public:
    Folder()
        : path(std::filesystem::temp_directory_path() /
               ("telmora-fuzz-movie-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::filesystem::path path;
};

const std::filesystem::path& folder()
{
    static const Folder made;
    return made.path;
}

// The options from the last nine bytes of the input; zeros where it is
// shorter.
MovieOptions optionsFrom(const std::uint8_t* data, std::size_t size, const ProbeReport& report)
{
    std::uint8_t b[9] = {};
    for (std::size_t i = 0; i < 9 && i < size; ++i)
        b[i] = data[size - 1 - i];
    MovieOptions options;
    static const Format formats[] = {Format::Gif, Format::Mp4, Format::Webm, Format::Mkv, Format::Y4m};
    options.format = formats[b[0] % 5];
    options.formatChosen = true;
    options.quiet = true;
    options.fastestEncoders = true;
    options.maxBytes = maxBytes;
    static const double speeds[] = {1, 2, 0.5, 0.1, 100, 3.7, 1.25, 0.3};
    options.time.speed = speeds[b[1] % 8];
    if (b[1] & 0x80)
        options.time.idleLimitMs = (b[1] & 0x78) * 20;  // 0 to 2.4 s
    // From and to as parts of the recording's time, or past it.
    const std::int64_t duration = std::max<std::int64_t>(report.durationMs, 1);
    if (b[2] & 0x80)
        options.time.fromMs = duration * (b[2] & 0x7f) / 100;
    if (b[3] & 0x80)
        options.time.toMs = duration * (b[3] & 0x7f) / 100;
    options.fpsCap = b[4] % 3 == 0 ? 0 : b[4] * 4 % 1000 + 1;
    if (b[5] & 0x80)
        options.lastFrameMs = static_cast<std::int64_t>(b[5] & 0x7f) * 50;
    options.loop = b[6] % 4;
    options.fps = b[7] % 60 + 1;
    // A crop somewhere inside the screen (or, now and then, reaching out of
    // it), and a scale.
    if (b[8] & 0x80) {
        const int x = report.width * (b[8] & 3) / 4, y = report.height * (b[8] >> 2 & 3) / 4;
        options.framing.crop = Rectangle{x, y, std::max(1, (report.width - x) * (b[8] >> 4 & 7) / 6),
                                         std::max(1, report.height - y)};
    }
    options.framing.scale = b[8] >> 5 & 3 ? 1 + (b[8] >> 5 & 3) : 1;
    return options;
}

// Every frame decoded, inside the screen. One frame at a time: a long wait
// is many frames, and giflib's list of them would grow with each.
void checkGif(const std::string& path, const ProbeReport& report, const Framing& framing)
{
    const int width = framing.width(report.width, report.height);
    const int height = framing.height(report.width, report.height);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        fail("giflib cannot open the GIF: " + std::string(GifErrorString(error)));
    if (gif->SWidth != width || gif->SHeight != height)
        fail("the GIF's screen is " + std::to_string(gif->SWidth) + "x" + std::to_string(gif->SHeight));
    std::vector<GifPixelType> line;
    std::uint64_t images = 0;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    do {
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            fail("the GIF ends before its trailer");
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK)
                fail("a frame's description does not read back");
            const GifImageDesc d = gif->Image;
            if (d.Left < 0 || d.Top < 0 || d.Width < 1 || d.Height < 1 ||
                d.Left + d.Width > gif->SWidth || d.Top + d.Height > gif->SHeight)
                fail("frame " + std::to_string(images) + " reaches outside the screen");
            line.resize(static_cast<std::size_t>(d.Width));
            for (int y = 0; y < d.Height; ++y)
                if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK)
                    fail("frame " + std::to_string(images) + " does not decode");
            ++images;
            GifFreeSavedImages(gif);
            gif->ImageCount = 0;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK)
                fail("an extension does not read back");
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                    fail("an extension does not read back");
        }
    } while (type != TERMINATE_RECORD_TYPE);
    DGifCloseFile(gif, &error);
    if (images < 1)
        fail("the GIF has no frame");
}

// Pictures in time order and, where the samples say how long each lasts
// (MP4), each until the next and the last until the container's end.
void checkVideo(const std::string& path, Format format)
{
    AVFormatContext* file = nullptr;
    if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0)
        fail("the video does not open");
    if (file->nb_streams != 1)
        fail("the video has " + std::to_string(file->nb_streams) + " streams");
    const AVRational base = file->streams[0]->time_base;
    AVPacket* packet = av_packet_alloc();
    std::int64_t lastPts = AV_NOPTS_VALUE, end = 0;
    while (av_read_frame(file, packet) >= 0) {
        std::int64_t pts = av_rescale_q(packet->pts, base, {1, 1000});
        if (lastPts != AV_NOPTS_VALUE && pts <= lastPts)
            fail("a picture at " + std::to_string(pts) + " ms after one at " + std::to_string(lastPts));
        if (format == Format::Mp4 && lastPts != AV_NOPTS_VALUE && std::llabs(end - pts) > 1)
            fail("a sample ends at " + std::to_string(end) + " ms, the next starts at " + std::to_string(pts));
        lastPts = pts;
        end = av_rescale_q(packet->pts + packet->duration, base, {1, 1000});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    std::int64_t length = file->duration == AV_NOPTS_VALUE ? -1 : file->duration / 1000;
    avformat_close_input(&file);
    if (lastPts == AV_NOPTS_VALUE)
        fail("the video holds no picture");
    if (length < lastPts || (format == Format::Mp4 && std::llabs(length - end) > 1))
        fail("the container lasts " + std::to_string(length) + " ms, its last picture ends at " +
             std::to_string(end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    const std::string& path = scratchHolding(data, size);
    ProbeReport report = probeRecording(path);
    const std::uint64_t screen =
        static_cast<std::uint64_t>(report.width) * static_cast<std::uint64_t>(report.height);
    MovieOptions options = optionsFrom(data, size, report);
    if (!report.recording || report.width > largestSide || report.height > largestSide) {
        std::remove(path.c_str());
        return 0;
    }

    const std::string out = (folder() / (std::string("out.") + formatName(options.format))).string();
    ExportResult result;
    std::uint64_t peak = peakOf([&] { result = exportMovie(path, options, out); });
    if (peak > screen * 4 + slack)
        fail("the export took " + std::to_string(peak) + " bytes of memory for a screen of " +
             std::to_string(screen));

    std::error_code error;
    const bool written = std::filesystem::exists(out, error);
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        if (entry.path() != out)
            fail("left behind: " + entry.path().filename().string());
    if (result.status == 0 && !written)
        fail("a movie said to be written is missing");
    if (result.status == 2 && written)
        fail("a movie refused is there: " + result.message);
    if (result.status != 0 && result.message.empty())
        fail("a movie that failed says nothing");
    if (written) {
        if (options.format == Format::Gif)
            checkGif(out, report, options.framing);
        else if (options.format != Format::Y4m)
            checkVideo(out, options.format);
    }
    std::filesystem::remove(out, error);
    std::remove(path.c_str());
    return 0;
}
