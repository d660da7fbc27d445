#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "player/PlayerView.h"
#include "player/WindowSize.h"
#include "recording/Format.h"
#include "recording/RecordingFile.h"

namespace telmora {

// The playback logic. Every command is a window event's handler; they nest
// through PlayerView::processPendingEvents(), and `busy` is the only guard.
class Player {
public:
    // How a record's pixels are read: whole, before the record is painted,
    // as the window needs it; or a few rows at a time while it is painted,
    // so that a record never costs more memory than rowReadBytes or one of
    // its rows, for a view that paints nothing between rows.
    enum class PixelReads { WholeRecord, RowByRow };
    // Row by row, rows are read this many bytes at a time.
    static constexpr std::size_t rowReadBytes = std::size_t{1} << 18;

    explicit Player(PlayerView& view, PixelReads reads = PixelReads::WholeRecord)
        : view(view), reads(reads)
    {
    }

    void open();
    void step();
    void play();
    void timedstart();
    void timerTick();
    void unload();

    bool isOpen() const { return recording.isOpen(); }
    bool isBusy() const { return busy; }
    // Bytes of the open recording read so far; 0 when none is open.
    std::uint64_t position() const { return recording.position(); }
    // The screen size of the recording opened last.
    int recordedWidth() const { return screenWidth; }
    int recordedHeight() const { return screenHeight; }
    // The rectangle of the record that timed playback read last.
    Rectangle pending() const { return {pendingX, pendingY, pendingWidth, pendingHeight}; }
    // Its delay text as written, for a clock of the caller's own.
    const std::string& pendingDelay() const { return pendingDelayText; }
    // What the last read brought in.
    const Bytes& lastRead() const { return readBuf; }

private:
    // Step, told whether it paints the first record, as Open's step does.
    void step(bool first);
    // Reads one frame record up to and including its pixels into readBuf.
    // False after a bad marker or the end of the data (already reported and
    // stopped).
    bool readRecord(Rectangle& rect, double* delay, bool first);
    // Paints the first w*h bytes of readBuf as the rectangle at (x, y) of the
    // recorded screen, below the control strip.
    void drawFrame(int x, int y, int w, int h);
    // Leaves playback in the state a user can go on from: nothing open,
    // nothing waiting, Step FB disabled.
    void stopRecording();
    FormatReader reader() { return FormatReader(recording, readBuf, false); }

    int screenWidth = 0;
    int screenHeight = 0;
    bool busy = false;
    Bytes readBuf;
    int pendingX = 0;
    int pendingY = 0;
    int pendingWidth = 0;
    int pendingHeight = 0;
    std::string pendingDelayText;
    RecordingFile recording;
    PlayerView& view;
    PixelReads reads;
};

// The error boundary of one window event: an error that escapes the command
// is shown as a message and goes no further.
// False when the command failed.
bool runEvent(PlayerView& view, const std::function<void()>& command);

}  // namespace telmora
