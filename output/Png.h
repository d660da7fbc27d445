#pragma once

#include <cstdint>
#include <vector>

#include "output/Output.h"

namespace telmora {

// A grayscale PNG written to an Output as its rows come, top to bottom, so
// that a picture of any size costs a few of its rows and the last 32 KiB of
// them. Each row is filtered the way that leaves the smallest differences,
// and the rows are compressed in one deflate block of fixed codes, each
// repeat found through a hash of its first three bytes.
class PngRows {
public:
    // Writes the signature and the header; false with the output's message
    // set when a write fails.
    bool begin(Output& output, int width, int height);
    // The next row, width grays.
    bool row(const std::uint8_t* grays);
    // After the last row: the end of the pixels and of the file.
    bool end();

private:
    void filtered(const std::uint8_t* grays);
    // Compresses what was taken in up to `keep` bytes before its end.
    void compress(std::uint64_t keep);
    void insert(std::uint64_t at);
    void match(int length, int distance);
    void literal(std::uint8_t byte);
    void bits(std::uint32_t value, int count);
    void code(std::uint32_t value, int length);
    bool flush(bool last);
    bool chunk(const char* type, const std::uint8_t* data, std::size_t size);

    Output* output_ = nullptr;
    int width_ = 0;
    std::vector<std::uint8_t> above_, line_, best_, trial_;
    std::uint32_t adlerA_ = 1, adlerB_ = 0;
    // The compressed bits not yet whole bytes, and the bytes not yet in a chunk.
    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::vector<std::uint8_t> pending_;
    // The filtered bytes taken in, in a ring that holds the window a match
    // reaches back into and those not yet compressed; a hash of three bytes
    // leads to the last place they were seen, and each place to the one
    // before with the same hash.
    std::vector<std::uint8_t> ring_;
    std::vector<std::int64_t> head_, chain_;
    std::uint64_t taken_ = 0, done_ = 0;
};

// Writes a grayscale PNG of `width` x `height` bytes, row by row, to
// `output`; false with the output's message set when a write fails.
bool writePng(Output& output, const std::uint8_t* grays, int width, int height);

}  // namespace telmora
