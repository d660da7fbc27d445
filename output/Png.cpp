/*
 * Turns rows of gray bytes into a PNG with its own deflate compressor. Each row is filtered, added
 * to the Adler-32 sum, copied into a ring and compressed from there into pending bytes, which go
 * out as IDAT chunks. taken_ and done_ count the filtered bytes that entered the ring and those
 * already compressed. Call begin, then row for each line, then end, once per object, as begin does
 * not reset the counts or sums.
 */
#include "output/Png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace telmora {

namespace {

constexpr std::size_t chunkBytes = 64 * 1024;

std::array<std::uint32_t, 256> crcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The running value is passed in and returned unfinished, so that chunk can take it over the type
// and then the data; chunk does the inverting before and after.
std::uint32_t crc(std::uint32_t c, const std::uint8_t* data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = crcTable();
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c;
}

void bigEndian(std::uint8_t* to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Deflate's lengths 3 to 258: the first length of each code 257 + i, and the
// extra bits after it.
constexpr std::array<int, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int longestMatch = 258;
// Deflate's distances 1 to 32768: the first distance of each code, and the
// extra bits after it.
constexpr std::array<int, 30> distanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                              33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> distanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint64_t window = 32768;
// One half for the bytes a match may reach back to, one for those waiting to be compressed.
constexpr std::size_t ringBytes = 2 * window;
constexpr int hashBits = 15;
// How many earlier places a repeat is looked for at, and the longest repeat
// whose every place is remembered: enough for a screen's text and edges.
constexpr int longestChain = 32;
constexpr int longestInserted = 64;

// Packs three bytes into 24 bits, multiplies with wrapping and keeps the top 15 bits. Different
// bytes may share a hash, so compress compares the bytes themselves.
std::uint32_t hashOf(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    return ((static_cast<std::uint32_t>(a) << 16 | static_cast<std::uint32_t>(b) << 8 | c) * 2654435761u) >>
           (32 - hashBits);
}

}  // namespace

bool PngRows::begin(Output& output, int width, int height)
{
    output_ = &output;
    width_ = width;
    const std::size_t stride = static_cast<std::size_t>(width) + 1;
    // Each buffer has one byte more than the width, for the filter's number in front; the zeros
    // serve the Up filter as the row above the first.
    above_.assign(stride, 0);
    line_.assign(stride, 0);
    best_.assign(stride, 0);
    trial_.assign(stride, 0);
    ring_.assign(ringBytes, 0);
    head_.assign(std::size_t{1} << hashBits, -1);
    chain_.assign(window, -1);
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t header[13] = {};
    bigEndian(header, static_cast<std::uint32_t>(width));
    bigEndian(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;  // bits a gray, colour type 0
    if (!output.write(signature, sizeof signature) || !chunk("IHDR", header, sizeof header))
        return false;
    // The zlib header (no preset dictionary), then the one final block of
    // fixed codes.
    pending_ = {0x78, 0x01};
    // Fields fill from the lowest bit: 1 for the final block, then 1 << 1 for fixed codes, leaves
    // 3 in the buffer with three bits waiting.
    bits(1, 1);
    bits(1, 2);
    return true;
}

bool PngRows::row(const std::uint8_t* grays)
{
    filtered(grays);
    // Adler-32 taken modulo only every 5552 bytes, the most that cannot
    // overflow 32 bits.
    for (std::size_t at = 0; at < best_.size();) {
        const std::size_t stop = std::min(best_.size(), at + 5552);
        for (; at < stop; ++at) {
            adlerA_ += best_[at];
            adlerB_ += adlerA_;
        }
        adlerA_ %= 65521;
        adlerB_ %= 65521;
    }
    for (std::size_t at = 0; at < best_.size();) {
        // Never past what the ring holds beside the window.
        const std::size_t room = static_cast<std::size_t>(ringBytes - window - (taken_ - done_));
        // Writing further would overwrite bytes still within the window of done_. compress leaves
        // at most 258 waiting, so there is room for at least 32510 here.
        const std::size_t n = std::min(room, best_.size() - at);
        for (std::size_t i = 0; i < n; ++i)
            ring_[(taken_ + i) % ringBytes] = best_[at + i];
        taken_ += n;
        at += n;
        // Holds back 258 bytes, so that a repeat at the end of this row can still grow into the
        // next.
        compress(longestMatch);
    }
    return pending_.size() < chunkBytes || flush(false);
}

bool PngRows::end()
{
    compress(0);
    code(0, 7);  // the end of the block
    // Zero bits fill the last byte, as the checksum must start on a whole one: with 3 bits
    // waiting, 5 are added.
    if (bitCount_ > 0)
        bits(0, 8 - bitCount_);
    std::uint8_t adler[4];
    bigEndian(adler, adlerB_ << 16 | adlerA_);
    pending_.insert(pending_.end(), adler, adler + 4);
    return flush(true) && chunk("IEND", nullptr, 0);
}

// Of None, Sub and Up, the filter whose bytes, read as signed, sum smallest:
// the usual guess at what compresses best.
void PngRows::filtered(const std::uint8_t* grays)
{
    const std::size_t n = static_cast<std::size_t>(width_);
    std::memcpy(line_.data() + 1, grays, n);
    auto cost = [](const std::vector<std::uint8_t>& row) {
        std::uint64_t sum = 0;
        // Read as signed, 255 is -1 and counts as 1; the filter's number at index 0 is left out.
        for (std::size_t i = 1; i < row.size(); ++i)
            sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(row[i]))));
        return sum;
    };
    best_ = line_;
    best_[0] = 0;
    std::uint64_t least = cost(best_);
    trial_[0] = 1;
    // Differences wrap modulo 256, which a decoder undoes: 10, 12, 11 become 10, 2, 255, at a cost
    // of 13 instead of 33.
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

