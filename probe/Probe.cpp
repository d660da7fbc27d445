/*
 * Reads a recording from end to end without painting it, and turns what it finds into a report,
 * JSON or table text. probeRecording() runs a Prober, which reads the header, lets the caller's
 * check look at the report, and then goes through the records with a RecordWalker, reading the
 * pixels itself. Failures up to the header go into the report's failure, and what goes wrong among
 * the records into its problem. The change search is a separate pass: findChanges() opens the path
 * again and needs the identity and the records' start that the probe put in the report.
 */
#include "probe/Probe.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/CommandLine.h"
#include "recording/ChangeFinder.h"
#include "recording/Format.h"
#include "recording/RecordWalker.h"
#include "recording/RecordingFile.h"

namespace telmora {

namespace {

// Pixels are read in pieces of this size, so that probing holds far less
// than one record and the pieces stay in the processor's cache.
constexpr std::size_t pixelChunk = std::size_t{1} << 18;
std::string hexBytes(const Bytes& bytes)
{
    std::string text;
    char piece[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%s%02X", text.empty() ? "" : " ", b);
        text += piece;
    }
    return text;
}

// Text of the file shown in a message, decoded as names are, with its
// controls escaped so that a damaged file cannot garble the terminal.
std::string printable(std::string_view bytes) { return escapedControls(fileText(bytes)); }

class Prober {
public:
    Prober(const std::string& path, const std::function<void(std::uint64_t)>& progress,
           const RecordSink& records, const HeaderCheck& header)
        : path(path), progress(progress), records(records), header(header)
    {
    }

    // A file that fails to open, or whose header fails, comes back with failure set and never
    // reaches the line that sets recording. After that line the report stands as a recording,
    // however its records end.
    ProbeReport run()
    {
        try {
            file.open(path);
        } catch (const std::exception& error) {
            report.failure = error.what();
            return report;
        }
        report.fileBytes = file.size();
        report.identity = file.identity();
        report.times = file.times();
        try {
            if (!readHeader())
                return report;
        } catch (const std::exception& error) {
            report.failure = error.what();
            return report;
        }
        report.recording = true;
        // The check sees the header's fields and no records yet; when it refuses, the report goes
        // back with the records unread. It runs outside both try blocks, so what it throws reaches
        // the caller.
        if (header && !header(report))
            return report;
        try {
            readRecords();
        } catch (const RecordingError& error) {
            // A failed read becomes part of the report, which keeps what was counted before it; a
            // RecordingError of another operation goes on to the caller.
            if (error.operation() != Operation::Read)
                throw;
            problem(ProblemKind::ReadError, file.position(),
                    "reading stopped at byte " + std::to_string(file.position()) + ": " +
                        error.what() + " Check the disk, or copy the file again.");
        }
        return report;
    }

private:
    bool read(std::size_t n)
    {
        file.readField(n, buf);
        return buf.size() == n;
    }
    FormatReader reader() { return FormatReader(file, buf, true); }

    bool headerFails(const std::string& why)
    {
        report.failure = cli::quoted(path) + " is not a recording: " + why;
        return false;
    }

    bool headerCutShort()
    {
        return headerFails("its header is cut short; the file ends at byte " +
                           std::to_string(file.position()) + ".");
    }

    bool readHeader()
    {
        if (!reader().readMagic())
            return headerFails(file.position() == 0
                                   ? "the file is empty."
                                   : "it does not start with " + cli::quoted(std::string(magic)) + ".");
        Bytes name;
        if (reader().readScreenName(name) != PieceRead::Whole)
            return headerCutShort();
        report.name = screenNameText(name);
        try {
            if (reader().readScreenSize(report.width, report.height) != PieceRead::Whole)
                return headerCutShort();
        } catch (const FieldOverflow& overflow) {
            report.failure = cli::quoted(path) + " cannot be played: its " + overflow.field.name +
                             " at byte " + std::to_string(overflow.offset) + " holds " +
                             std::to_string(overflow.held) + "; 16-bit fields hold at most 32767.";
            return false;
        }
        report.recordsStart = file.position();
        return true;
    }

    void problem(ProblemKind kind, std::uint64_t offset, const std::string& message,
                 bool rectangleRead = false)
    {
        // The first problem stays and later ones are dropped. The walk goes on after a refused
        // delay, so a cut further on can still be met, but the report then keeps naming the delay.
        if (report.problem)
            return;
        report.problem = Problem{kind, offset, current,
                                 "record " + std::to_string(current) + ": " + message,
                                 rectangleRead};
    }

