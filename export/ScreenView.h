#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "export/Screen.h"
#include "player/PlayerView.h"
#include "player/WindowSize.h"
#include "recording/Format.h"

namespace telmora {

// A PlayerView with no window: the drawing area is the recorded screen (the
// control strip and everything outside the screen are dropped), events never
// wait, and the timer fires exactly when it is due, on a clock of the view's
// own that only the timer moves. The export keeps the movie's time itself.
class ScreenView : public PlayerView {
public:
    ScreenView(std::string path, int width, int height);

    std::string pathText() override { return path_; }
    std::string caption() override { return caption_; }
    void setCaption(const std::string& text) override { caption_ = text; }
    double twipsPerPixelX() override { return twipsPerPixelAt96Dpi; }
    double twipsPerPixelY() override { return twipsPerPixelAt96Dpi; }
    int pathFieldHeight() override { return pathFieldHeightAt96Dpi; }
    void setWindowWidth(double) override {}
    void setWindowHeight(double) override {}
    void setStepEnabled(bool) override {}
    void setPixel(int x, int y, std::uint8_t gray) override { paintRow(x, y, &gray, 1); }
    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count) override;
    void showMessage(Notice, const std::string& text) override { lastMessage_ = text; }
    void processPendingEvents() override {}
    bool timingChecked() override { return true; }
    void setTimerInterval(int ms) override { dueMs_ = clockMs_ + ms; }
    void enableTimer() override { timerOn_ = true; }
    void disableTimer() override { timerOn_ = false; }
    // Timed playback is paced by the export's clock, not the machine's.
    AreaSize drawingArea() override { return {width(), topStripHeight + height()}; }
    std::chrono::steady_clock::time_point now() override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs_));
    }
    void endProgram() override {}

    int width() const { return screen_.width(); }
    int height() const { return screen_.height(); }
    const Screen& screen() const { return screen_; }
    // Whether a record waits for the timer: timed playback goes on.
    bool timerOn() const { return timerOn_; }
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
    // What was painted since takeChange(), as columns left..right - 1 and
    // rows top..bottom - 1 of the screen.
    int left_, top_, right_ = 0, bottom_ = 0;
    bool timerOn_ = false;
    std::int64_t clockMs_ = 0;
    std::int64_t dueMs_ = 0;
    std::string lastMessage_;
    std::string path_;
    std::string caption_;
};

}  // namespace telmora
