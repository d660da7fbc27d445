#include "recording/RecordingFile.h"

#include "recording/Platform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace telmora {

namespace {

RecordingError cannotOpen(const std::string& path, const std::string& reason)
{
    return RecordingError(ErrorKind::CannotOpen,
                          "Cannot open \"" + path + "\": " + reason + ".");
}

// A read that fails for another reason than the end of the file says nothing
// about the data, so it must not pass for a short read.
RecordingError cannotRead(const std::string& path, int err)
{
    return RecordingError(ErrorKind::CannotOpen, "Cannot read \"" + path + "\": " +
                                                     std::strerror(err) + ".");
}

// Reads of this size at most are made at once, so that a record that claims
// far more pixels than the file holds grows the buffer only as the bytes
// actually arrive.
constexpr std::size_t readChunk = std::size_t{1} << 22;

}  // namespace

void RecordingFile::open(const std::string& path)
{
    if (file_)
        throw RecordingError(ErrorKind::FileAlreadyOpen,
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
}

void RecordingFile::requireOpen() const
{
    if (!file_)
        throw RecordingError(ErrorKind::NoRecordingOpen,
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
        throw RecordingError(ErrorKind::Overflow,
                             "Overflow: a 16-bit field holds " +
                                 std::to_string(b1 * 256 + b0) +
                                 "; the largest allowed is 32767.");
    return b1 * 256 + b0;
}

double delaySeconds(std::string_view text)
{
    std::size_t i = 0;
    auto digitsFrom = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        return end;
    };
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t start = i;
    std::size_t end = digitsFrom(i);
    bool anyDigits = end > start;
    if (end < text.size() && text[end] == '.') {
        std::size_t fraction = digitsFrom(end + 1);
        anyDigits = anyDigits || fraction > end + 1;
        end = fraction;
    }
    if (!anyDigits)
        return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t at = end + 1;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        std::size_t exponentEnd = digitsFrom(at);
        if (exponentEnd > at)
            end = exponentEnd;
    }
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; tell tiny from huge by the
        // exponent's sign.
        bool tiny = text.substr(start, end - start).find("e-") != std::string_view::npos ||
                    text.substr(start, end - start).find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

}  // namespace telmora