    // The record ends at `end`, before `needed` bytes from its start;
    // `exact` when the record's whole size is known.
    void cutShort(std::uint64_t end, std::uint64_t needed, bool exact)
    {
        // Unsigned, so needed must not be less than the bytes there are. A record that starts at
        // 1000, needs 500 bytes and ends at 1200 lacks 500 - 200 = 300. Without exact, needed
        // covers no pixels, so the number is a lower bound.
        std::uint64_t missing = needed - (end - start);
        std::string message =
            current == 1 && end == start
                ? "the file ends right after its header, at byte " + std::to_string(end) +
                      ", and holds no frame record; the recording was stopped before its "
                      "first frame, or the file was cut."
                : "the record starting at byte " + std::to_string(start) +
                      " is cut short: the file ends at byte " + std::to_string(end) + ", " +
                      (exact ? "" : "at least ") + std::to_string(missing) +
                      " bytes before the record's end. The file was cut, or not copied "
                      "to its end; " +
                      (current != 1 ? std::string("everything before this record plays.")
                       : exact      ? std::string("the player paints what there is of it.")
                                    : std::string("its rectangle is not whole, so nothing of it "
                                                  "can be painted."));
        problem(ProblemKind::Truncated, end, message, exact);
    }

    void overflow(const FieldOverflow& overflow)
    {
        problem(ProblemKind::Overflow, overflow.offset,
                std::string("its ") + overflow.field.name + " at byte " +
                    std::to_string(overflow.offset) + " holds " + std::to_string(overflow.held) +
                    "; 16-bit fields hold at most 32767, so the file is damaged there and "
                    "the player stops at this record.");
    }

    void badMarker()
    {
        // buf still holds the bytes the walker read in place of the marker, so nothing may be read
        // into it before this message is built.
        problem(ProblemKind::BadMarker, start,
                "the record at byte " + std::to_string(start) + " does not start with \"REC\" but with " +
                    hexBytes(buf) + " (\"" +
                    printable(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size())) +
                    "\"). The file is damaged or has foreign bytes there; the player "
                    "stops with \"BAD FRAMEBUFFER DATA!\" and everything before plays.");
    }

