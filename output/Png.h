#pragma once

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "output/Output.h"

namespace telmora {

// A grayscale PNG written to an Output as its rows come, top to bottom, so
// that a picture of any size costs a few of its rows and zlib's window. Each
// row is filtered the way that leaves the smallest differences.
class PngRows {
public:
    PngRows() = default;
    ~PngRows();
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;

    // Writes the signature and the header; false with the output's message
    // set when a write fails.
    bool begin(Output& output, int width, int height);
    // The next row, width grays.
    bool row(const std::uint8_t* grays);
    // After the last row: the end of the pixels and of the file.
    bool end();

private:
    void filtered(const std::uint8_t* grays);
    bool compress(const std::uint8_t* data, std::size_t size, int flush);
    bool chunk(const char* type, const std::uint8_t* data, std::size_t size);

    Output* output_ = nullptr;
    int width_ = 0;
    std::vector<std::uint8_t> above_, line_, best_, trial_;
    // The compressed bytes not yet in a chunk.
    std::vector<std::uint8_t> pending_;
    z_stream stream_{};
    bool started_ = false;
};

// Writes a grayscale PNG of `width` x `height` bytes, row by row, to
// `output`; false with the output's message set when a write fails.
bool writePng(Output& output, const std::uint8_t* grays, int width, int height);

}  // namespace telmora
