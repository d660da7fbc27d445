#pragma once

#include <cstdint>
#include <functional>

#include "player/PlayerView.h"
#include "player/WindowSize.h"
#include "recording/Format.h"
#include "recording/RecordingFile.h"

namespace telmora {

// The playback logic. Every command is a window event's handler; they nest
// through PlayerView::processPendingEvents(), and `busy` is the only guard.
class Player {
public:
    explicit Player(PlayerView& view) : view(view) {}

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
    RecordingFile recording;
    PlayerView& view;
};

// The error boundary of one window event: an error that escapes the command
// is shown as a message and goes no further.
void runEvent(PlayerView& view, const std::function<void()>& command);

}  // namespace telmora
