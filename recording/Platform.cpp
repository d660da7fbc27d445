/*
 * Opens files and serves the reads, sizes, identities and cache hints the reader above asks for,
 * with one set of functions written twice, for Windows and for POSIX, and a shared tail for
 * seeking and sizing. A stream starts in openRegularFile, which lets through only regular files;
 * the others reach through that stream to its descriptor or handle. Failures come back as return
 * values, not exceptions: the open adds a reason in words, and readAt leaves its cause in errno.
 */
#include "recording/Platform.h"

#include <algorithm>

#ifdef _WIN32

#include "recording/WindowsApi.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace telmora {

namespace windows {

// Converts in two calls, the first only measuring. With an explicit length no terminator is
// counted, and a length of 0 makes the measuring call fail, which gives an empty string.
std::string utf8(const wchar_t* text, int length)
{
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

// The commonest codes get the wording strerror uses on POSIX, so that messages read alike on both
// platforms. Other codes take the system's own text, or their bare number when it has none.
std::string reasonFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    default:
        break;
    }
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `text`, hence the
    // cast, and LocalFree must release it; on failure `text` stays null, which LocalFree accepts.
    // IGNORE_INSERTS keeps placeholders such as %1 from asking for arguments that are not passed.
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                    nullptr);
    std::string reason = length > 0 ? utf8(text, static_cast<int>(length)) : std::string();
    ::LocalFree(text);
    // System texts end in a full stop and a line break: "The device is not ready.\r\n" becomes
    // "The device is not ready".
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\r' ||
                               reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return reason.empty() ? "system error " + std::to_string(error) : reason;
}

}  // namespace windows

using windows::reasonFor;

// The caller owns the returned stream and closes it; null comes with `reason` filled. Ownership
// moves from handle to descriptor to stream, so each failure closes only the outermost owner
// reached.
std::FILE* openRegularFile(const std::string& path, std::string& reason)
{
    // Paths come as UTF-8 and are opened as wide paths, so any name opens.
    int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                       static_cast<int>(path.size()), nullptr, 0);
    // An empty path ends here too, as the conversion refuses a length of 0.
    if (length <= 0) {
        reason = "the path is not valid UTF-8";
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                          static_cast<int>(path.size()), wide.data(), length);

    // Backup semantics let a folder open too, so that it can be told apart;
    // sharing everything keeps other programs free to change the file.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = reasonFor(::GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes and consoles are turned away before their file information is asked for.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        reason = "it is not a regular file";
    } else if (!::GetFileInformationByHandle(handle, &info)) {
        reason = reasonFor(::GetLastError());
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = "it is a folder, not a file";
    } else {
        int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
        if (fd < 0) {
            reason = std::strerror(errno);
        } else {
            std::FILE* file = ::_fdopen(fd, "rb");
            if (file)
                return file;
            // Taken before _close, which may change errno.
            reason = std::strerror(errno);
            ::_close(fd);  // closes the handle as well
            // Leaves at once: falling through to CloseHandle would close the handle a second time.
            return nullptr;
        }
    }
    ::CloseHandle(handle);
    return nullptr;
}

