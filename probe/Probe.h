#pragma once

// What a recording holds and where it first goes bad, found by reading it the
// way the player does: through the record walker (recording/RecordWalker.h),
// which holds the one rule of a playable record, and on past a delay the
// timer cannot hold, as stepping goes on past it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CommandLine.h"
#include "recording/Format.h"
#include "recording/Platform.h"
#include "recording/RecordIndex.h"

namespace telmora {

enum class ProblemKind { BadMarker, Truncated, Overflow, Delay, ReadError };

// The name used in JSON: bad_marker, truncated, overflow, delay, read_error.
const char* problemKindName(ProblemKind kind);

struct Problem {
    ProblemKind kind;
    // The first byte that is wrong or missing.
    std::uint64_t offset = 0;
    // 1 for the first frame record.
    std::uint64_t record = 0;
    std::string message;
    // The record's rectangle was read whole: the file ends in its pixels.
    bool rectangleRead = false;
};

struct ProbeReport {
    // False when the file cannot be opened or read, or is not a recording:
    // then only `failure` says anything.
    bool recording = false;
    std::string failure;

    // UTF-8, as fileText decodes it: controls are kept, and escaped where shown.
    std::string name;
    int width = 0;
    int height = 0;
    std::uint64_t fileBytes = 0;
    // Where the frame records begin, right after the header.
    std::uint64_t recordsStart = 0;
    // Of the file read, to tell it from an output that names it.
    FileIdentity identity;
    // Of the file read, to tell that it was written over since.
    FileTimes times;
    // Whole frame records, counted up to the first record that cannot be
    // read; a delay the timer cannot hold stops timed playback but not this
    // count, since stepping never looks at delays.
    std::uint64_t records = 0;
    std::uint64_t pixelBytes = 0;
    std::uint64_t outsideScreen = 0;
    std::optional<Rectangle> smallest, largest;
    // Intervals of timed playback after Open, up to the first problem.
    std::int64_t durationMs = 0;
    std::optional<Problem> problem;

    bool clean() const { return recording && !problem; }
    // Records that timed playback paints before the first problem stops it.
    std::uint64_t playableRecords() const
    {
        return problem ? problem->record - 1 : records;
    }
    // Clean, a problem, or not a recording.
    int status() const { return !recording ? cli::NothingDone : problem ? cli::Stopped : cli::Done; }
};

// A whole frame record as the listing of records shows it.
struct RecordEntry {
    std::uint64_t index = 0;   // 1 for the first
    std::uint64_t offset = 0;  // of its first byte
    // When timed playback paints it, by the recording's clock; none from a
    // delay the timer cannot hold on, since timed playback stops there.
    std::optional<std::int64_t> timeMs;
    Rectangle rect;
    std::string delayText;  // as written
};

// Called with each whole record as soon as it is read; false stops the
// reading there.
using RecordSink = std::function<bool(const RecordEntry&)>;

// Called once the header is read, with the report so far; false stops the
// reading there.
using HeaderCheck = std::function<bool(const ProbeReport&)>;

// Reads the file once, front to back, never holding more than a bounded
// chunk of pixels. `progress`, when set, is called now and then with the
// bytes read so far; `records`, when set, with every whole record; `header`,
// when set, before the first.
ProbeReport probeRecording(const std::string& path,
                           const std::function<void(std::uint64_t)>& progress = {},
                           const RecordSink& records = {}, const HeaderCheck& header = {});

std::string reportJson(const ProbeReport& report);
// The report's keys and values without the braces around them.
std::string reportJsonMembers(const ProbeReport& report);
std::string reportTable(const std::string& path, const ProbeReport& report);

// The listing of records: a heading, then a line for each record, in
// columns; in JSON, an object for each, with the keys index, offset,
// time_ms, x, y, width, height and delay.
std::string recordsHeading();
std::string recordLine(const RecordEntry& record);
std::string recordJson(const RecordEntry& record);

// A region of the recorded screen as --changes takes it, "X,Y,W,H": four
// whole numbers, W and H at least 1; nothing for any other text.
std::optional<Rectangle> regionFromText(std::string_view text);
// Why `region` cannot be looked in on the report's screen, naming the
// bounds; empty when it lies inside it.
std::string regionOutside(const std::string& given, const Rectangle& region, const ProbeReport& report);

// Called with each record that changes the region; false stops there.
using ChangeSink = std::function<bool(const RecordPlace&)>;
// Reads the recording the report was made of again, as the window's find
// does (recording/ChangeFinder.h), and gives every playable record that
// changes a pixel inside `region`, which lies inside the screen. Empty, or
// why it could not be read to its end.
std::string findChanges(const std::string& path, const ProbeReport& report, const Rectangle& region,
                        const ChangeSink& changes);
// Those records as listed: a heading, then a line for each with its number,
// offset and time; in JSON, an object for each with the keys index, offset
// and time_ms.
std::string changesHeading();
std::string changeLine(const RecordPlace& change);
std::string changeJson(const RecordPlace& change);

}  // namespace telmora
