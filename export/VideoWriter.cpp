#include "export/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/Budget.h"
#include "output/Output.h"

namespace telmora {

const char* const h264Preset = "medium";
const char* const h264Crf = "18";

int encoderThreads()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

namespace {

// The write callback's buffer became const in libavformat 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBytes = const std::uint8_t*;
#else
using WriteBytes = std::uint8_t*;
#endif

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The libraries' own lines would reach standard error in their words; every
// failure comes back to us as a code, and is told in ours.
void quiet(void*, int, const char*, std::va_list) {}

struct Codec {
    const char* format;   // the name the user knows
    const char* encoder;  // libavcodec's
    const char* muxer;    // libavformat's
    int largestSide;      // of the encoder's own; 0 for none below the library's
};

Codec codecOf(Format format)
{
    switch (format) {
    case Format::Mp4:
        return {"H.264", "libx264", "mp4", 16384};
    case Format::Webm:
        // libvpx takes no coded side past 16384, though VP9 could say 65536.
        return {"VP9", "libvpx-vp9", "webm", 16384};
    default:
        return {"FFV1", "ffv1", "matroska", 0};
    }
}

// Whether libavcodec takes a picture of width x height: it refuses one
// whose padded rows would overflow its sizes.
bool libraryTakes(int width, int height)
{
    return av_image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                INT64_MAX, AV_PIX_FMT_NONE, 0, nullptr) >= 0;
}

// The tallest picture of `width` that `codec` takes (every width up to 65535
// has one of a row at least).
int tallest(const Codec& codec, int width)
{
    int low = 1, high = codec.largestSide ? codec.largestSide : 65535;
    while (low < high) {
        int mid = low + (high - low + 1) / 2;
        if (libraryTakes(width, mid))
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// Why `codec` cannot take a picture of the recorded screen's `width` x
// `height`, encoded as `codedWidth` x `codedHeight` (even sizes for 4:2:0);
// empty when it can.
std::string sizeProblem(const Codec& codec, int width, int height, int codedWidth, int codedHeight,
                        const std::string& what = "the recorded screen")
{
    const int side = codec.largestSide;
    if ((!side || (codedWidth <= side && codedHeight <= side)) && libraryTakes(codedWidth, codedHeight))
        return {};
    int w = side ? std::min(codedWidth, side) : codedWidth;
    return std::string(codec.format) + " takes frames of at most " + std::to_string(w) + "×" +
           std::to_string(tallest(codec, w)) + " pixels; " + what + " is " +
           std::to_string(width) + "×" + std::to_string(height);
}

// Reads back what was written, for the MP4 muxer's second pass that moves
// the index in front of the pictures.
struct ReadBack {
    int fd;
    std::int64_t at = 0;

    static int read(void* opaque, std::uint8_t* to, int size)
    {
        auto* self = static_cast<ReadBack*>(opaque);
        for (;;) {
            ssize_t got = ::pread(self->fd, to, static_cast<std::size_t>(size), self->at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return AVERROR(errno);
            if (got == 0)
                return AVERROR_EOF;
            self->at += got;
            return static_cast<int>(got);
        }
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<ReadBack*>(opaque);
        struct stat info {};
        if (::fstat(self->fd, &info) != 0)
            return AVERROR(errno);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return info.st_size;
        case SEEK_SET:
            return self->at = offset;
        case SEEK_CUR:
            return self->at += offset;
        case SEEK_END:
            return self->at = info.st_size + offset;
        default:
            return AVERROR(EINVAL);
        }
    }
};

constexpr int ioBufferSize = 256 * 1024;

AVIOContext* ioContext(void* opaque, bool write, int (*read)(void*, std::uint8_t*, int),
                       int (*put)(void*, WriteBytes, int),
                       std::int64_t (*seek)(void*, std::int64_t, int))
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    if (!buffer)
        return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, ioBufferSize, write ? 1 : 0, opaque, read, put, seek);
    if (!io)
        av_free(buffer);
    return io;
}

void freeIo(AVIOContext*& io)
{
    if (!io)
        return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

int openReadBack(AVFormatContext* muxer, AVIOContext** io, const char*, int flags, AVDictionary**)
{
    if (flags & AVIO_FLAG_WRITE)
        return AVERROR(EPERM);
    auto* from = new ReadBack{*static_cast<int*>(muxer->opaque)};
    *io = ioContext(from, false, &ReadBack::read, nullptr, &ReadBack::seek);
    if (!*io) {
        delete from;
        return AVERROR(ENOMEM);
    }
    return 0;
}

void closeReadBack(AVIOContext* io)
{
    delete static_cast<ReadBack*>(io->opaque);
    freeIo(io);
}

#if LIBAVFORMAT_VERSION_MAJOR >= 60
int closeReadBack2(AVFormatContext*, AVIOContext* io)
{
    closeReadBack(io);
    return 0;
}
#else
void closeReadBack1(AVFormatContext*, AVIOContext* io) { closeReadBack(io); }
#endif

class VideoWriter : public PictureWriter {
public:
    VideoWriter(Output& output, int width, int height)
        : output(output), fd(output.fd()), width(width), height(height)
    {
    }

    ~VideoWriter() override
    {
        if (muxer) {
            freeIo(muxer->pb);
            avformat_free_context(muxer);
        }
        avcodec_free_context(&encoder);
        for (AVFrame*& spare : frames)
            av_frame_free(&spare);
        av_packet_free(&packet);
        av_packet_free(&held);
    }

    bool open(Format format, int fpsCap, bool fastest, bool frugal)
    {
        codec = codecOf(format);
        gray = format == Format::Mkv;
        if (std::string why = sizeProblem(codec, width, height, paddedWidth(), paddedHeight());
            !why.empty())
            return fail(why);
        seekable = fresh(fd);
        // Matroska written as a stream has no length in front and no block
        // duration: where its last block stands is where it ends, so the
        // last picture comes again at the end and is kept.
        closingKept = !seekable && format != Format::Mp4;
        int code = avformat_alloc_output_context2(&muxer, nullptr, codec.muxer, nullptr);
        if (code < 0)
            return fail("the " + std::string(codec.format) + " container cannot be made", code);
        const AVCodec* found = avcodec_find_encoder_by_name(codec.encoder);
        if (!found)
            return fail(std::string("this build of libavcodec has no ") + codec.encoder + " encoder");
        stream = avformat_new_stream(muxer, nullptr);
        encoder = avcodec_alloc_context3(found);
        packet = av_packet_alloc();
        held = av_packet_alloc();
        if (!stream || !encoder || !packet || !held)
            return fail("out of memory", AVERROR(ENOMEM));
        return openEncoder(found, format, fpsCap, fastest, frugal) && nextFrame() && openMuxer(format);
    }

    bool picture(const Picture& picture) override
    {
        if (!repeatUntil(picture.ms))
            return false;
        // The frame filled last holds the picture before, so only what
        // changed needs converting into it.
        AVFrame* before = frame;
        if (!nextFrame())
            return false;
        const Rectangle all{0, 0, width, height};
        const Rectangle& area = frame == before && lastPts >= 0 ? picture.changed : all;
        if (gray)
            copyGray(picture.screen, area);
        else
            copyYuv(picture.screen, area);
        frame->pts = picture.ms;
        lastPts = picture.ms;
        ++pictures;
        return send(frame, true);
    }

    bool finish(std::int64_t ms, const Screen&) override
    {
        // The last picture once more at the end: a lossy encoder then knows
        // how long it stays, and gives it and the pictures it refers to the
        // quality of pictures that are looked at. No picture refers to this
        // one, so its packet is left out, unless the stream ends by it.
        if (!repeatUntil(ms))
            return false;
        if ((!gray || closingKept) && pictures > 0 && ms > lastPts) {
            int code = av_frame_make_writable(frame);
            if (code < 0)
                return fail("out of memory", code);
            frame->pts = ms;
            if (!closingKept)
                endMarker = ms;
            if (!send(frame, false))
                return false;
        }
        if (!send(nullptr, false))
            return false;
        // The last picture stays until the end; one of no time would not
        // be shown at all.
        if (holding && !write(std::max<std::int64_t>(ms - held->pts, 1)))
            return false;
        int code = av_write_trailer(muxer);
        if (code < 0)
            return fail("the " + std::string(codec.format) + " container cannot be closed", code);
        avio_flush(muxer->pb);
        return !writeError || fail(std::string());
    }

    std::uint64_t written() const override { return pictures; }

private:
    int paddedWidth() const { return gray ? width : width + width % 2; }
    int paddedHeight() const { return gray ? height : height + height % 2; }

    bool openEncoder(const AVCodec* found, Format format, int fpsCap, bool fastest, bool frugal)
    {
        // 4:2:0 halves both sizes, so they must be even.
        encoder->width = paddedWidth();
        encoder->height = paddedHeight();
        encoder->pix_fmt = gray ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P;
        encoder->time_base = {1, 1000};
        encoder->framerate = {fpsCap, 1};
        encoder->sample_aspect_ratio = {1, 1};
        const EncoderPlan plan = encoderPlan(writerOf(format), width, height, encoderThreads(), fastest, frugal);
        encoder->thread_count = plan.threads;
        encoder->color_range = gray ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        encoder->colorspace = AVCOL_SPC_BT709;
        encoder->color_primaries = AVCOL_PRI_BT709;
        encoder->color_trc = AVCOL_TRC_BT709;
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* settings = nullptr;
        if (format == Format::Mp4) {
            av_dict_set(&settings, "preset", fastest ? "ultrafast" : h264Preset, 0);
            av_dict_set(&settings, "crf", h264Crf, 0);
            av_dict_set(&settings, "profile", "high", 0);
            // Pictures in their own order: reordered ones would be decoded on
            // a clock of their own, whose samples end before the last
            // picture's end when the times are uneven.
            encoder->max_b_frames = 0;
            if (plan.lookahead >= 0)
                av_dict_set(&settings, "x264-params",
                            ("rc-lookahead=" + std::to_string(plan.lookahead) + ":sync-lookahead=0" +
                             (plan.slicedThreads ? ":sliced-threads=1" : ""))
                                .c_str(),
                            0);
        } else if (format == Format::Webm) {
            encoder->bit_rate = 0;  // constant quality
            encoder->profile = FF_PROFILE_VP9_0;
            av_dict_set(&settings, "crf", "12", 0);
            av_dict_set(&settings, "deadline", fastest ? "realtime" : "good", 0);
            av_dict_set(&settings, "cpu-used", fastest ? "8" : "4", 0);
            av_dict_set(&settings, "row-mt", "1", 0);
            // At its quickest, or for a large picture, the encoder looks at
            // fewer pictures ahead.
            if (plan.lagFrames >= 0)
                av_dict_set(&settings, "lag-in-frames", std::to_string(plan.lagFrames).c_str(), 0);
            av_dict_set(&settings, "tile-columns", "2", 0);
        } else {
            encoder->gop_size = 1;
            av_dict_set(&settings, "level", "3", 0);
            av_dict_set(&settings, "slicecrc", "1", 0);
        }
        int code = avcodec_open2(encoder, found, &settings);
        av_dict_free(&settings);
        if (code < 0)
            return fail("the " + std::string(codec.format) + " encoder cannot start", code);
        code = avcodec_parameters_from_context(stream->codecpar, encoder);
        if (code < 0)
            return fail("the " + std::string(codec.format) + " encoder cannot start", code);
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = {fpsCap, 1};
        // MP4's clock in milliseconds, as the pictures' times are; a day a
        // sample at most, well within its 2^31 ticks.
        if (format == Format::Mp4)
            longestSample = 24 * 3600 * 1000;
        return true;
    }

    bool openMuxer(Format format)
    {
        muxer->pb = ioContext(this, true, nullptr, &VideoWriter::put, seekable ? &VideoWriter::seek : nullptr);
        if (!muxer->pb)
            return fail("out of memory", AVERROR(ENOMEM));
        muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
        muxer->opaque = &this->fd;
        muxer->io_open = openReadBack;
#if LIBAVFORMAT_VERSION_MAJOR >= 60
        muxer->io_close2 = closeReadBack2;
#else
        muxer->io_close = closeReadBack1;
#endif
        AVDictionary* layout = nullptr;
        if (format == Format::Mp4) {
            // A stream cannot be gone back over to put the index in front;
            // the index then comes in pieces along the way.
            av_dict_set(&layout, "movflags",
                        seekable ? "+faststart" : "frag_keyframe+empty_moov+default_base_moof", 0);
            av_dict_set(&layout, "video_track_timescale", "1000", 0);
        }
        int code = avformat_write_header(muxer, &layout);
        av_dict_free(&layout);
        if (code < 0)
            return fail("the " + std::string(codec.format) + " container cannot start", code);
        return true;
    }

    // A frame to fill with the next picture: one the encoder no longer
    // holds, so that the same few buffers serve every picture, or a new one.
    // A new frame's padding is black and its chroma neutral, as in every
    // picture; only the luma of the screen changes.
    bool nextFrame()
    {
        // The one filled last first: it holds the picture before.
        if (frame && av_frame_is_writable(frame))
            return true;
        for (AVFrame* spare : frames)
            if (av_frame_is_writable(spare)) {
                frame = spare;
                return true;
            }
        AVFrame* made = av_frame_alloc();
        if (!made)
            return fail("out of memory", AVERROR(ENOMEM));
        frames.push_back(made);
        made->format = encoder->pix_fmt;
        made->width = encoder->width;
        made->height = encoder->height;
        made->color_range = encoder->color_range;
        made->colorspace = encoder->colorspace;
        made->color_primaries = encoder->color_primaries;
        made->color_trc = encoder->color_trc;
        int code = av_frame_get_buffer(made, 0);
        if (code < 0)
            return fail("out of memory", code);
        if (!gray) {
            for (int plane = 1; plane <= 2; ++plane)
                for (int y = 0; y < made->height / 2; ++y)
                    std::memset(made->data[plane] + static_cast<std::ptrdiff_t>(y) * made->linesize[plane],
                                128, static_cast<std::size_t>(made->width / 2));
            for (int y = 0; y < made->height; ++y)
                std::memset(made->data[0] + static_cast<std::ptrdiff_t>(y) * made->linesize[0], 16,
                            static_cast<std::size_t>(made->width));
        }
        frame = made;
        return true;
    }

    // Whether the muxer may go back over what it wrote: only in a new file
    // of our own, which it may also read back.
    static bool fresh(int fd)
    {
        struct stat info {};
        int flags = ::fcntl(fd, F_GETFL);
        return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
               flags >= 0 && (flags & O_ACCMODE) == O_RDWR && !(flags & O_APPEND) &&
               ::lseek(fd, 0, SEEK_CUR) == 0;
    }

    // The bytes go straight to the output's descriptor; the output counts
    // how far into the file they reach, against its limit.
    static int put(void* opaque, WriteBytes bytes, int size)
    {
        auto* self = static_cast<VideoWriter*>(opaque);
        if (self->writeError)
            return AVERROR(self->writeError);
        self->writeError = writeAll(self->fd, bytes, static_cast<std::size_t>(size), nullptr, 0);
        if (self->writeError)
            return AVERROR(self->writeError);
        self->at += size;
        self->reached = std::max(self->reached, self->at);
        if (!self->output.wrote(static_cast<std::uint64_t>(self->reached)))
            return AVERROR(EFBIG);
        return size;
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<VideoWriter*>(opaque);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(self->fd, &info) == 0 ? info.st_size : AVERROR(errno);
        }
        off_t to = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        if (to < 0)
            return AVERROR(errno);
        self->at = to;
        return to;
    }

    void copyGray(const Screen& screen, const Rectangle& area)
    {
        for (int y = area.y; y < area.y + area.h; ++y)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + area.x,
                        screen.row(y) + area.x, area.w);
    }