    // False when the file ends before them.
    bool readPixels(std::uint64_t pixels)
    {
        // The pixels are read to learn whether the file has them, and each piece overwrites the
        // last in buf. 600000 pixels come as 262144, 262144 and 75712 bytes; a record without
        // pixels succeeds without a read.
        for (std::uint64_t left = pixels; left > 0;) {
            std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, pixelChunk));
            if (!read(piece))
                return false;
            left -= piece;
            if (progress)
                progress(file.position());
        }
        return true;
    }

    void count(const Rectangle& rect, std::uint64_t pixels)
    {
        ++report.records;
        report.pixelBytes += pixels;
        std::uint64_t area = pixels;
        auto areaOf = [](const Rectangle& r) { return std::uint64_t(r.w) * std::uint64_t(r.h); };
        // Strict comparisons keep the earliest record among equal areas. The first record counted
        // fills both, as neither holds a rectangle yet.
        if (!report.smallest || area < areaOf(*report.smallest))
            report.smallest = rect;
        if (!report.largest || area > areaOf(*report.largest))
            report.largest = rect;
        // A record that reaches past an edge in part counts as much as one wholly outside: x 600
        // with width 100 ends at 700, beyond a 640 wide screen. One without pixels paints nothing
        // and is left out.
        if (pixels > 0 && (rect.x + rect.w > report.width || rect.y + rect.h > report.height))
            ++report.outsideScreen;
    }

    void delayProblem(const std::string& delay)
    {
        std::uint64_t delayAt = start + recordMarker.size() + delayLengthBytes;
        problem(ProblemKind::Delay, delayAt,
                "its delay \"" + printable(delay) + "\" at byte " + std::to_string(delayAt) +
                    " is longer than the player's timer can wait (at most about "
                    "2147483 s); timed playback stops before this record, stepping "
                    "goes on.");
    }

    // The records as the walker finds them, then what ended the walk. A
    // delay the clock cannot time ends timed playback but not stepping, so
    // the count goes on past it, untimed.
    void readRecords()
    {
        // Record 1 starts right after the header, at 0 ms. The walker works on the same file and
        // buf as this class, so each moves the position and the bytes the other sees.
        RecordWalker walker(file, buf, {1, report.recordsStart, 0});
        bool delayRefused = false;
        for (;;) {
            if (walker.next()) {
                if (!takeRecord(walker.current(), delayRefused))
                    return;
                delayRefused = false;
            } else if (walker.ended() == WalkEnd::BadDelay) {
                walker.goOnUntimed();
                // The walker stopped before handing this record out; the following next() gives
                // the same record, and the flag makes takeRecord() report its delay. The flag
                // falls again once that record is taken, so later ones are not blamed.
                delayRefused = true;
            } else {
                describeEnd(walker);
                return;
            }
        }
    }

    // Reads a playable record's pixels, counts it and hands it on; false
    // when the reading stops there.
    bool takeRecord(const WalkedRecord& r, bool delayRefused)
    {
        current = r.place.record;
        start = r.place.offset;
        const Rectangle& rect = r.header.rect;
        file.seek(r.pixelsAt);
        if (!readPixels(r.pixels())) {
            // The header is whole by now, so the size is exact: the fixed part, the delay's text
            // and the pixels. A record cut here is neither counted nor handed on.
            cutShort(file.position(), recordOverhead + r.header.delayLength + r.pixels(), true);
            return false;
        }
        count(rect, r.pixels());
        // Open paints the first record at once; every later one waits for
        // the timer, with the interval its delay sets.
        std::optional<std::int64_t> at;
        // A refused delay sets the report's problem, and from then on at stays empty: time is
        // unknown once one delay is missing from the sum. With record 3 of 5 refused, all five are
        // counted, records 3 to 5 have no time, and durationMs stays that of record 2.
        if (delayRefused)
            delayProblem(r.header.delayText);
        else if (!report.problem)
            at = r.place.ms;
        if (at)
            report.durationMs = *at;
        if (records && !records(RecordEntry{current, start, at, rect, r.header.delayText}))
            return false;
        if (progress)
            progress(file.position());
        return true;
    }

    void describeEnd(const RecordWalker& walker)
    {
        const WalkedRecord& r = walker.endedAt();
        current = r.place.record;
        start = r.place.offset;
        // Size of the record up to its pixels. In a cut, pixelsAt is how far the file went: with
        // start 1000 and needed 30, 1000 means no byte of the record, 1030 a whole header, and
        // 1012 a header that lacks 18 bytes.
        const std::uint64_t needed = recordOverhead + r.header.delayLength;
        switch (walker.ended()) {
        case WalkEnd::Cut:
            // Open always paints one record: a recording needs at least one.
            if (r.pixelsAt == start) {
                // Past record 1, a file that ends on a record boundary has simply ended, and no
                // problem is noted.
                if (current == 1)
                    cutShort(start, recordOverhead, false);
            } else if (r.pixelsAt == start + needed) {
                // The header is whole: the file ends in the pixels.
                file.seek(r.pixelsAt);
                // The result is not needed: the position after the read tells how far the pixels
                // go.
                readPixels(r.pixels());
                cutShort(file.position(), needed + r.pixels(), true);
            } else {
                cutShort(r.pixelsAt, needed, false);
            }
            break;
        case WalkEnd::BadMarker:
            badMarker();
            break;
        case WalkEnd::BadField:
            overflow(*walker.overflow());
            break;
        case WalkEnd::BadDelay:
        case WalkEnd::None:
            break;
        }
    }

    const std::string& path;
    const std::function<void(std::uint64_t)>& progress;
    const RecordSink& records;
    const HeaderCheck& header;
    RecordingFile file;
    Bytes buf;
    ProbeReport report;
    // Number and offset of the record being looked at. They are set before its own problems are
    // described, as problem() puts the number in front and cutShort() measures from the offset.
    std::uint64_t current = 0;
    std::uint64_t start = 0;
};

