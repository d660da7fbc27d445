#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording/Platform.h"

namespace telmora {

// Leaves new elements uninitialised: a pixel block read from the file is
// overwritten at once, so filling it with zeros first would only cost time.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A growing Bytes holds garbage until it is written, so whoever resizes one
// must shrink it back to what was actually filled.
using Bytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

enum class ErrorKind { FileAlreadyOpen, CannotOpen, NoRecordingOpen, Overflow };

// What was being done when an error was raised: opening the file, reading it
// (atEnd included), or decoding what was read.
enum class Operation { Open, Read, Decode };

// Every failure of the reader and of the 16-bit rule; what() is a short
// description meant for the user, and the kind and the operation are for code
// that must tell failures apart.
class RecordingError : public std::runtime_error {
public:
    RecordingError(ErrorKind kind, Operation operation, const std::string& description)
        : std::runtime_error(description), kind_(kind), operation_(operation) {}
    ErrorKind kind() const { return kind_; }
    Operation operation() const { return operation_; }

private:
    ErrorKind kind_;
    Operation operation_;
};

// The one open-recording slot. Playback reads a recording front to back in
// pieces whose sizes the format gives; moving through it seeks to where a
// record starts, or over pixels it does not need. Nothing here writes.
class RecordingFile {
public:
    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile() { close(); }

    // How the file is mostly read: where playback goes, a record at a time,
    // or front to back over most of it with its pixels skipped, as the index
    // scan reads it. The system is told that it will be, so that a disk
    // streams instead of seeking from one small header to the next.
    enum class Reading { AsPlayed, FrontToBack };

    // Opens a regular file read-only at position 0. Throws FileAlreadyOpen
    // when the slot is in use, CannotOpen (with the path and the reason) when
    // the path names nothing readable as a file. Never blocks on a FIFO or a
    // device.
    void open(const std::string& path, Reading reading = Reading::AsPlayed);

    // Replaces `out` with the next n bytes and advances past them. Near the
    // end of the file `out` gets only the bytes that are left, so a large n
    // never allocates more than the file holds. Throws NoRecordingOpen, and
    // CannotOpen ("Cannot read "PATH": REASON.") when the system's read fails
    // for another reason than the end of the file (its operation is Read);
    // `out` then holds what was read before the failure.
    void readField(std::size_t n, Bytes& out);
    Bytes readField(std::size_t n);
    // As readField, but adds the bytes to what `out` already holds.
    void appendField(std::size_t n, Bytes& out);
    // As readField, into memory of the caller's that holds n bytes; returns
    // how many it read, fewer only at the end of the file. What lies beyond
    // them stays as it was.
    std::size_t readInto(std::uint8_t* out, std::size_t n);

    // Advances past the next n bytes without reading them, as far as the
    // file as it is now holds them: like a read, never beyond its end, so
    // that a file cut short is seen as such at once. Returns the bytes
    // passed. Throws NoRecordingOpen, and CannotOpen when the system refuses
    // to move on.
    std::uint64_t skip(std::uint64_t n);

    // Moves the read position to `offset`, which may lie past the end (reads
    // there find nothing). A short way forward is read through rather than
    // seeked, which keeps what the stream has buffered. Throws
    // NoRecordingOpen, and CannotOpen (operation Read) when the system
    // refuses.
    void seek(std::uint64_t offset);
    // For a reader of small parts far apart, as the find is: the system
    // then reads no more ahead than is asked for, which keeps what it
    // caches of a long recording to what was read. Only a hint.
    void readScattered();
    // Back to the advice of how the file was opened, after readScattered.
    void readAsOpened();
    // Whether the n bytes at `offset` are in the system's cache, so that
    // reading them waits for no disk; false where the system cannot tell.
    bool cached(std::uint64_t offset, std::size_t n);

    // True once no unread bytes remain. Throws NoRecordingOpen, and CannotOpen
    // as readField does when looking ahead fails.
    bool atEnd();

    // Whether the file as it is now still holds the byte at `offset`. What
    // was read ahead of a cut made while the file was open is no longer in
    // it. True when the system cannot tell. Throws NoRecordingOpen.
    bool holdsByteAt(std::uint64_t offset);

    // Closing a closed slot is allowed and does nothing.
    void close();

    bool isOpen() const { return file_ != nullptr; }
    // As it was opened; empty while closed.
    const std::string& path() const { return path_; }
    std::uint64_t position() const { return position_; }
    // Of the file as it was opened, from the open handle: 0 and a zero
    // identity when the system could not tell.
    std::uint64_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }
    const FileTimes& times() const { return times_; }

private:
    void requireOpen() const;
    void catchUp();

    std::FILE* file_ = nullptr;
    Reading reading_ = Reading::AsPlayed;
    // The stream's buffer when it reads front to back; freed after the
    // stream is closed.
    std::unique_ptr<char[]> window_;
    // readInto read past the stream, which is not yet at position_.
    bool streamBehind_ = false;
    std::string path_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
    FileTimes times_;
};

// The format's 16-bit field: b0 + 256 * b1, formed in signed 16-bit
// arithmetic, so a second byte of 128 or more throws Overflow.
int Dec16(std::uint8_t b0, std::uint8_t b1);

}  // namespace telmora
