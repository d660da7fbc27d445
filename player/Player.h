#pragma once

#include <functional>

#include "player/PlayerView.h"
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

    // Paints the first w*h bytes of readBuf as the rectangle at (x, y) of the
    // recorded screen, below the control strip.
    void drawFrame(int x, int y, int w, int h);

    int screenWidth = 0;
    int screenHeight = 0;
    bool busy = false;
    Bytes readBuf;
    int pendingX = 0;
    int pendingY = 0;
    int pendingWidth = 0;
    int pendingHeight = 0;
    RecordingFile recording;

private:
    struct Rect {
        int x, y, w, h;
    };
    // Reads one frame record up to and including its pixels into readBuf.
    // False after a bad marker (already reported and stopped).
    bool readRecord(Rect& rect, double* delay);
    // Leaves playback in the state a user can go on from: nothing open,
    // nothing waiting, Step FB disabled.
    void stopRecording();
    void readInto(std::size_t n) { recording.readField(n, readBuf); }
    int field16(std::size_t offset) const;

    PlayerView& view;
};

// Rows of the drawing area above the recorded screen, taken by the controls.
constexpr int topStripHeight = 45;

// Timer interval in ms for a delay text's value in seconds.
int timerInterval(double seconds);

// The error boundary of one window event: an error that escapes the command
// is shown as a message and goes no further.
void runEvent(PlayerView& view, const std::function<void()>& command);

}  // namespace telmora
