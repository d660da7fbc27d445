#include "export/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace telmora {

const char* const h264Preset = "medium";
const char* const h264Crf = "18";

namespace {

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

class VideoWriter : public PictureWriter {
public:
    VideoWriter(Output& output, int width, int height) : output(output), width(width), height(height) {}

    ~VideoWriter() override
    {
        if (muxer && muxer->pb)
            avio_closep(&muxer->pb);
        avformat_free_context(muxer);
        avcodec_free_context(&encoder);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    bool open(Format format, const std::string& out, int fpsCap)
    {
        gray = format == Format::Mkv;
        const char* muxerName = format == Format::Mp4 ? "mp4" : format == Format::Webm ? "webm" : "matroska";
        const char* encoderName = format == Format::Mp4    ? "libx264"
                                  : format == Format::Webm ? "libvpx-vp9"
                                                           : "ffv1";
        std::string url = out == "-" ? "pipe:1" : output.writePath().empty() ? out : output.writePath();
        int code = avformat_alloc_output_context2(&muxer, nullptr, muxerName, url.c_str());
        if (code < 0)
            return refuse(code);
        const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec)
            return refuse(std::string("this build of libavcodec has no ") + encoderName + " encoder");
        stream = avformat_new_stream(muxer, nullptr);
        encoder = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!stream || !encoder || !frame || !packet)
            return refuse(AVERROR(ENOMEM));
        return openEncoder(codec, format, out == "-", fpsCap) && openFrame() &&
               writeHeader(format, url, out == "-");
    }

    bool picture(const Picture& picture) override
    {
        int code = av_frame_make_writable(frame);
        if (code < 0)
            return fail(code);
        if (gray)
            copyGray(picture.screen);
        else
            copyYuv(picture.screen);
        frame->pts = picture.ms;
        lastPts = picture.ms;
        ++pictures;
        return send(frame);
    }

    bool finish(std::int64_t ms, const std::uint8_t*) override
    {
        // The last picture again marks how long it stays.
        if (pictures > 0 && ms > lastPts) {
            int code = av_frame_make_writable(frame);
            if (code < 0)
                return fail(code);
            frame->pts = ms;
            if (!send(frame))
                return false;
        }
        if (!send(nullptr))
            return false;
        int code = av_write_trailer(muxer);
        if (code < 0)
            return fail(code);
        if (!output.wrote(static_cast<std::uint64_t>(avio_tell(muxer->pb))))
            return false;
        code = avio_closep(&muxer->pb);
        if (code < 0)
            return fail(code);
        return true;
    }

    std::uint64_t written() const override { return pictures; }

private:
    bool openEncoder(const AVCodec* codec, Format format, bool piped, int fpsCap)
    {
        // 4:2:0 halves both sizes, so they must be even.
        encoder->width = gray ? width : width + width % 2;
        encoder->height = gray ? height : height + height % 2;
        encoder->pix_fmt = gray ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P;
        encoder->time_base = {1, 1000};
        encoder->framerate = {fpsCap, 1};
        frameMs = std::max(1000 / fpsCap, 1);
        encoder->sample_aspect_ratio = {1, 1};
        encoder->thread_count = 0;  // as many as the processor has
        encoder->color_range = gray ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        encoder->colorspace = AVCOL_SPC_BT709;
        encoder->color_primaries = AVCOL_PRI_BT709;
        encoder->color_trc = AVCOL_TRC_BT709;
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* settings = nullptr;
        if (format == Format::Mp4) {
            av_dict_set(&settings, "preset", h264Preset, 0);
            av_dict_set(&settings, "crf", h264Crf, 0);
            av_dict_set(&settings, "profile", "high", 0);
            // An MP4 in pieces has no edit list to take back the delay that
            // reordered pictures add to every timestamp.
            if (piped)
                encoder->max_b_frames = 0;
        } else if (format == Format::Webm) {
            encoder->bit_rate = 0;  // constant quality
            encoder->profile = FF_PROFILE_VP9_0;
            av_dict_set(&settings, "crf", "12", 0);
            av_dict_set(&settings, "deadline", "good", 0);
            av_dict_set(&settings, "cpu-used", "4", 0);
            av_dict_set(&settings, "row-mt", "1", 0);
            av_dict_set(&settings, "tile-columns", "2", 0);
        } else {
            encoder->gop_size = 1;
            av_dict_set(&settings, "level", "3", 0);
            av_dict_set(&settings, "slicecrc", "1", 0);
        }
        int code = avcodec_open2(encoder, codec, &settings);
        av_dict_free(&settings);
        if (code < 0)
            return refuse(code);
        code = avcodec_parameters_from_context(stream->codecpar, encoder);
        if (code < 0)
            return refuse(code);
        stream->time_base = encoder->time_base;
        return true;
    }