    // 16 + round(g * 219 / 255), the division by 255 done in 16 bits.
    static std::uint8_t limited(std::uint8_t gray)
    {
        auto scaled = static_cast<std::uint16_t>(gray * 219 + 127);
        return static_cast<std::uint8_t>(16 + ((scaled + 1 + (scaled >> 8)) >> 8));
    }

    // In blocks of a fixed size, between rows known apart, which the
    // compiler turns into vector instructions.
    static void limitedRow(std::uint8_t* __restrict to, const std::uint8_t* __restrict from, int n)
    {
        constexpr int block = 32;
        int x = 0;
        for (; x + block <= n; x += block)
            for (int i = 0; i < block; ++i)
                to[x + i] = limited(from[x + i]);
        for (; x < n; ++x)
            to[x] = limited(from[x]);
    }

    // The padding and the chroma were set once when the frame was made.
    void copyYuv(const Screen& screen, const Rectangle& area)
    {
        for (int y = area.y; y < area.y + area.h; ++y)
            limitedRow(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + area.x,
                       screen.row(y) + area.x, area.w);
    }

    // A sample of MP4 lasts at most 2^31 ticks of its clock: a picture that
    // stays longer is given again, as often as it takes, each time
    // `longestSample` after the last.
    bool repeatUntil(std::int64_t ms)
    {
        while (longestSample && lastPts >= 0 && ms - lastPts > longestSample) {
            int code = av_frame_make_writable(frame);
            if (code < 0)
                return fail("out of memory", code);
            lastPts += longestSample;
            frame->pts = lastPts;
            if (!send(frame, false))
                return false;
        }
        return true;
    }

