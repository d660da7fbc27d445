#pragma once

// The recording as a movie file on its own clock: GIF, H.264 in MP4, VP9 in
// WebM, lossless FFV1 in Matroska, or the YUV4MPEG2 stream, through the
// export's one loop (Playback.h); a picture is written only when the screen
// has changed, at the time timed playback paints it.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "export/Export.h"
#include "export/Format.h"
#include "export/Timeline.h"
#include "recording/Clock.h"

namespace telmora {

struct MovieOptions {
    Format format = Format::Y4m;
    bool formatChosen = false;  // by --format, over the output's extension
    TimeOptions time;
    // The player's timer, or the delays as written (--as-recorded).
    Pacing pacing = Pacing::Played;
    // Pictures closer than 1000 / fpsCap ms merge, the later one winning;
    // 0 takes the format's own: 30 for GIF, 60 for video.
    int fpsCap = 0;
    int fps = 30;  // of the YUV4MPEG2 stream
    // GIF: 0 loops forever, n plays n times.
    int loop = 0;
    // How long the last picture stays; unset takes 3 s, or none for the
    // YUV4MPEG2 stream, which ends with the frame that shows the last record.
    std::optional<std::int64_t> lastFrameMs;
    bool quiet = false;
    // The most bytes written (--max-bytes), counted as they are written.
    std::uint64_t maxBytes = defaultMaxStreamBytes;
    // The video encoders' quickest settings on one thread, for fuzzing.
    bool fastestEncoders = false;
    // The part of the screen shown and its scale (--crop, --scale).
    Framing framing;
    // The most memory the export may take at its peak (--max-memory), as
    // predicted before anything is written.
    std::uint64_t maxMemory = UINT64_MAX;
};

// Settles `options.format` from --format, the output's extension, or
// standard output (the stream, or PNG with --frame). False with `error` set
// for an unknown extension or a format that does not go with --frame.
bool chooseFormat(MovieOptions& options, const Destination& out, bool frame, std::string& error);
// True when an option was given that the plain stream writer does not know.
bool needsMovieWriter(const MovieOptions& options);

// Writes the movie to `out`. `progress`, when set,
// is a terminal that gets a progress bar.
ExportResult exportMovie(const std::string& path, const MovieOptions& options,
                         const Destination& out, std::FILE* progress = nullptr);

}  // namespace telmora
