#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <utility>

#include "output/TerminalLine.h"

namespace telmora {

// How far an export has got, on one line of a terminal. Only work that is
// done counts: a picture counts once its writer is done with it (an
// encoder's delay included), and the time left comes from the pace of the
// last few seconds.
class Progress {
public:
    enum class Style {
        // The part of the file read and the frames written: the stream's,
        // whose frames are out as soon as they are made.
        File,
        // A bar of the records whose pictures are done, the pictures done
        // and the time left.
        Bar,
    };

    // Draws nothing when `to` is null. `records` is the work of the whole
    // export, in records painted.
    Progress(std::FILE* to, Style style, std::uint64_t fileBytes, std::uint64_t records);

    // After a record was painted: the bytes of the file read, and the frames
    // or pictures written.
    void painted(std::uint64_t position, std::uint64_t written);
    // A picture was taken after `records` records were painted.
    void taken(std::uint64_t records);
    // The writer is done with the oldest picture it was given and not yet
    // done with.
    void done();
    // The export is complete: its last line, ended.
    void finish(std::uint64_t written);

private:
    void drawFile(std::uint64_t position, std::uint64_t written, bool last);
    void drawBar(bool last);
    // Seconds left at the pace of the last few seconds; negative when there
    // is no pace yet.
    double secondsLeft();

    TerminalLine line;
    Style style;
    std::uint64_t fileBytes;
    std::uint64_t records;
    std::deque<std::uint64_t> waiting;  // records shown by each picture not yet done
    std::uint64_t recordsDone = 0;
    std::uint64_t picturesDone = 0;
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> pace;  // records done, when
};

}  // namespace telmora
