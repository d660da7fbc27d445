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

// The window of a file read front to back. The system's read-ahead, which
// the advice turns up, is what makes a cold disk stream; the window itself
// is kept small, since a seek over a record's pixels drops it and the next
// header fills it anew: 1 MiB windows made a scan of cached or sparse files
// some 60 times slower, for no gain on a cold disk. One page, as the stream
// reads whole windows from a multiple of their size, so that a header the
// page warmers (recording/PageWarmers.h) brought in is all a read needs.
constexpr std::size_t frontToBackWindow = std::size_t{1} << 12;

// Skips of at most this many bytes are read through: cheaper than a seek,
// which drops what the stream has buffered.
constexpr std::uint64_t skipReadThrough = std::uint64_t{1} << 12;

}  // namespace

void RecordingFile::open(const std::string& path, Reading reading)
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
    if (reading == Reading::FrontToBack) {
        window_.reset(new char[frontToBackWindow]);
        std::setvbuf(file, window_.get(), _IOFBF, frontToBackWindow);
        adviseFrontToBack(file);
    }
    file_ = file;
    reading_ = reading;
    path_ = path;
    position_ = 0;
    streamBehind_ = false;
    size_ = 0;
    identity_ = {};
    times_ = {};
    if (!describeOpenFile(file, size_, identity_, &times_)) {
        size_ = 0;
        identity_ = {};
        times_ = {};
    }
}

void RecordingFile::requireOpen() const
{
    if (!file_)
        throw RecordingError(ErrorKind::NoRecordingOpen, Operation::Read,
                             "No recording is open; open one first.");
}

// What readInto read past the stream, the stream is moved on over before it
// reads again.
void RecordingFile::catchUp()
{
    if (!streamBehind_)
        return;
    std::clearerr(file_);
    if (!seekFile(file_, position_))
        throw cannotRead(path_, errno);
    streamBehind_ = false;
}

void RecordingFile::readField(std::size_t n, Bytes& out)
{
    requireOpen();
    out.clear();
    appendField(n, out);
}

void RecordingFile::appendField(std::size_t n, Bytes& out)
{
    requireOpen();
    catchUp();
    const std::size_t start = out.size();
    const std::size_t end = start + n;
    while (out.size() < end) {
        // Memory the buffer already holds is read into at once; beyond it the
        // buffer grows a chunk at a time, as the bytes actually arrive.
        std::size_t had = out.size();
        std::size_t want = std::min(end - had, std::max(out.capacity() - had, readChunk));
        // The new bytes are not initialised; the second resize keeps only
        // those the read filled.
        out.resize(had + want);
        std::size_t got = std::fread(out.data() + had, 1, want, file_);
        int err = errno;
        out.resize(had + got);
        if (got < want) {
            if (std::ferror(file_)) {
                position_ += out.size() - start;
                throw cannotRead(path_, err);
            }
            break;
        }
    }
    position_ += out.size() - start;
}

std::size_t RecordingFile::readInto(std::uint8_t* out, std::size_t n)
{
    requireOpen();
    // From the file itself: through the stream, the end of each piece would
    // cost a read of its own. The stream catches up, dropping what it had
    // read ahead, only when it is read again.
    const long long got = readAt(file_, position_, out, n);
    if (got < 0)
        throw cannotRead(path_, errno);
    position_ += static_cast<std::uint64_t>(got);
    streamBehind_ = true;
    return static_cast<std::size_t>(got);
}

std::uint64_t RecordingFile::skip(std::uint64_t n)
{
    requireOpen();
    catchUp();
    if (n == 0)
        return 0;
    std::uint64_t size = 0;
    const bool sized = currentSize(file_, size);
    const std::uint64_t passed = !sized ? n : position_ < size ? std::min(n, size - position_) : 0;
    if (!sized || (passed == n && n <= skipReadThrough)) {
        // A short way, or one whose end the system cannot tell, is read
        // through, which also keeps what the stream has buffered.
        char scratch[4096];
        std::uint64_t went = 0;
        while (went < n) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - went, sizeof scratch));
            const std::size_t got = std::fread(scratch, 1, want, file_);
            went += got;
            position_ += got;
            if (got < want) {
                if (std::ferror(file_))
                    throw cannotRead(path_, errno);
                break;
            }
        }
        return went;
    }
    // Moved even where the file ends before: what the stream read ahead of a
    // cut is gone from the file, and must not be read as if it were not.
    std::clearerr(file_);
    if (!seekFile(file_, position_ + passed))
        throw cannotRead(path_, errno);
    position_ += passed;
    return passed;
}

Bytes RecordingFile::readField(std::size_t n)
{
    Bytes out;
    readField(n, out);
    return out;
}

void RecordingFile::readScattered()
{
    requireOpen();
    adviseScatteredReads(file_);
}

void RecordingFile::readAsOpened()
{
    requireOpen();
    if (reading_ == Reading::FrontToBack)
        adviseFrontToBack(file_);
    else
        adviseAsPlayed(file_);
}

bool RecordingFile::cached(std::uint64_t offset, std::size_t n)
{
    requireOpen();
    return cachedAt(file_, offset, n);
}

void RecordingFile::seek(std::uint64_t offset)
{
    requireOpen();
    catchUp();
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
    catchUp();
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
    window_.reset();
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
