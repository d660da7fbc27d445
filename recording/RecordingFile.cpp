#include "recording/RecordingFile.h"

#include "recording/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace telmora {

namespace {

RecordingError cannotOpen(const std::string& path, const std::string& reason)
{
    return RecordingError(ErrorKind::CannotOpen, Operation::Open,
                          "Cannot open \"" + path + "\": " + reason + ".");
}

// A read that fails for another reason than the end of the file says nothing
// about the data, so it must not pass for a short read.
RecordingError cannotRead(const std::string& path, int err)
{
    return RecordingError(ErrorKind::CannotOpen, Operation::Read,
                          "Cannot read \"" + path + "\": " + std::strerror(err) + ".");
}

// Reads of this size at most are made at once, so that a record that claims
// far more pixels than the file holds grows the buffer only as the bytes
// actually arrive.
constexpr std::size_t readChunk = std::size_t{1} << 22;

}  // namespace

void RecordingFile::open(const std::string& path)
{
    if (file_)
        throw RecordingError(ErrorKind::FileAlreadyOpen, Operation::Open,
                             "A recording is already open; it must play to its end "
                             "before another can be opened.");
    if (path.empty())
        throw cannotOpen(path, "no path was given");

    std::string reason;
    std::FILE* file = openRegularFile(path, reason);
    if (!file)
        throw cannotOpen(path, reason);
    file_ = file;
    path_ = path;
    position_ = 0;
    size_ = 0;
    identity_ = {};
    if (!describeOpenFile(file, size_, identity_)) {
        size_ = 0;
        identity_ = {};
    }
}

void RecordingFile::requireOpen() const
{
    if (!file_)
        throw RecordingError(ErrorKind::NoRecordingOpen, Operation::Read,
                             "No recording is open; open one first.");
}

void RecordingFile::readField(std::size_t n, Bytes& out)
{
    requireOpen();
    out.clear();
    while (out.size() < n) {
        // Memory the buffer already holds is read into at once; beyond it the
        // buffer grows a chunk at a time, as the bytes actually arrive.
        std::size_t had = out.size();
        std::size_t want = std::min(n - had, std::max(out.capacity() - had, readChunk));
        // The new bytes are not initialised; the second resize keeps only
        // those the read filled.
        out.resize(had + want);
        std::size_t got = std::fread(out.data() + had, 1, want, file_);
        int err = errno;
        out.resize(had + got);
        if (got < want) {
            if (std::ferror(file_)) {
                position_ += out.size();
                throw cannotRead(path_, err);
            }
            break;
        }
    }
    position_ += out.size();
}

Bytes RecordingFile::readField(std::size_t n)
{
    Bytes out;
    readField(n, out);
    return out;
}

void RecordingFile::seek(std::uint64_t offset)
{
    requireOpen();
    constexpr std::uint64_t readThrough = std::uint64_t{1} << 15;
    if (offset >= position_ && offset - position_ <= readThrough) {
        char scratch[4096];
        while (position_ < offset) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(offset - position_, sizeof scratch));
            std::size_t got = std::fread(scratch, 1, want, file_);
            position_ += got;
            if (got < want) {
                if (std::ferror(file_))
                    throw cannotRead(path_, errno);
                break;
            }
        }
        if (position_ == offset)
            return;
    }
    std::clearerr(file_);
    if (!seekFile(file_, offset))
        throw cannotRead(path_, errno);
    position_ = offset;
}

bool RecordingFile::atEnd()
{
    requireOpen();
    int c = std::getc(file_);
    if (c == EOF) {
        if (std::ferror(file_))
            throw cannotRead(path_, errno);
        return true;
    }
    std::ungetc(c, file_);
    return false;
}

bool RecordingFile::holdsByteAt(std::uint64_t offset)
{
    requireOpen();
    std::uint64_t size = 0;
    return !currentSize(file_, size) || offset < size;
}

void RecordingFile::close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    path_.clear();
    position_ = 0;
}

int Dec16(std::uint8_t b0, std::uint8_t b1)
{
    if (b1 >= 128)
        throw RecordingError(ErrorKind::Overflow, Operation::Decode,
                             "Overflow: a 16-bit field holds " +
                                 std::to_string(b1 * 256 + b0) +
                                 "; the largest allowed is 32767.");
    return b1 * 256 + b0;
}

}  // namespace telmora
