#pragma once

// The system calls behind Output, one file per platform: OutputPosix.cpp and
// OutputWindows.cpp. Reasons come back in the system's words, without a
// closing full stop.

#include <string>

#include "recording/Platform.h"

namespace telmora::output {

enum class Kind { Missing, RegularFile, Folder, Other };

// What a target path names, following symbolic links. `real` is the path
// the finished file must take so that a link keeps leading to it.
struct Target {
    Kind kind = Kind::Missing;
    FileIdentity identity;
    std::string real;
};

bool inspect(const std::string& path, Target& target, std::string& reason);

// Whether descriptor `fd` is a regular file, and which.
bool describeDescriptor(int fd, bool& regular, FileIdentity& identity);

// Standard output, set up for binary writes.
int standardOutput();

// A new, empty file in the folder of `besides`, with a name of its own;
// -1 on failure.
int createTemporary(const std::string& besides, std::string& temporary, std::string& reason);

// A device or pipe that exists, opened to write; -1 on failure.
int openExisting(const std::string& path, std::string& reason);

// Writes what is buffered through to the file and closes it.
bool finish(int fd, std::string& reason);
void closeQuietly(int fd);

// Puts `temporary` in the place of `target`, replacing what is there.
bool replace(const std::string& temporary, const std::string& target, std::string& reason);
void removeFile(const std::string& path);

// Removes `temporary` if the process is ended by an interrupt or a
// termination request before unguard(); returns a slot, or -1 when every
// slot is taken.
int guard(const std::string& temporary);
void unguard(int slot);

std::string reasonOf(int error);
// A reader of the pipe that went away.
bool readerGone(int error);

}  // namespace telmora::output