void PngRows::compress(std::uint64_t keep)
{
    auto at = [this](std::uint64_t position) { return ring_[position % ringBytes]; };
    while (taken_ > done_ + keep) {
        const std::uint64_t here = done_;
        const auto ahead = static_cast<int>(std::min<std::uint64_t>(taken_ - here, longestMatch));
        int length = 0, distance = 0;
        if (ahead >= 3) {
            std::int64_t from = head_[hashOf(at(here), at(here + 1), at(here + 2))];
            // Walks from the newest place with this hash to older ones, until 32 are tried, the
            // chain ends at -1 or the place lies outside the window.
            for (int tries = 0; tries < longestChain && from >= 0 &&
                                here - static_cast<std::uint64_t>(from) <= window;
                 ++tries) {
                const auto start = static_cast<std::uint64_t>(from);
                int n = 0;
                // The repeat may run past `here` into itself: a run of equal bytes matches at
                // distance 1, as a decoder copies byte by byte.
                while (n < ahead && at(start + static_cast<std::uint64_t>(n)) == at(here + static_cast<std::uint64_t>(n)))
                    ++n;
                if (n > length) {
                    length = n;
                    distance = static_cast<int>(here - start);
                    if (n == ahead)
                        break;
                }
                const std::int64_t before = chain_[start % window];
                if (before >= from)
                    break;
                from = before;
            }
        }
        if (length >= 3) {
            match(length, distance);
            // Of a long repeat, its first place and its last, from which a
            // run goes on at a distance of 1.
            for (int i = 0; i < length && here + static_cast<std::uint64_t>(i) + 2 < taken_; ++i)
                if (length <= longestInserted || i == 0 || i == length - 1)
                    insert(here + static_cast<std::uint64_t>(i));
            done_ += static_cast<std::uint64_t>(length);
        } else {
            literal(at(here));
            // The hash needs two more bytes after this one, which the picture's last two lack.
            if (ahead >= 3)
                insert(here);
            ++done_;
        }
    }
}

