#pragma once

#include <cstdint>
#include <vector>

#include "export/Output.h"

namespace telmora {

// A grayscale PNG written to an Output as its rows come, top to bottom, so
// that a picture of any size costs a few of its rows. The pixels are
// compressed in one deflate block of fixed codes whose only matches repeat
// the byte before: each row is filtered the way that leaves it the most
// repeats, which is what a screen's flat areas and unchanged rows give.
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
    void deflate(std::uint8_t byte);
    void flushRun();
    void match(int length);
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
    int previous_ = -1;  // the byte a match repeats
    int run_ = 0;        // repeats of it not yet written
};

// Writes a grayscale PNG of `width` x `height` bytes, row by row, to
// `output`; false with the output's message set when a write fails.
bool writePng(Output& output, const std::uint8_t* grays, int width, int height);

}  // namespace telmora
