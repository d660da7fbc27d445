#pragma once

// The recording as a movie file on its own clock: GIF, H.264 in MP4, VP9 in
// WebM, lossless FFV1 in Matroska, or the YUV4MPEG2 stream. Pictures come
// from the real Player through ScreenView; a picture is written only when the
// screen has changed, at the time timed playback paints it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "export/Export.h"
#include "export/Timeline.h"

namespace telmora {

enum class Format { Gif, Mp4, Webm, Mkv, Y4m, Png };

// "gif", "mp4", "webm", "mkv", "y4m" and "png", in that order.
const char* formatName(Format format);
std::optional<Format> formatNamed(const std::string& name);
// The known names as a list for messages: "gif, mp4, webm, mkv, y4m, png".
std::string formatNames();
// The format an output's name asks for: its extension, case aside. Empty
// for standard output and for a name with an unknown extension.
std::optional<Format> formatOfOutput(const std::string& out);

struct MovieOptions {
    Format format = Format::Y4m;
    bool formatChosen = false;  // by --format, over the output's extension
    TimeOptions time;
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
    // The video encoders' quickest settings on one thread, for fuzzing.
    bool fastestEncoders = false;
};

// Takes the option at argv[i] and its value when it is one of the movie's
// (--format, --fps-cap, --loop, --last-frame, --speed, --idle-limit, --from,
// --to, --quiet): returns the number of arguments used, 0 when the option is
// none of these, -1 with `error` set when its value is wrong.
int takeMovieOption(int argc, char** argv, int i, MovieOptions& options, std::string& error);
// Settles `options.format` from --format, the output's extension, or
// standard output (the stream, or PNG with --frame). False with `error` set
// for an unknown extension or a format that does not go with --frame.
bool chooseFormat(MovieOptions& options, const std::string& out, bool frame, std::string& error);
// True when an option was given that the plain stream writer does not know.
bool needsMovieWriter(const MovieOptions& options);

// Something that stores the pictures of a movie.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // The screen as it stands is shown from `ms` on; `ms` increases from 0.
    virtual bool picture(const std::uint8_t* screen, std::int64_t ms) = 0;
    // The last picture stays until `ms`; then the file is complete.
    virtual bool finish(std::int64_t ms) = 0;
    // Why the last call failed, worded for the user.
    virtual std::string error() const = 0;
};

// Writes the movie to `out` ("-" for standard output). `progress`, when set,
// is a terminal that gets a progress bar.
ExportResult exportMovie(const std::string& path, const MovieOptions& options,
                         const std::string& out, std::FILE* progress = nullptr);

}  // namespace telmora
