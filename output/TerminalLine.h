#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace telmora {

// A progress line on the terminal, redrawn in place at most ten times a
// second, so that a fast export does not spend its time writing to it.
class TerminalLine {
public:
    // Draws nothing when `to` is null (not a terminal, or asked to be quiet).
    explicit TerminalLine(std::FILE* to) : to(to) {}

    bool drawsAnything() const { return to != nullptr; }
    // Whether a redraw is wanted now; `last` forces the final one.
    bool due(bool last = false)
    {
        if (!to)
            return false;
        auto now = std::chrono::steady_clock::now();
        if (!last && drawn && now - drawnAt < std::chrono::milliseconds(100))
            return false;
        drawnAt = now;
        return true;
    }
    void draw(const std::string& text)
    {
        std::fprintf(to, "\r%s", text.c_str());
        std::fflush(to);
        drawn = true;
    }
    // Ends the line, so that what follows on the terminal starts afresh.
    void finish()
    {
        if (to && drawn)
            std::fputc('\n', to);
    }

private:
    std::FILE* to;
    std::chrono::steady_clock::time_point drawnAt{};
    bool drawn = false;
};

}  // namespace telmora
