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

// Two open files are the same file when their identities agree, whatever
// names, links or descriptors lead to them.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// When a file's contents and its entry last changed, in the system's own
// units: a file written over in place keeps its size and identity, not
// these. The change time cannot be set back by hand.
struct FileTimes {
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileTimes&) const = default;
};

// The size and identity of the file an open stream reads, and its times
// when `times` is given; false when the system cannot tell.
bool describeOpenFile(std::FILE* file, std::uint64_t& size, FileIdentity& identity,
                      FileTimes* times = nullptr);

// Moves the stream's position to `offset` from the start; past the end is
// allowed, and reads there find nothing. False when the system refuses.
bool seekFile(std::FILE* file, std::uint64_t offset);

// The size of the open file as it is now, which is not what a buffered
// stream still holds of it. False when the system cannot tell.
bool currentSize(std::FILE* file, std::uint64_t& size);

// Tells the system that the open file will be read front to back over most
// of its length, so that it reads ahead far; does nothing where the system
// takes no such advice.
void adviseFrontToBack(std::FILE* file);

// Reads up to n bytes at `offset` of the file the stream reads, from the
// file itself, past what the stream buffered; what the stream reads next is
// unspecified until it is moved. Returns the bytes read, fewer only at the
// end of the file, or -1 with errno set when the system refuses.
long long readAt(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t n);

// Tells the system that the stream reads small parts far apart, so that it
// reads no more of the file ahead than is asked for. Only a hint.
void adviseScatteredReads(std::FILE* file);
// Undoes either advice: the system reads ahead as it sees fit.
void adviseAsPlayed(std::FILE* file);

// Whether the n bytes at `offset` of the file can be read from the system's
// cache without waiting for the disk; false where the system cannot tell.
bool cachedAt(std::FILE* file, std::uint64_t offset, std::size_t n);

}  // namespace telmora