// The outputs count only when this returns true; size and identity may already be written when the
// times fail. Times are in 100 ns steps here but in nanoseconds in the POSIX version.
bool describeOpenFile(std::FILE* file, std::uint64_t& size, FileIdentity& identity,
                      FileTimes* times)
{
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return false;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    identity = {info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    if (times) {
        FILE_BASIC_INFO basic{};
        if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
            return false;
        *times = {basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
    }
    return true;
}

// The stream's own reads in large windows are all the advice there is.
void adviseFrontToBack(std::FILE*) {}

// Returns the bytes read, fewer than `n` only at the end of the file, or -1 with errno set, even
// if earlier rounds read something.
long long readAt(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t n)
{
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    std::size_t got = 0;
    while (got < n) {
        OVERLAPPED at{};
        // The offset travels in two 32-bit halves: 0x100000010 goes as high 1, low 0x10.
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD read = 0;
        // ReadFile counts in 32 bits, so a larger request goes in rounds of at most 1 GiB.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(n - got, DWORD{1} << 30));
        if (!::ReadFile(handle, out + got, want, &read, &at)) {
            // Reading at or past the end is reported as an error here, but is an ordinary end.
            if (::GetLastError() == ERROR_HANDLE_EOF)
                break;
            errno = EIO;
            return -1;
        }
        if (read == 0)
            break;
        got += read;
    }
    return static_cast<long long>(got);
}

// Windows reads ahead by how the file was opened, not by a later hint.
void adviseScatteredReads(std::FILE*) {}
void adviseAsPlayed(std::FILE*) {}

bool cachedAt(std::FILE*, std::uint64_t, std::size_t) { return false; }

}  // namespace telmora

#else

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

namespace telmora {

std::FILE* openRegularFile(const std::string& path, std::string& reason)
{
    // O_NONBLOCK keeps a FIFO without a writer from stalling the open; only
    // regular files are accepted afterwards, so nothing reads from it later.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
    } else {
        // Non-blocking mode was needed only for the open, so it is dropped before the stream takes
        // the descriptor.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        if (std::FILE* file = ::fdopen(fd, "rb"))
            return file;
        reason = std::strerror(errno);
    }
    ::close(fd);
    return nullptr;
}

bool describeOpenFile(std::FILE* file, std::uint64_t& size, FileIdentity& identity,
                      FileTimes* times)
{
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0)
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    // Seconds are widened before multiplying: 2 s and 5 ns give 2000000005.
    auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    if (times)
        *times = {ns(info.st_mtim), ns(info.st_ctim)};
    return true;
}

// Offset 0 with length 0 means the whole file. The result is ignored, as a refused hint changes no
// data.
void adviseFrontToBack(std::FILE* file) { ::posix_fadvise(::fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL); }

// pread leaves the stream's position alone. Asking 100 bytes at 950 of a 1000-byte file gets 50,
// then 0, and returns 50.
long long readAt(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t n)
{
    const int fd = ::fileno(file);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t read = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        // A signal before any byte arrived is no failure; the same read is tried again.
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return static_cast<long long>(got);
}

void adviseScatteredReads(std::FILE* file)
{
    ::posix_fadvise(::fileno(file), 0, 0, POSIX_FADV_RANDOM);
}

void adviseAsPlayed(std::FILE* file) { ::posix_fadvise(::fileno(file), 0, 0, POSIX_FADV_NORMAL); }

bool cachedAt(std::FILE* file, std::uint64_t offset, std::size_t n)
{
#if defined(__linux__) && defined(RWF_NOWAIT)
    // A read that may not wait fails at once where a page is not cached.
    std::vector<char> bytes(n);
    iovec piece{bytes.data(), n};
    const ssize_t read = ::preadv2(::fileno(file), &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    // Only a full count proves the range cached: 8192 of 32768 bytes, an error, or a range running
    // past the end all give false.
    return read == static_cast<ssize_t>(n);
#else
    (void)file;
    (void)offset;
    (void)n;
    return false;
#endif
}

}  // namespace telmora

#endif

namespace telmora {

bool seekFile(std::FILE* file, std::uint64_t offset)
{
    // A larger offset would turn negative in the signed cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
#ifdef _WIN32
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Asks the system anew each time, so growth since the open shows.
bool currentSize(std::FILE* file, std::uint64_t& size)
{
#ifdef _WIN32
    struct _stat64 info {};
    if (::_fstat64(::_fileno(file), &info) != 0)
#else
    struct stat info {};
    // Whichever `if` is compiled takes the `return false` after the #endif as its body.
    if (::fstat(::fileno(file), &info) != 0)
#endif
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

}  // namespace telmora
