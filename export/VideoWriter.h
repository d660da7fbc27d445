#pragma once

#include <memory>
#include <string>

#include "export/Movie.h"
#include "export/Output.h"

namespace telmora {

// A video with each picture at its time in milliseconds (variable frame
// timing): H.264 High in MP4 (yuv420p, moov at the front), VP9 profile 0 in
// WebM (yuv420p), or FFV1 in Matroska (gray, lossless). For yuv420p the
// full-range grays go to limited-range luma (0-255 to 16-235) with neutral
// chroma, tagged as such, and an odd width or height gains one black column
// or row. `format` is one of those three. The libraries open the file
// themselves: `output`'s temporary file, or `out` ("-" for standard output)
// when the output has none; they tell `output` how many bytes they wrote.
// Null with the output's message set when the file cannot be opened or the
// encoder refuses the picture size.
std::unique_ptr<PictureWriter> openVideo(Format format, Output& output, const std::string& out,
                                         int width, int height, int fpsCap);

// The encoder settings, for the benchmark's peer.
extern const char* const h264Preset;
extern const char* const h264Crf;

}  // namespace telmora
