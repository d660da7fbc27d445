#pragma once

#include <cstddef>
#include <cstdint>

namespace telmora {

// Turns n gray bytes into n opaque pixels 0xFFgggggg, the layout of
// QImage::Format_RGB32. The output must not overlap the input.
void grayToRgb32(const std::uint8_t* gray, std::uint32_t* out, std::size_t n);

// The same for rows written into memory that this program does not read
// back, such as the window system's image of the window: where the
// processor can, the pixels go to memory without passing through its
// caches, so the write neither reads the old pixels in first nor pushes the
// recorded picture out of the caches. What it wrote is in place for others
// to read only once finishStreaming() has run.
void grayToRgb32Streaming(const std::uint8_t* gray, std::uint32_t* out, std::size_t n);
void finishStreaming();

// The plain loop, for every processor; the faster versions must agree with it.
void grayToRgb32Portable(const std::uint8_t* gray, std::uint32_t* out, std::size_t n);

// Which version grayToRgb32 uses on this processor, e.g. "avx2" or "portable".
const char* grayToRgb32Version();

}  // namespace telmora