    // Each packet waits for the next, whose time ends it. `given` says
    // whether `picture` is one of the pictures given, as against the last
    // again, which is none the caller counts.
    bool send(AVFrame* picture, bool given)
    {
        if (picture)
            givenOrder.push_back(given);
        int code = avcodec_send_frame(encoder, picture);
        if (code < 0)
            return fail("the " + std::string(codec.format) + " encoder failed", code);
        while ((code = avcodec_receive_packet(encoder, packet)) >= 0) {
            bool counted = !givenOrder.empty() && givenOrder.front();
            if (!givenOrder.empty())
                givenOrder.pop_front();
            bool marker = endMarker && packet->pts == *endMarker;
            if (holding) {
                if (packet->pts <= held->pts)
                    return fail("the " + std::string(codec.format) +
                                " encoder gave its pictures out of order");
                if (!write(packet->pts - held->pts))
                    return false;
            }
            if (marker) {
                av_packet_unref(packet);
                continue;
            }
            // A packet out is a picture encoded.
            if (counted)
                pictureDone();
            std::swap(packet, held);
            holding = true;
        }
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
            return fail("the " + std::string(codec.format) + " encoder failed", code);
        return true;
    }

    bool write(std::int64_t duration)
    {
        held->duration = duration;
        av_packet_rescale_ts(held, encoder->time_base, stream->time_base);
        held->stream_index = stream->index;
        holding = false;
        int code = av_interleaved_write_frame(muxer, held);
        if (code < 0)
            return fail("the " + std::string(codec.format) + " container refused a picture", code);
        return true;
    }

