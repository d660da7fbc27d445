#include "output/Png.h"

#include <cstdlib>
#include <cstring>

namespace telmora {

namespace {

constexpr std::size_t chunkBytes = 64 * 1024;

void bigEndian(std::uint8_t* to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

PngRows::~PngRows()
{
    if (started_)
        deflateEnd(&stream_);
}

bool PngRows::begin(Output& output, int width, int height)
{
    output_ = &output;
    width_ = width;
    const std::size_t stride = static_cast<std::size_t>(width) + 1;
    above_.assign(stride, 0);
    line_.assign(stride, 0);
    best_.assign(stride, 0);
    trial_.assign(stride, 0);
    pending_.assign(chunkBytes, 0);
    stream_ = z_stream{};
    // zlib's default window and memory: some 256 KiB, whatever the picture.
    if (deflateInit(&stream_, Z_DEFAULT_COMPRESSION) != Z_OK) {
        output.fail(0, "the picture could not be compressed");
        return false;
    }
    started_ = true;
    stream_.next_out = pending_.data();
    stream_.avail_out = static_cast<uInt>(pending_.size());
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t header[13] = {};
    bigEndian(header, static_cast<std::uint32_t>(width));
    bigEndian(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;  // bits a gray, colour type 0
    return output.write(signature, sizeof signature) && chunk("IHDR", header, sizeof header);
}

bool PngRows::row(const std::uint8_t* grays)
{
    filtered(grays);
    return compress(best_.data(), best_.size(), Z_NO_FLUSH);
}

bool PngRows::end() { return compress(nullptr, 0, Z_FINISH) && chunk("IEND", nullptr, 0); }

// Each full piece of compressed bytes goes out as an IDAT chunk as soon as
// it is made; what is left goes out at the end.
bool PngRows::compress(const std::uint8_t* data, std::size_t size, int flush)
{
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
        const int status = deflate(&stream_, flush);
        if (status == Z_STREAM_ERROR) {
            output_->fail(0, "the picture could not be compressed");
            return false;
        }
        const std::size_t made = pending_.size() - stream_.avail_out;
        const bool finished = status == Z_STREAM_END;
        if (stream_.avail_out == 0 || (finished && made > 0)) {
            if (!chunk("IDAT", pending_.data(), made))
                return false;
            stream_.next_out = pending_.data();
            stream_.avail_out = static_cast<uInt>(pending_.size());
        }
        if (finished || (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out > 0))
            return true;
    }
}

// Of None, Sub and Up, the filter whose bytes, read as signed, sum smallest:
// the usual guess at what compresses best.
void PngRows::filtered(const std::uint8_t* grays)
{
    const std::size_t n = static_cast<std::size_t>(width_);
    std::memcpy(line_.data() + 1, grays, n);
    auto cost = [](const std::vector<std::uint8_t>& row) {
        std::uint64_t sum = 0;
        for (std::size_t i = 1; i < row.size(); ++i)
            sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(row[i]))));
        return sum;
    };
    best_ = line_;
    best_[0] = 0;
    std::uint64_t least = cost(best_);
    trial_[0] = 1;
    for (std::size_t i = 1; i <= n; ++i)
        trial_[i] = static_cast<std::uint8_t>(line_[i] - (i > 1 ? line_[i - 1] : 0));
    if (std::uint64_t c = cost(trial_); c < least) {
        least = c;
        best_.swap(trial_);
    }
    trial_[0] = 2;
    for (std::size_t i = 1; i <= n; ++i)
        trial_[i] = static_cast<std::uint8_t>(line_[i] - above_[i]);
    if (cost(trial_) < least)
        best_.swap(trial_);
    above_.swap(line_);
}

bool PngRows::chunk(const char* type, const std::uint8_t* data, std::size_t size)
{
    std::uint8_t head[8];
    bigEndian(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong c = crc32(0, head + 4, 4);
    c = crc32(c, data, static_cast<uInt>(size));
    std::uint8_t tail[4];
    bigEndian(tail, static_cast<std::uint32_t>(c));
    return output_->write(head, sizeof head, data, size) && output_->write(tail, sizeof tail);
}

bool writePng(Output& output, const std::uint8_t* grays, int width, int height)
{
    PngRows png;
    if (!png.begin(output, width, height))
        return false;
    for (int y = 0; y < height; ++y)
        if (!png.row(grays + static_cast<std::size_t>(y) * static_cast<std::size_t>(width)))
            return false;
    return png.end();
}

}  // namespace telmora
