#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "export/Screen.h"
#include "player/WindowlessView.h"
#include "recording/Format.h"

namespace telmora {

// The export's view: the drawing area is the recorded screen (the control
// strip and everything outside the screen are dropped), and the timer fires
// exactly when it is due, on a clock of the view's own that only the timer
// moves. The export keeps the movie's time itself.
class ScreenView : public WindowlessView {
public:
    ScreenView(std::string path, int width, int height);

    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count) override;
    void showMessage(Notice, const std::string& text) override { lastMessage_ = text; }
    void setTimerInterval(int ms) override { dueMs_ = clockMs_ + ms; }
    AreaSize drawingArea() override { return {width(), topStripHeight + height()}; }
    // Timed playback is paced by the export's clock, not the machine's.
    std::chrono::steady_clock::time_point now() override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs_));
    }

    int width() const { return screen_.width(); }
    int height() const { return screen_.height(); }
    const Screen& screen() const { return screen_; }
    // The view's clock moves on to the moment the timer is due, for the tick
    // that the caller runs then.
    void waitForTimer() { clockMs_ = dueMs_; }
    // What the player said last, or the error a command let through.
    const std::string& lastMessage() const { return lastMessage_; }
    // The rectangle painted since the last call, which holds every pixel
    // that changed; empty (no width) when none did.
    Rectangle takeChange();

private:
    Screen screen_;
    bool changed_ = false;
    PaintedArea painted_;
    std::int64_t clockMs_ = 0;
    std::int64_t dueMs_ = 0;
    std::string lastMessage_;
};

}  // namespace telmora