// The second and third bytes of U+202A to U+202E and U+2066 to U+2069.
bool bidiControl(char second, char third)
{
    auto b = static_cast<unsigned char>(second), c = static_cast<unsigned char>(third);
    return (b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

// Gives the text with its quotes. Bytes without a special case are copied, so other UTF-8 stays as
// it is and must be valid already; escapes are made for characters that could break the string or
// act on a terminal.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else if (u == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // A C1 control, which terminals act on as they do on ESC.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          static_cast<unsigned char>(text[++i]));
            out += escaped;
        } else if (u == 0xE2 && i + 2 < text.size() && bidiControl(text[i + 1], text[i + 2])) {
            // An embedding, override or isolate, which reorders what follows.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          0x2000u + ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) +
                              (static_cast<unsigned char>(text[i + 2]) & 0x3Fu));
            out += escaped;
            i += 2;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string rectangleText(const std::optional<Rectangle>& r)
{
    if (!r)
        return "-";
    return std::to_string(r->w) + " x " + std::to_string(r->h) + " at " + std::to_string(r->x) +
           ", " + std::to_string(r->y);
}

std::string secondsText(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

const char* problemKindName(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::BadMarker:
        return "bad_marker";
    case ProblemKind::Truncated:
        return "truncated";
    case ProblemKind::Overflow:
        return "overflow";
    case ProblemKind::Delay:
        return "delay";
    case ProblemKind::ReadError:
        return "read_error";
    }
    // Reached by a value that matches no enumerator. As the switch has no default, a compiler can
    // warn when a new kind is left out.
    return "read_error";
}

ProbeReport probeRecording(const std::string& path,
                           const std::function<void(std::uint64_t)>& progress,
                           const RecordSink& records, const HeaderCheck& header)
{
    return Prober(path, progress, records, header).run();
}

std::string reportJson(const ProbeReport& r)
{
    std::string json = "{";
    json += reportJsonMembers(r);
    json += "}\n";
    return json;
}

// Leaves out the braces, so that a caller can set these members beside others in one object.
std::string reportJsonMembers(const ProbeReport& r)
{
    std::string problem = "null";
    if (r.problem)
        problem = "{\"offset\":" + std::to_string(r.problem->offset) +
                  ",\"record\":" + std::to_string(r.problem->record) + ",\"kind\":\"" +
                  problemKindName(r.problem->kind) +
                  "\",\"message\":" + jsonString(r.problem->message) + "}";
    return "\"name\":" + jsonString(r.name) + ",\"width\":" + std::to_string(r.width) +
           ",\"height\":" + std::to_string(r.height) +
           ",\"file_bytes\":" + std::to_string(r.fileBytes) +
           ",\"records\":" + std::to_string(r.records) +
           ",\"pixel_bytes\":" + std::to_string(r.pixelBytes) +
           ",\"outside_screen\":" + std::to_string(r.outsideScreen) +
           ",\"duration_ms\":" + std::to_string(r.durationMs) +
           ",\"clean\":" + (r.clean() ? "true" : "false") + ",\"problem\":" + problem;
}

std::string reportTable(const std::string& path, const ProbeReport& r)
{
    std::string out;
    // No byte of a value, the path given or a text of the file, reaches the
    // terminal as a control.
    auto row = [&](const char* label, const std::string& value) {
        char head[32];
        std::snprintf(head, sizeof head, "%-16s", label);
        out += head + cli::escapedForTerminal(value) + "\n";
    };
    row("file", path);
    row("screen name", r.name);
    row("screen", std::to_string(r.width) + " x " + std::to_string(r.height));
    row("file size", std::to_string(r.fileBytes) + " bytes");
    row("frame records", std::to_string(r.records));
    row("pixel bytes", std::to_string(r.pixelBytes));
    row("smallest", rectangleText(r.smallest));
    row("largest", rectangleText(r.largest));
    row("outside screen", std::to_string(r.outsideScreen) + " records");
    row("timed playback", secondsText(r.durationMs) + " s after Open (" +
                              std::to_string(r.durationMs) + " ms)");
    if (r.problem) {
        row("end", "not clean");
        row("problem", std::string(problemKindName(r.problem->kind)) + " at byte " +
                           std::to_string(r.problem->offset) + ", record " +
                           std::to_string(r.problem->record));
        // The empty label leaves 16 blanks, which sets the message under the values.
        row("", r.problem->message);
    } else {
        row("end", "clean: plays to its end");
    }
    return out;
}

std::string recordsHeading()
{
    char line[128];
    // The widths 8, 12, 12 and 24 are those of recordLine(), and have to change together with
    // them.
    std::snprintf(line, sizeof line, "%8s  %12s  %12s  %-24s  %s\n", "record", "offset", "time (s)",
                  "rectangle", "delay");
    return line;
}

std::string recordLine(const RecordEntry& record)
{
    // Takes the columns of bounded length. The delay's text comes from the file at a length of its
    // own, so it is appended after and cannot be cut by this buffer.
    char line[128];
    std::snprintf(line, sizeof line, "%8llu  %12llu  %12s  %-24s  ",
                  static_cast<unsigned long long>(record.index),
                  static_cast<unsigned long long>(record.offset),
                  record.timeMs ? secondsText(*record.timeMs).c_str() : "-",
                  rectangleText(record.rect).c_str());
    std::string text = line;
    text += '"';
    text += cli::escapedForTerminal(fileText(record.delayText));
    text += "\"\n";
    return text;
}

std::string recordJson(const RecordEntry& record)
{
    const Rectangle& r = record.rect;
    return "{\"index\":" + std::to_string(record.index) +
           ",\"offset\":" + std::to_string(record.offset) +
           ",\"time_ms\":" + (record.timeMs ? std::to_string(*record.timeMs) : "null") +
           ",\"x\":" + std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) +
           ",\"width\":" + std::to_string(r.w) + ",\"height\":" + std::to_string(r.h) +
           ",\"delay\":" + jsonString(fileText(record.delayText)) + "}";
}

}  // namespace telmora

