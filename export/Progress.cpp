/*
 * Works out the text of an export's progress line, while the TerminalLine decides whether a redraw
 * is due. For the bar, taken() queues the record count behind a picture and done() pops it into
 * recordsDone, so pictures must be done in the order they were taken. finish() comes last and
 * forces a closing redraw.
 */
#include "export/Progress.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace telmora {

namespace {

// How far back the pace is measured.
constexpr std::chrono::seconds paceWindow{5};

std::string counted(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// At least 1 record, since drawBar() divides by it.
Progress::Progress(std::FILE* to, Style style, std::uint64_t fileBytes, std::uint64_t records)
    : line(to), style(style), fileBytes(fileBytes), records(std::max<std::uint64_t>(records, 1))
{
}

void Progress::painted(std::uint64_t position, std::uint64_t written)
{
    if (style == Style::File)
        drawFile(position, written, false);
    else
        drawBar(false);
}

void Progress::taken(std::uint64_t shown)
{
    // With no terminal the queue stays empty, so done() has to check before it pops.
    if (line.drawsAnything())
        waiting.push_back(shown);
}

void Progress::done()
{
    ++picturesDone;
    if (!waiting.empty()) {
        recordsDone = waiting.front();
        waiting.pop_front();
    }
    if (style == Style::Bar)
        drawBar(false);
}

void Progress::finish(std::uint64_t written)
{
    // Records painted after the last picture never pass through the queue, so the bar is set full
    // here.
    recordsDone = records;
    if (style == Style::File)
        drawFile(fileBytes, written, true);
    else
        drawBar(true);
    line.finish();
}

void Progress::drawFile(std::uint64_t position, std::uint64_t written, bool last)
{
    if (!line.due(last))
        return;
    // Capped at 100; an empty file counts as read whole, which avoids dividing by zero.
    int percent = fileBytes ? static_cast<int>(std::min(position, fileBytes) * 100 / fileBytes) : 100;
    char text[96];
    std::snprintf(text, sizeof text, "%s %3d%% of the file, %s ", last ? "exported" : "exporting",
                  percent, counted(written, "frame", "frames").c_str());
    line.draw(text);
}

void Progress::drawBar(bool last)
{
    if (!line.due(last))
        return;
    double part = std::min(static_cast<double>(recordsDone) / static_cast<double>(records), 1.0);
    constexpr int width = 30;
    // Rounded down: 0.55 of the records fills 16 of the 30 places.
    int filled = static_cast<int>(part * width);
    std::string bar = std::string(filled, '#') + std::string(width - filled, '-');
    std::string left;
    double seconds = last ? -1 : secondsLeft();
    if (seconds >= 0) {
        long whole = std::lround(seconds);
        char text[32];
        std::snprintf(text, sizeof text, ", %ld:%02ld left", whole / 60, whole % 60);
        left = text;
    }
    char text[160];
    // The trailing spaces cover what a slightly longer line left behind, as a redraw erases
    // nothing.
    std::snprintf(text, sizeof text, "[%s] %3d%%, %s%s   ", bar.c_str(), static_cast<int>(part * 100),
                  counted(picturesDone, "picture", "pictures").c_str(), left.c_str());
    line.draw(text);
}

double Progress::secondsLeft()
{
    Clock::time_point now = Clock::now();
    pace.emplace_back(now, recordsDone);
    // The newest sample is kept whatever its age, so front() stays valid.
    while (pace.size() > 1 && now - pace.front().first > paceWindow)
        pace.pop_front();
    double span = std::chrono::duration<double>(now - pace.front().first).count();
    std::uint64_t gained = recordsDone - pace.front().second;
    // Less than half a second of pace says little.
    if (span < 0.5 || gained == 0)
        return -1;
    // With 200 records left and 50 gained in 5 seconds, 200 * 5 / 50 gives 20 seconds.
    return static_cast<double>(records - std::min(recordsDone, records)) * span /
           static_cast<double>(gained);
}

}  // namespace telmora
