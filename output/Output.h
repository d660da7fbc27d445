#pragma once

// Where a command's output goes. Standard output is a stream, written as it
// goes. A file is written as a new file of its own in the target's folder,
// unnamed where the system allows it, and takes the target's name only when
// commit() says it is complete, so a failed or interrupted command (a full
// disk, a write error, SIGINT, SIGTERM or SIGHUP, and where the file is
// unnamed even SIGKILL) leaves no file behind and an existing file of that
// name as it was. Interrupted, the program says so in one line, under its
// own name.
//
// Every encoder writes through this class: with write() as it goes, or, for
// a library that writes to fd() on its own, telling wrote() how far it has
// got; then commit() or discard(). The bytes are counted, and a limit set
// with limit() holds for both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "recording/Platform.h"

namespace telmora {

// The target that names standard output, for every command.
inline constexpr char standardOutputName[] = "-";
inline bool namesStandardOutput(const std::string& target) { return target == standardOutputName; }

// What a target path names, following symbolic links. `real` is the path
// the finished file must take so that a link keeps leading to it.
struct TargetFile {
    enum class Kind { Missing, RegularFile, Folder, Other };
    Kind kind = Kind::Missing;
    FileIdentity identity;
    std::string real;
};

// What a target names, looked at once, when it is made: what chooses a
// format by it and what opens it see the same thing. A name converts to
// one, so that a target can be given as text; made empty, it names nothing.
class Destination {
public:
    Destination() = default;
    // Exactly the bytes given name the file (UTF-8 on Windows);
    // standardOutputName is standard output.
    Destination(std::string target);
    Destination(const char* target) : Destination(std::string(target)) {}

    const std::string& target() const { return target_; }
    bool standardOutput() const { return standardOutput_; }
    // Standard output on a terminal.
    bool terminal() const { return terminal_; }
    // Standard output, or a device or a pipe by name: written as it goes,
    // never replaced.
    bool stream() const { return standardOutput_ || found_.kind == TargetFile::Kind::Other; }

private:
    friend class Output;
    std::string target_;
    bool standardOutput_ = false;
    bool terminal_ = false;
    // Standard output that is a regular file, which `found_` names.
    bool regularOutput_ = false;
    TargetFile found_;
    // Why the name could not be looked at; empty when it was.
    std::string problem_;
};

class Output {
public:
    // `program` names the command in the line a signal leaves.
    explicit Output(std::string program) : program_(std::move(program)) {}
    ~Output() { discard(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Opens `target` for writing. Refuses a target that is the recording
    // `input` read from `inputPath`, whatever names, links or redirections
    // lead there. False with message() set when nothing can be written.
    bool open(const Destination& target, const std::string& inputPath, const FileIdentity& input);

    // The descriptor to write to: for a file, a new one open to read and
    // write; for standard output, a device or a pipe, the stream itself.
    int fd() const { return fd_; }
    // "standard output" or the target in quotes, for messages.
    const std::string& name() const { return name_; }

    // Writes every byte; false with message() set when the system refuses,
    // when the bytes would take the output past its limit, or after an
    // earlier failure.
    bool write(const void* data, std::size_t size) { return write(data, size, nullptr, 0); }
    // Both pieces in one go where the system allows it.
    bool write(const void* head, std::size_t headSize, const void* body, std::size_t bodySize);

    // The most bytes the output may take (--max-bytes); none until set.
    void limit(std::uint64_t bytes) { limit_ = bytes; }
    // Whether `more` bytes still fit under the limit; false with message()
    // set when they do not, so that a writer can refuse a long run of bytes
    // before it writes any of them.
    bool allows(std::uint64_t more);
    // For a library that writes on its own: the bytes it has written so far.
    // False with message() set once they are past the limit.
    bool wrote(std::uint64_t total);
    std::uint64_t written() const { return written_; }

    // Makes the written file the target; false with message() set, and
    // nothing left behind, when that fails.
    bool commit();
    // Removes what was written to a file; the target stays as it was.
    // Nothing happens after commit().
    void discard();

    // Records a failure found by a library that wrote on its own: `error` is
    // an errno value, or 0 with the library's own words in `reason`. The
    // first failure is the one told; later ones change nothing.
    void fail(int error, const std::string& reason = {});
    // Whether a write failed or was refused for the limit, as against a
    // library that would not start (an encoder refusing the picture size).
    bool writeFailed() const { return writeFailed_; }

    // Why the output failed: "cannot write "OUT": No space left on device.",
    // or empty when the reader of standard output went away, which is no
    // failure worth a word.
    const std::string& message() const { return message_; }

private:
    std::string program_;
    int fd_ = -1;
    bool closeOnEnd_ = false;  // the descriptor is ours
    bool committed_ = false;
    bool replacing_ = false;  // the descriptor is a new file, to take the target's place
    bool failed_ = false;  // nothing more is written
    bool writeFailed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t limit_ = UINT64_MAX;
    std::string target_;
    std::string temporary_;  // the new file's name, where it has one
    std::string name_;
    std::string message_;
    int guard_ = -1;  // the output's slot in the signal guard
};

// Whether descriptor `fd` is a terminal.
bool isTerminal(int fd);

// Writes both pieces whole, retrying interrupted and partial writes; returns
// 0 or the errno of the write that failed.
int writeAll(int fd, const void* head, std::size_t headSize, const void* body,
             std::size_t bodySize);

}  // namespace telmora