namespace telmora {

std::optional<Rectangle> regionFromText(std::string_view text)
{
    int values[4];
    for (int i = 0; i < 4; ++i) {
        // Takes 10,20,64,48 as x, y, width and height. The first three numbers need a comma after
        // them, so 10,20,64 fails at the third; the fourth takes all that is left, a further comma
        // included.
        const std::size_t comma = i < 3 ? text.find(',') : text.size();
        if (comma == std::string_view::npos)
            return std::nullopt;
        std::optional<std::uint64_t> v = cli::wholeNumber(text.substr(0, comma));
        if (!v || *v > 32767)
            return std::nullopt;
        values[i] = static_cast<int>(*v);
        // The fourth number has no comma, so comma + 1 is one past the end, and remove_prefix()
        // may not go beyond the size.
        text.remove_prefix(std::min(text.size(), comma + 1));
    }
    if (values[2] == 0 || values[3] == 0)
        return std::nullopt;
    return Rectangle{values[0], values[1], values[2], values[3]};
}

// An empty result means that the region fits. The screen's size must be in the report, which it is
// from the header check on.
std::string regionOutside(const std::string& given, const Rectangle& r, const ProbeReport& report)
{
    if (ChangeFinder::fits(r, report.width, report.height))
        return "";
    return "--changes " + given + " reaches outside the recorded screen of " + std::to_string(report.width) +
           " x " + std::to_string(report.height) + ": X + W may be at most " + std::to_string(report.width) +
           " and Y + H at most " + std::to_string(report.height) + ".";
}

// Returns an empty text both when the search reaches its end and when the caller's sink stops it;
// an exception becomes its message, and changes already handed out stay handed out.
std::string findChanges(const std::string& path, const ProbeReport& report, const Rectangle& region,
                        const ChangeSink& changes)
{
    RecordingFile file;
    try {
        file.open(path);
        // The path may lead to a different file by now, for which the report's recordsStart would
        // point at the wrong bytes.
        if (file.identity() != report.identity)
            return cli::quoted(path) + " names another file now.";
        ChangeFinder finder(file, report.recordsStart, region);
        while (std::optional<RecordPlace> change = finder.next())
            if (!changes(*change))
                break;
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

std::string changesHeading()
{
    char line[64];
    std::snprintf(line, sizeof line, "%8s  %12s  %12s\n", "record", "offset", "time (s)");
    return line;
}

std::string changeLine(const RecordPlace& change)
{
    char line[64];
    std::snprintf(line, sizeof line, "%8llu  %12llu  %12s\n", static_cast<unsigned long long>(change.record),
                  static_cast<unsigned long long>(change.offset), secondsText(change.ms).c_str());
    return line;
}

std::string changeJson(const RecordPlace& change)
{
    // The member names match those of recordJson(), but time_ms is a number in each case, never
    // null.
    return "{\"index\":" + std::to_string(change.record) + ",\"offset\":" + std::to_string(change.offset) +
           ",\"time_ms\":" + std::to_string(change.ms) + "}";
}

}  // namespace telmora
