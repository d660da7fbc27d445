#pragma once

// What the command-line programs share: one rule for their exit statuses,
// one table of options per program read by one parser, the numbers and
// times their options take, and one way of telling the user what went wrong.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmora::cli {

// The exit status of every command-line program.
enum ExitStatus : int {
    Done = 0,         // everything asked for was done
    Stopped = 1,      // stopped by a problem of the recording or of the output
                      // after doing part of it: what was written is whole
    NothingDone = 2,  // nothing done: no recording, or a request that cannot be met
};

// What an option takes after its name. Numbers are plain decimal: digits,
// with a point and a fraction for decimals; no sign, blank, exponent or
// other base.
enum class Kind {
    Flag,     // nothing
    Text,     // any text, or what `accepts` takes
    Whole,    // a whole number from `min` to `max`
    Decimal,  // a number from `low` to `high`
    Seconds,  // a number of seconds, held in ms from `min` to `max`
    Time,     // seconds, or [H:]M:SS[.fff]; held in ms from `min` to `max`
};

// The largest time a program's option takes, in ms: far beyond any
// recording's length, so that a larger one means a typo.
inline constexpr std::uint64_t longestMs = 1'000'000'000'000;

// One row of a program's table: what --help shows and what the parser
// checks come from it.
struct Option {
    // The first is the name that help and messages use.
    std::vector<std::string> names;
    Kind kind = Kind::Flag;
    // What help calls the value: "N".
    std::string value = {};
    // Help's text, lines after the first indented under it; an option without
    // one works but is not listed.
    std::string help = {};
    std::uint64_t min = 0, max = UINT64_MAX;
    double low = 0, high = 0;
    // The largest value in the user's words, when a number would not say it.
    std::string maxText = {};
    // For Text: which values it takes, and how the rule is worded.
    std::function<bool(const std::string&)> accepts = {};
    std::string rule = {};
    // NAME=VALUE as well as NAME VALUE.
    bool joined = false;
    // The outputs, numbered by the program, on which the option has an effect.
    std::uint32_t outputs = ~std::uint32_t{0};
};

// An option as given: its text, and its number for Whole, Decimal, Seconds
// and Time (ms).
struct Value {
    std::string text;
    std::uint64_t number = 0;
    double decimal = 0;
};

// How many files a program takes.
enum class Files { One, AtMostOne };

struct Arguments {
    // By the option's first name.
    std::map<std::string, Value> values;
    // The options given, by first name, in the order given.
    std::vector<std::string> given;
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    std::string error;  // why the arguments cannot be used

    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string text(const std::string& name, const std::string& otherwise = "") const;
    std::uint64_t whole(const std::string& name, std::uint64_t otherwise) const;
    double decimal(const std::string& name, double otherwise) const;
    std::optional<std::int64_t> ms(const std::string& name) const;
};

// Options come in any order around the files, each at most once; "--" ends
// them, so that a file may be named "-x"; a lone "-" is a file. --help and
// --version win over any mistake. On Windows the arguments are taken as the
// system holds them, in UTF-16, and given as UTF-8, so that any file name
// reaches the program whole.
Arguments parse(int argc, char** argv, const std::vector<Option>& options,
                Files files = Files::One);
// The same for the arguments after the program's name.
Arguments parse(const std::vector<std::string>& args, const std::vector<Option>& options,
                Files files = Files::One);

// The numbers options take, or nothing for any other text.
std::optional<std::uint64_t> wholeNumber(std::string_view text);
std::optional<double> decimalNumber(std::string_view text);
// Seconds (7.5) or [H:]M:SS[.fff] (0:12, 1:02:03.5), in whole ms.
std::optional<std::int64_t> timeMs(std::string_view text);

// The listed options of the table and those every program has, one or more
// lines each, in columns.
std::string optionsHelp(const std::vector<Option>& options);

// A name as messages give it: in double quotes, not yet escaped.
std::string quoted(const std::string& text);

// Text for a terminal: every C0 and C1 control, DEL and byte that is not
// UTF-8 as \xHH, and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069) as \uHHHH, so that no name given or
// read can move, retitle, clear or reorder what the terminal shows.
std::string escapedForTerminal(std::string_view text);

// Writes `text` to standard output; a failed write is told in one line on
// standard error, unless the reader went away, which is no failure worth a
// word. Returns Done, or NothingDone when the text did not get out.
int print(const char* program, const std::string& text);

// "PROGRAM: MESSAGE" on standard error, the message escaped for a terminal;
// returns `status`.
int fail(const char* program, const std::string& message, int status);

// "PROGRAM VERSION" on standard output.
int printVersion(const char* program);

// Runs a command-line program: from now on a write to a pipe whose reader
// went away fails with EPIPE instead of ending the program by SIGPIPE, so
// that the program ends with its own status; the arguments are parsed by
// the table; what every program answers alike is answered, --help with
// `usage`, a wrong argument with its error, --version; and otherwise `body`
// does the program's work. Returns the exit status.
int run(const char* program, int argc, char** argv, const std::vector<Option>& options,
        const std::string& usage, const std::function<int(const Arguments&)>& body);

}  // namespace telmora::cli