    bool openFrame()
    {
        frame->format = encoder->pix_fmt;
        frame->width = encoder->width;
        frame->height = encoder->height;
        frame->color_range = encoder->color_range;
        frame->colorspace = encoder->colorspace;
        frame->color_primaries = encoder->color_primaries;
        frame->color_trc = encoder->color_trc;
        int code = av_frame_get_buffer(frame, 0);
        return code >= 0 || refuse(code);
    }

    bool writeHeader(Format format, const std::string& url, bool piped)
    {
        int code = avio_open(&muxer->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (code < 0)
            return fail(code);
        AVDictionary* layout = nullptr;
        if (format == Format::Mp4)
            // A pipe cannot be gone back over to put the index in front; the
            // index then comes in pieces along the way.
            av_dict_set(&layout, "movflags",
                        piped ? "frag_keyframe+empty_moov+default_base_moof" : "+faststart", 0);
        code = avformat_write_header(muxer, &layout);
        av_dict_free(&layout);
        if (code < 0)
            return fail(code);
        return output.wrote(static_cast<std::uint64_t>(avio_tell(muxer->pb)));
    }

    void copyGray(const std::uint8_t* screen)
    {
        for (int y = 0; y < height; ++y)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        screen + static_cast<std::size_t>(y) * width, width);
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

    void copyYuv(const std::uint8_t* screen)
    {
        for (int y = 0; y < frame->height; ++y) {
            std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
            int x = 0;
            if (y < height) {
                limitedRow(row, screen + static_cast<std::size_t>(y) * width, width);
                x = width;
            }
            for (; x < frame->width; ++x)
                row[x] = 16;
        }
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < frame->height / 2; ++y)
                std::memset(frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane],
                            128, static_cast<std::size_t>(frame->width / 2));
    }

    bool send(AVFrame* picture)
    {
        int code = avcodec_send_frame(encoder, picture);
        if (code < 0)
            return fail(code);
        while ((code = avcodec_receive_packet(encoder, packet)) >= 0) {
            // Without a duration the last picture, which marks the end,
            // would last nothing, and MP4's edit list would leave it out.
            if (packet->duration == 0)
                packet->duration = frameMs;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            code = av_interleaved_write_frame(muxer, packet);
            if (code < 0)
                return fail(code);
            if (!output.wrote(static_cast<std::uint64_t>(avio_tell(muxer->pb))))
                return false;
            // A packet out is a picture encoded; the last picture sent again
            // to mark the end is none of them.
            if (packetsOut < pictures) {
                ++packetsOut;
                pictureDone();
            }
        }
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
            return fail(code);
        return true;
    }

    // A failure while writing: a system error is told as the system words
    // it, and a reader that stops early (a pipe into head) is no failure
    // worth a word, which the output knows.
    bool fail(int code)
    {
        // The system's errors come back negated; the libraries' own are
        // tags far from them.
        if (code < 0 && code > -4096)
            output.fail(AVUNERROR(code));
        else
            output.fail(0, avError(code));
        return false;
    }
    // A setting or size the libraries refuse before anything is written.
    bool refuse(int code) { return refuse(avError(code)); }
    bool refuse(const std::string& why)
    {
        output.fail(0, why);
        return false;
    }

    Output& output;
    int width, height;
    bool gray = false;
    std::uint64_t pictures = 0;
    std::uint64_t packetsOut = 0;
    std::int64_t lastPts = 0;
    int frameMs = 1;
    AVFormatContext* muxer = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

}  // namespace

std::unique_ptr<PictureWriter> openVideo(Format format, Output& output, const std::string& out,
                                         int width, int height, int fpsCap)
{
    // The libraries speak only of errors, and those come back to us as codes.
    av_log_set_level(AV_LOG_ERROR);
    auto writer = std::make_unique<VideoWriter>(output, width, height);
    if (!writer->open(format, out, fpsCap))
        return nullptr;
    return writer;
}

}  // namespace telmora
