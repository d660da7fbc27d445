#pragma once

// An off-screen PlayerView: paints into memory, records every call in order
// and runs scripted events inside processPendingEvents(), each through the
// same error boundary the window uses.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "player/Player.h"

namespace telmora {

// Thrown by endProgram(): the program ends there, so nothing up the call
// chain may run. Not a std::exception, so no boundary of the program stops it.
struct ProgramEnded {};

class FakeView : public PlayerView {
public:
    explicit FakeView(int width = 800, int height = 600)
        : width(width), height(height),
          image(static_cast<std::size_t>(width) * height, unpainted)
    {
    }

    static constexpr int unpainted = -1;

    std::string pathText() override
    {
        guard();
        return path;
    }
    std::string caption() override
    {
        guard();
        return captionText;
    }
    void setCaption(const std::string& text) override
    {
        captionText = text;
        log("setCaption " + text);
    }
    double twipsPerPixelX() override { return twips; }
    double twipsPerPixelY() override { return twips; }
    int pathFieldHeight() override { return pathFieldHeightAt96Dpi; }
    void setWindowWidth(double t) override { log("setWindowWidth " + number(t)); }
    void setWindowHeight(double t) override { log("setWindowHeight " + number(t)); }
    void setStepEnabled(bool enabled) override
    {
        stepEnabled = enabled;
        log(enabled ? "stepEnabled" : "stepDisabled");
    }
    void setPixel(int x, int y, std::uint8_t gray) override
    {
        guard();
        ++pixelCalls;
        if (x >= 0 && y >= 0 && x < width && y < height)
            image[static_cast<std::size_t>(y) * width + x] = gray;
    }
    void showMessage(Notice notice, const std::string& text) override
    {
        log("message " + text);
        messages.push_back(text);
        notices.push_back(notice);
        if (onMessage)
            onMessage(text);
    }
    void processPendingEvents() override
    {
        guard();
        ++processCalls;
        auto due = script.find(processCalls);
        if (due != script.end())
            runEvent(*this, due->second);
    }
    bool timingChecked() override
    {
        guard();
        return timing;
    }
    void setTimerInterval(int ms) override
    {
        interval = ms;
        timerDueAt = clock + std::chrono::milliseconds(ms);
        if (timeFollowsTimer)
            clock = timerDueAt;
        log("setTimerInterval " + std::to_string(ms));
    }
    void enableTimer() override
    {
        timerOn = true;
        log("enableTimer");
    }
    void disableTimer() override
    {
        if (timerOn)
            log("disableTimer");
        timerOn = false;
    }
    std::chrono::steady_clock::time_point now() override { return clock; }
    void endProgram() override
    {
        log("endProgram");
        ended = true;
        throw ProgramEnded{};
    }

    // Moves the clock on to when the timer is due, as a real timer's tick
    // would find it; false when the timer is off.
    bool advanceToTimer()
    {
        if (!timerOn)
            return false;
        clock = std::max(clock, timerDueAt);
        return true;
    }
    void advance(std::chrono::milliseconds by) { clock += by; }
    // Milliseconds since the clock's start.
    std::int64_t clockMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count();
    }

    int pixel(int x, int y) const { return image[static_cast<std::size_t>(y) * width + x]; }
    int paintedCount() const
    {
        int n = 0;
        for (int v : image)
            n += v != unpainted;
        return n;
    }
    // Calls of the log that start with prefix.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0)
                found.push_back(c);
        return found;
    }

    // Settings the player reads.
    std::string path = "test.qzt";
    bool timing = true;
    double twips = twipsPerPixelAt96Dpi;

    // What happened.
    std::string captionText = "TELMORA";
    bool stepEnabled = false;
    bool timerOn = false;
    int interval = 0;
    bool ended = false;
    // The view's clock. Time stands still but for what the test moves it
    // by, and, while timeFollowsTimer, for each interval the timer is set
    // to: then every tick comes exactly when it is due.
    std::chrono::steady_clock::time_point clock{};
    std::chrono::steady_clock::time_point timerDueAt{};
    bool timeFollowsTimer = true;
    int processCalls = 0;
    int pixelCalls = 0;
    std::vector<std::string> messages;
    std::vector<Notice> notices;  // one per message
    std::vector<std::string> calls;

    // Events run inside the n-th call of processPendingEvents (1-based).
    std::map<int, std::function<void()>> script;
    std::function<void(const std::string&)> onMessage;

private:
    int width;
    int height;
    std::vector<int> image;

    // After endProgram nothing may touch the window any more.
    void guard()
    {
        if (ended)
            calls.push_back("CALL AFTER END");
    }
    void log(const std::string& call)
    {
        guard();
        calls.push_back(call);
    }
    static std::string number(double v)
    {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        return s;
    }
};

}  // namespace telmora
