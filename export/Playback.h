#pragma once

// The one loop behind every export: the real Player paints the recording
// into a ScreenView on a clock of the export's own, and the pictures of that
// timed playback (time, screen, the rectangle that changed) go to a writer
// behind one small interface: the YUV4MPEG2 stream, a PNG picture, a GIF or
// a video.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "export/Framing.h"
#include "output/Output.h"
#include "export/Progress.h"
#include "export/Screen.h"
#include "export/Timeline.h"
#include "probe/Probe.h"
#include "recording/Clock.h"
#include "recording/Format.h"

namespace telmora {

// The exporter's name, in its messages.
inline constexpr char exportProgram[] = "telmora-export";

struct ExportResult {
    cli::ExitStatus status = cli::Done;
    // What to tell the user; empty when there is nothing to say (a reader
    // that closed the pipe early).
    std::string message;
    // Frames of a stream; pictures of the other formats.
    std::uint64_t frames = 0;
};

// The screen as timed playback shows it from `ms` on, on the export's clock.
struct Picture {
    std::int64_t ms;
    // Valid during the call only.
    const Screen& screen;
    // Holds every pixel that differs from the picture before; the whole
    // screen for the first.
    Rectangle changed;
};

// Something that stores the pictures of an export in its Output, and tells
// a failure there.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // A new picture; `ms` never decreases, and the first is at 0.
    virtual bool picture(const Picture& picture) = 0;
    // The picture given last, which `screen` still holds, is on show until
    // `ms` at least: for a writer at a constant rate, which need not keep a
    // copy of it.
    virtual bool showUntil(std::int64_t ms, const Screen& screen);
    // The last picture, which `screen` holds, stays until `ms`; then the
    // file is complete.
    virtual bool finish(std::int64_t ms, const Screen& screen) = 0;
    // Frames of a stream; pictures of the other formats.
    virtual std::uint64_t written() const = 0;

    // Called whenever a picture is done with: written out whole (an
    // encoder's delay included) or merged into a later one.
    void reportTo(std::function<void()> done) { done_ = std::move(done); }

protected:
    void pictureDone()
    {
        if (done_)
            done_();
    }

private:
    std::function<void()> done_;
};

struct PlaybackOptions {
    TimeOptions time;
    Pacing pacing = Pacing::Played;
    // Pictures closer than this merge into the earlier one's time, the
    // later one winning.
    double mergeMs = 0;
    // How long the last picture stays; unset, the movie ends with a picture
    // of the last record at its time (the stream's last frame shows it).
    std::optional<std::int64_t> holdMs;
    // When set, steps to this record instead of playing: every record at 0,
    // delays never looked at, as a picture of record k wants.
    std::uint64_t stepTo = 0;
    // The option whose time is fromMs, for a message when it is past the end.
    const char* fromOption = "--from";
};

struct ExportJob {
    std::string path;  // the recording
    Destination out;
    PlaybackOptions playback;
    std::uint64_t maxBytes = UINT64_MAX;
    // The part of the screen shown, and its scale.
    Framing framing;
    // A movie or stream asks for the whole recording, so a problem that ends
    // it early is told (status 1); a picture asks for one moment only.
    bool wholeRecording = true;
    std::FILE* progressTo = nullptr;  // a terminal, or null
    Progress::Style progressStyle = Progress::Style::Bar;
    // Opens the writer on `output` for pictures of width x height (the
    // recorded screen, framed), when the first picture is due; null with the output's message set when it cannot.
    std::function<std::unique_ptr<PictureWriter>(Output& output, int width, int height)> open;
};

// Nothing to export: not a recording (status 2), or a recording with no
// frame record that plays (status 1). Empty when there is something.
std::optional<ExportResult> nothingToExport(const ProbeReport& report);

// Whether the first record is cut short in its pixels, its rectangle read
// whole: the player paints what there is of it, and so does every export.
// Cut before that, there is nothing to paint.
bool firstRecordCutShort(const ProbeReport& report);

// Plays the recording `report` describes into the writer the job opens, and
// makes the output the file only when it is whole. A failure keeps nothing.
ExportResult runExport(const ExportJob& job, const ProbeReport& report);

// The smallest rectangle that holds both; an empty one holds nothing.
Rectangle unite(const Rectangle& a, const Rectangle& b);

}  // namespace telmora
