#pragma once

// The recording as timed playback shows it: the real Player paints into an
// image of the recorded screen through a view of its own, on a clock of its
// own, and the screen is written out as video frames or as one picture.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "export/Output.h"
#include "player/PlayerView.h"
#include "player/WindowSize.h"
#include "probe/Probe.h"

namespace telmora {

// A PlayerView with no window: the drawing area is the recorded screen (the
// control strip and everything outside the screen are dropped), events never
// wait, and the timer is a time on the export's clock.
class ScreenView : public PlayerView {
public:
    ScreenView(std::string path, int width, int height);

    std::string pathText() override { return path; }
    std::string caption() override { return captionText; }
    void setCaption(const std::string& text) override { captionText = text; }
    double twipsPerPixelX() override { return twipsPerPixelAt96Dpi; }
    double twipsPerPixelY() override { return twipsPerPixelAt96Dpi; }
    int pathFieldHeight() override { return pathFieldHeightAt96Dpi; }
    void setWindowWidth(double) override {}
    void setWindowHeight(double) override {}
    void setStepEnabled(bool) override {}
    void setPixel(int x, int y, std::uint8_t gray) override { paintRow(x, y, &gray, 1); }
    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count) override;
    void showMessage(Notice, const std::string& text) override { lastMessage = text; }
    void processPendingEvents() override {}
    bool timingChecked() override { return true; }
    void setTimerInterval(int ms) override { nextTickMs = clockMs + ms; }
    void enableTimer() override { timerOn = true; }
    void disableTimer() override { timerOn = false; }
    void endProgram() override {}

    int width;
    int height;
    // Row by row, one gray byte per pixel; black where nothing was painted.
    std::vector<std::uint8_t> screen;

    std::int64_t clockMs = 0;
    std::int64_t nextTickMs = 0;
    bool timerOn = false;
    bool changed = false;  // a painted pixel differed from the screen; cleared by the caller
    std::string lastMessage;

private:
    std::string path;
    std::string captionText;
};

// The size of a stream export before it is written: what makes a recording
// of a few bytes fill a disk is a long delay, not its pixels.
struct StreamSize {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;  // UINT64_MAX when past what 64 bits count
};

// Above this a stream is written only when the user allows it.
constexpr std::uint64_t defaultMaxStreamBytes = std::uint64_t{4} << 30;

struct ExportResult {
    // An exit status of the command-line rule (see CommandLine.h).
    int status = 0;
    // What to tell the user; empty when there is nothing to say (a reader
    // that closed the pipe early).
    std::string message;
    std::uint64_t frames = 0;
};

// Writes the YUV4MPEG2 stream to `out` ("-" for standard output): frame i
// shows the screen at time i / fps, record 1 at time 0 and record k at the
// sum of the intervals of records 2 .. k; the stream ends with the first
// frame that shows the last record.
// A stream larger than `maxBytes` is refused before anything is written. A
// progress line goes to `progress` when it is set.
ExportResult exportStream(const std::string& path, int fps, const std::string& out,
                          std::FILE* progress = nullptr,
                          std::uint64_t maxBytes = defaultMaxStreamBytes);

// The size of the stream exportStream() would write for `report`.
StreamSize streamSize(const ProbeReport& report, int fps);

// Whether the first record is cut short with some of its bytes there: the
// player paints what there is of it, and so does every export.
bool firstRecordCutShort(const ProbeReport& report);

// Why the player stopped after `painted` records, before one the probe found
// whole: the file changed, or reading it failed while it stayed as probed.
std::string stoppedEarly(const std::string& path, const ProbeReport& report, std::uint64_t painted,
                         const ScreenView& view);

// The stream's header line for gray frames of width x height at fps frames a
// second.
std::string y4mHeader(int width, int height, int fps);

// Writes one PNG of the screen right after record k (1 for the first).
ExportResult exportPicture(const std::string& path, std::uint64_t k, const std::string& out);

}  // namespace telmora
