#pragma once

// The recording as timed playback shows it, written as the YUV4MPEG2 stream
// or as one picture, through the export's one loop (Playback.h).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "output/Output.h"
#include "export/Playback.h"
#include "probe/Probe.h"

namespace telmora {

// The size of a stream export before it is written: what makes a recording
// of a few bytes fill a disk is a long delay, not its pixels.
struct StreamSize {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;  // UINT64_MAX when past what 64 bits count
};

// The most an export writes unless the user allows more (--max-bytes).
constexpr std::uint64_t defaultMaxStreamBytes = std::uint64_t{4} << 30;

// Writes the YUV4MPEG2 stream to `out`: frame i
// shows the screen at time i / fps, record 1 at time 0 and record k at the
// sum of the intervals of records 2 .. k; the stream ends with the first
// frame that shows the last record.
// A stream larger than `maxBytes` is refused before anything is written. A
// progress line goes to `progress` when it is set.
// The stream shows what `framing` frames, and one whose peak memory would
// pass `maxMemory` is refused before anything is written, as is a crop
// outside the screen; so for the pictures.
ExportResult exportStream(const std::string& path, int fps, const Destination& out,
                          std::FILE* progress = nullptr,
                          std::uint64_t maxBytes = defaultMaxStreamBytes, const Framing& framing = {},
                          std::uint64_t maxMemory = UINT64_MAX);

// The size of the stream exportStream() would write for `report`.
StreamSize streamSize(const ProbeReport& report, int fps);

// The stream's header line for gray frames of width x height at fps frames a
// second.
std::string y4mHeader(int width, int height, int fps);

// The writer of the YUV4MPEG2 stream, at `fps` frames a second: frame i
// shows the picture of time i / fps, and the last picture has a frame of
// its own. It writes its header at once; null with the output's message set
// when that fails.
std::unique_ptr<PictureWriter> openStream(Output& output, int width, int height, int fps);

// Writes one PNG of the screen right after record k (1 for the first).
ExportResult exportPicture(const std::string& path, std::uint64_t k, const Destination& out,
                           const Framing& framing = {}, std::uint64_t maxMemory = UINT64_MAX);

// Writes one PNG of the screen on show at time `ms` of timed playback: that
// of the last record whose time is not after `ms`. A time past the
// recording's length is refused (status 2), naming the length.
ExportResult exportPictureAt(const std::string& path, std::int64_t ms, const Destination& out,
                             const Framing& framing = {}, std::uint64_t maxMemory = UINT64_MAX);

}  // namespace telmora
