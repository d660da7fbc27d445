#pragma once

// What the command-line programs share: one rule for their exit statuses,
// and one way of reading arguments and of telling the user what went wrong.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace telmora::cli {

// The exit status of every command-line program.
enum ExitStatus : int {
    Done = 0,         // everything asked for was done
    Stopped = 1,      // stopped by a problem of the recording or of the output
                      // after doing part of it: what was written is whole
    NothingDone = 2,  // nothing done: no recording, or a request that cannot be met
};

struct Option {
    const char* name;  // "--fps"
    const char* shortName = nullptr;  // "-o"
    bool takesValue = false;
};

struct Arguments {
    std::map<std::string, std::string> values;  // by long or only name; "" for a flag
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
    std::string error;  // why the arguments cannot be used

    bool has(const std::string& name) const { return values.count(name) != 0; }
};

// Options come in any order around the files, each at most once; "--" ends
// them, so that a file may be named "-x"; a lone "-" is a file. On Windows
// the arguments are taken as the system holds them, in UTF-16, and given as
// UTF-8, so that any file name reaches the program whole.
Arguments parse(int argc, char** argv, const std::vector<Option>& options);

// `text` as a whole number from min to max; false with `error` set to
// "--fps 0: must be a whole number from 1 to 1000" otherwise.
// `maxText`, when given, words the largest value for the user.
bool wholeNumber(const std::string& option, const std::string& text, std::uint64_t min,
                 std::uint64_t max, std::uint64_t& value, std::string& error,
                 const char* maxText = nullptr);

// Writes `text` to standard output; a failed write is told in one line on
// standard error. Returns Done, or NothingDone when the text did not get out.
int print(const char* program, const std::string& text);

// "PROGRAM: MESSAGE" on standard error; returns `status`.
int fail(const char* program, const std::string& message, int status);

// "PROGRAM VERSION" on standard output.
int printVersion(const char* program);

// Answers what every program answers alike: --help with `usage`, a wrong
// argument with its error, --version. Returns the exit status when one of
// them was asked for or went wrong, or -1 when the program goes on.
int answerCommon(const char* program, const Arguments& args, const std::string& usage);

}  // namespace telmora::cli