    // A write that failed is told in the system's words (a reader that
    // stopped early, a pipe into head, in none, which the output knows); a
    // limit the output refused, in the output's; anything else in ours,
    // with the library's reason.
    bool fail(const std::string& what, int code = 0)
    {
        if (writeError)
            output.fail(writeError);
        else
            output.fail(0, what + (code ? " (" + avError(code) + ")" : ""));
        return false;
    }

    Output& output;
    int fd;
    int width, height;
    Codec codec{};
    bool gray = false;
    bool seekable = false;
    bool closingKept = false;  // the last picture again at the end is written too
    std::uint64_t pictures = 0;
    std::int64_t lastPts = -1;
    std::optional<std::int64_t> endMarker;  // the time of the last picture's repeat
    std::int64_t longestSample = 0;         // in ms; 0 for no limit
    std::deque<bool> givenOrder;            // of the frames in the encoder, which were given
    bool holding = false;  // `held` is a packet not yet written
    int writeError = 0;
    std::int64_t at = 0, reached = 0;  // where the muxer writes, and the furthest it has
    AVFormatContext* muxer = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    std::vector<AVFrame*> frames;  // made so far, for reuse
    AVFrame* frame = nullptr;      // the one of the last picture
    AVPacket* packet = nullptr;
    AVPacket* held = nullptr;
};

}  // namespace

std::string videoSizeProblem(Format format, int width, int height, const std::string& what)
{
    av_log_set_callback(quiet);
    bool gray = format == Format::Mkv;
    return sizeProblem(codecOf(format), width, height, gray ? width : width + width % 2,
                       gray ? height : height + height % 2, what);
}

std::unique_ptr<PictureWriter> openVideo(Format format, Output& output, int width, int height,
                                         int fpsCap, bool fastest, bool frugal)
{
    av_log_set_callback(quiet);
    auto writer = std::make_unique<VideoWriter>(output, width, height);
    if (!writer->open(format, fpsCap, fastest, frugal))
        return nullptr;
    return writer;
}

}  // namespace telmora
