#pragma once

#include <cstdint>

#include "output/Output.h"

namespace telmora {

// Writes a grayscale PNG of `width` x `height` bytes, row by row, to
// `output`; false with the output's message set when a write fails.
bool writePng(Output& output, const std::uint8_t* grays, int width, int height);

}  // namespace telmora
