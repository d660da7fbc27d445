#pragma once

// What the standard library cannot do: opening a path only when it names a
// regular file, without blocking on what it names instead.

#include <cstdint>
#include <cstdio>
#include <string>

namespace telmora {

// Opens the file at `path` (UTF-8) read-only, as a binary stream at position
// 0. Returns nullptr when the path names no regular file or cannot be
// opened, with `reason` set to a short text for the user: "it is a folder,
// not a file", "it is not a regular file", or the system's reason. Never
// blocks on a FIFO or a device.
std::FILE* openRegularFile(const std::string& path, std::string& reason);

// The size of the open file as it is now, which is not what a buffered
// stream still holds of it. False when the system cannot tell.
bool currentSize(std::FILE* file, std::uint64_t& size);

}  // namespace telmora
