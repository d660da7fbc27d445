#pragma once

// The system calls behind Output, one file per platform: OutputPosix.cpp and
// OutputWindows.cpp. Reasons come back in the system's words, without a
// closing full stop.

#include <cstdint>
#include <string>

#include "output/Output.h"
#include "recording/Platform.h"

namespace telmora::output {

bool inspect(const std::string& path, TargetFile& target, std::string& reason);

// Whether descriptor `fd` is a regular file, and which.
bool describeDescriptor(int fd, bool& regular, FileIdentity& identity);

// Standard output, set up for binary writes.
int standardOutput();

// A new, empty file that is to take the place of `besides`, open to write
// (and on POSIX systems to read back what was written), with the mode that
// file has or any new file of the user gets.
// Unnamed where the system allows it, so that nothing is left behind however
// the process ends (`temporary` empty); else with a name of its own in the
// same folder, given in `temporary`. -1 on failure.
int createTemporary(const std::string& besides, std::string& temporary, std::string& reason);

// A device or pipe that exists, opened to write; -1 on failure.
int openExisting(const std::string& path, std::string& reason);

// Writes what is buffered through to the file and closes it.
bool finish(int fd, std::string& reason);
void closeQuietly(int fd);

// Writes the file that createTemporary() made through, closes it and puts
// it in the place of `target`, replacing what is there. Guard `slot` is given
// up in the same moment, so that a signal that comes then ends the process
// without a word, with the file in place. False on failure, with the guard
// kept, `fd` closed and the file still at `temporary`, if it has a name.
bool place(int fd, const std::string& temporary, const std::string& target, int slot,
           std::string& reason);
void removeFile(const std::string& path);

// Says `line` on standard error and removes `temporary` (when it is not
// empty) if the process is ended by an interrupt, a termination request or
// a hangup before unguard(), then ends as the signal would have. Returns a
// slot, or -1 when every slot is taken.
int guard(const std::string& temporary, const std::string& line);
void unguard(int slot);

std::string reasonOf(int error);
// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemory();
// A reader of the pipe that went away.
bool readerGone(int error);

}  // namespace telmora::output