void PngRows::insert(std::uint64_t position)
{
    auto at = [this](std::uint64_t p) { return ring_[p % ringBytes]; };
    std::int64_t& head = head_[hashOf(at(position), at(position + 1), at(position + 2))];
    // The old head becomes this place's link before it is replaced; the slot is reused every 32768
    // positions, the window's length.
    chain_[position % window] = head;
    head = static_cast<std::int64_t>(position);
}

// A copy of `length` bytes from `distance` back: a length code and its
// extra bits, then a distance code of five bits and its extra bits.
void PngRows::match(int length, int distance)
{
    // Finds the last base not above the length: 14 gives index 9 with base 13, so symbol 266 and 1
    // in its one extra bit. Likewise a distance of 6 gives code 4, base 5 and 1 extra.
    int i = 0;
    while (i + 1 < static_cast<int>(lengthBase.size()) && lengthBase[static_cast<std::size_t>(i + 1)] <= length)
        ++i;
    const int symbol = 257 + i;
    // In the fixed table symbols 256 to 279 have seven bits counting from 0, those from 280 on
    // eight bits counting from 0xC0.
    if (symbol <= 279)
        code(static_cast<std::uint32_t>(symbol - 256), 7);
    else
        code(static_cast<std::uint32_t>(0xC0 + symbol - 280), 8);
    bits(static_cast<std::uint32_t>(length - lengthBase[static_cast<std::size_t>(i)]),
         lengthExtra[static_cast<std::size_t>(i)]);
    int d = 0;
    while (d + 1 < static_cast<int>(distanceBase.size()) && distanceBase[static_cast<std::size_t>(d + 1)] <= distance)
        ++d;
    code(static_cast<std::uint32_t>(d), 5);
    bits(static_cast<std::uint32_t>(distance - distanceBase[static_cast<std::size_t>(d)]),
         distanceExtra[static_cast<std::size_t>(d)]);
}

void PngRows::literal(std::uint8_t byte)
{
    // The fixed table gives 143 the eight bits 0xBF and 144 the nine bits 0x190.
    if (byte < 144)
        code(0x30u + byte, 8);
    else
        code(0x190u + byte - 144, 9);
}

// Huffman codes go out from their first bit on, the other fields from their
// last.
void PngRows::code(std::uint32_t value, int length)
{
    // bits sends the lowest bit first, so the code is mirrored: 110 of length 3 becomes 011.
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i)
        reversed |= ((value >> i) & 1u) << (length - 1 - i);
    bits(reversed, length);
}

void PngRows::bits(std::uint32_t value, int count)
{
    // Fewer than 8 bits wait on entry, so at most 13 new ones fit. value must have no bits above
    // count, or they would mix with the next field.
    bitBuffer_ |= static_cast<std::uint64_t>(value) << bitCount_;
    bitCount_ += count;
    while (bitCount_ >= 8) {
        pending_.push_back(static_cast<std::uint8_t>(bitBuffer_ & 0xFF));
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
}

bool PngRows::flush(bool last)
{
    if (pending_.empty() && !last)
        return true;
    bool fine = chunk("IDAT", pending_.data(), pending_.size());
    pending_.clear();
    return fine;
}

bool PngRows::chunk(const char* type, const std::uint8_t* data, std::size_t size)
{
    std::uint8_t head[8];
    // The length counts the data alone, while the CRC covers type and data but not the length.
    bigEndian(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t c = crc(0xFFFFFFFFu, head + 4, 4);
    c = crc(c, data, size) ^ 0xFFFFFFFFu;
    std::uint8_t tail[4];
    bigEndian(tail, c);
    return output_->write(head, sizeof head, data, size) && output_->write(tail, sizeof tail);
}

bool writePng(Output& output, const std::uint8_t* grays, int width, int height)
{
    PngRows png;
    if (!png.begin(output, width, height))
        return false;
    // Rows lie one after another without padding. The offset is computed in size_t, since 50000 by
    // 50000 is past what a 32-bit int holds.
    for (int y = 0; y < height; ++y)
        if (!png.row(grays + static_cast<std::size_t>(y) * static_cast<std::size_t>(width)))
            return false;
    return png.end();
}

}  // namespace telmora
