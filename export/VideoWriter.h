#pragma once

#include <memory>
#include <string>

#include "export/Format.h"
#include "export/Playback.h"
#include "output/Output.h"

namespace telmora {

// A video with each picture at its time in milliseconds (variable frame
// timing): H.264 High in MP4 (yuv420p), VP9 profile 0 in WebM (yuv420p), or
// FFV1 in Matroska (gray, lossless). For yuv420p the full-range grays go to
// limited-range luma (0-255 to 16-235) with neutral chroma, tagged as such,
// and an odd width or height gains one black column or row. `format` is one
// of those three.
//
// Every picture lasts until the next one, the last until finish() says, and
// the container's length is that end. The bytes go to `output`'s descriptor
// and are counted there: a new file of the output's own is written with its
// index in front (MP4) or at the end (WebM, Matroska); anything else as a
// stream that is never gone back over (MP4 in fragments; WebM and Matroska
// with the last picture once more at the end, as they cannot say their
// length in front). `fpsCap` is the stream's nominal rate: pictures are
// never closer than 1 / fpsCap s, and the encoder's level follows from it.
// `fastest` takes the encoders' quickest settings on one thread, for
// fuzzing; `frugal` the settings that hold fewer frames, as a picture above
// 4K takes anyway (encoderPlan()).
//
// Null with the output's message set when the format cannot take a picture
// of this size (before a byte is written) or the encoder cannot start.
std::unique_ptr<PictureWriter> openVideo(Format format, Output& output, int width, int height,
                                         int fpsCap, bool fastest = false, bool frugal = false);

// Why `format` (MP4, WebM or Matroska) cannot take a recorded screen of
// width x height, naming the largest frame it takes ("H.264 takes frames of
// at most 16384×16128 pixels; the recorded screen is 32767×32767"); empty
// when it can. `what` names the picture when it is not the recorded screen.
std::string videoSizeProblem(Format format, int width, int height,
                             const std::string& what = "the recorded screen");

// The encoder settings, for the benchmark's peer.
extern const char* const h264Preset;
extern const char* const h264Crf;
// The video encoders' threads: as many as the cores this process may run on.
int encoderThreads();

}  // namespace telmora
