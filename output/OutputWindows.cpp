/*
 * Carries exported bytes to a file, pipe or console through Windows calls, and reports errors as
 * errno values or text. To replace a file whole, createTemporary opens a new one beside it, guard
 * records its name for the signal handler, writeAll fills it, and place flushes, closes and
 * renames it, then frees the slot. guard, unguard and the handler share the slots. Names come in
 * as UTF-8 and are widened for the system.
 */
#include "output/OutputPlatform.h"
#include "output/Output.h"

#include "recording/WindowsApi.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>

namespace telmora {

bool isTerminal(int fd) { return ::_isatty(fd) != 0; }

// Sends head, then body; a part of size 0 is skipped. After a failure some bytes may already be
// written.
int writeAll(int fd, const void* head, std::size_t headSize, const void* body,
             std::size_t bodySize)
{
    // Through the system's handle: the C runtime's _write does not always
    // tell a full disk from a bad argument.
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return EBADF;
    for (auto [data, size] : {std::pair{static_cast<const char*>(head), headSize},
                              std::pair{static_cast<const char*>(body), bodySize}}) {
        while (size > 0) {
            // WriteFile takes a 32-bit count, so 5 GiB goes out as five pieces of 1 GiB; the loop
            // advances by what was really written.
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
            DWORD wrote = 0;
            if (!::WriteFile(handle, data, piece, &wrote, nullptr)) {
                // Fetched first, because GetFileType may replace the thread's last error.
                DWORD error = ::GetLastError();
                // A pipe fails its writes only when its reader has gone.
                if (::GetFileType(handle) == FILE_TYPE_PIPE)
                    return EPIPE;
                switch (error) {
                case ERROR_DISK_FULL:
                case ERROR_HANDLE_DISK_FULL:
                    return ENOSPC;
                case ERROR_BROKEN_PIPE:
                case ERROR_NO_DATA:
                    return EPIPE;
                case ERROR_ACCESS_DENIED:
                    return EACCES;
                default:
                    return EIO;
                }
            }
            data += wrote;
            size -= wrote;
        }
    }
    return 0;
}

namespace output {

namespace {

std::wstring wide(const std::string& utf8)
{
    // The first call only measures. With an explicit length no terminator is counted: the six
    // bytes of "é.png" give 5, and empty text gives 0.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

bool describeHandle(HANDLE handle, bool& regular, FileIdentity& identity, bool& folder)
{
    BY_HANDLE_FILE_INFORMATION info{};
    // Without file information, as for a pipe or console, both flags become false and identity
    // stays as the caller set it, yet the result can still be true.
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
        regular = folder = false;
        return ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
    }
    folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    regular = !folder;
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32:
    // high 1 and low 2 give 0x100000002.
    identity = {info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

// The signal handler can only reach what is stored where it can find it
// without allocating: a few fixed slots of temporary names and lines to say.
struct Slot {
    // Set last when a slot is filled and tested first by the handler, so that a half-filled slot
    // is passed over.
    volatile std::sig_atomic_t used = 0;
    wchar_t path[MAX_PATH * 4] = {};  // empty for a stream
    char line[MAX_PATH * 8] = {};
    unsigned lineSize = 0;
};
std::array<Slot, 4> slots;
int guarded = 0;
using Handler = void (*)(int);
Handler previousInt = SIG_DFL, previousTerm = SIG_DFL;

// Deletes each guarded temporary, writes its line to descriptor 2, then raises the signal again
// under the default action, so that the process still ends.
void removeAndDie(int signal)
{
    for (Slot& slot : slots) {
        if (!slot.used)
            continue;
        if (slot.path[0])
            ::DeleteFileW(slot.path);
        ::_write(2, slot.line, slot.lineSize);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string folderOf(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    return path.substr(0, slash + 1 == 1 ? 1 : slash);
}

}  // namespace

bool inspect(const std::string& path, TargetFile& target, std::string& reason)
{
    target = TargetFile{};
    target.real = path;
    // Access 0 asks only for attributes, and the backup flag is what lets CreateFileW open a
    // folder.
    HANDLE handle = ::CreateFileW(wide(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // A missing file is a valid answer and leaves target's initial kind; a missing folder on
        // the way gives another error and fails.
        if (error == ERROR_FILE_NOT_FOUND)
            return true;
        reason = windows::reasonFor(error);
        return false;
    }
    bool regular = false, folder = false;
    describeHandle(handle, regular, target.identity, folder);
    ::CloseHandle(handle);
    using Kind = TargetFile::Kind;
    target.kind = folder ? Kind::Folder : regular ? Kind::RegularFile : Kind::Other;
    return true;
}

bool describeDescriptor(int fd, bool& regular, FileIdentity& identity)
{
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool folder = false;
    return describeHandle(handle, regular, identity, folder);
}

int standardOutput()
{
    ::_setmode(1, _O_BINARY);
    return 1;
}

int createTemporary(const std::string& besides, std::string& temporary, std::string& reason)
{
    std::string folder = folderOf(besides);
    unsigned seed = ::GetCurrentProcessId() * 2654435761u ^ ::GetTickCount();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "\\.telmora-export-" + std::to_string(seed + attempt * 7919u);
        // Shared for deletion, so that the signal handler can remove it while
        // it is still open.
        HANDLE handle = ::CreateFileW(wide(name).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CREATE_NEW refuses a name already taken, so no existing file is opened; only that
        // refusal leads to another try.
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            reason = windows::reasonFor(error);
            return -1;
        }
        // On success the descriptor owns the handle, and closing it closes both; on failure the
        // handle is still ours to close.
        int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            reason = reasonOf(errno);
            ::CloseHandle(handle);
            ::DeleteFileW(wide(name).c_str());
            return -1;
        }
        temporary = name;
        return fd;
    }
    reason = reasonOf(EEXIST);
    return -1;
}

int openExisting(const std::string& path, std::string& reason)
{
    int fd = ::_wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        reason = reasonOf(errno);
    return fd;
}

bool finish(int fd, std::string& reason)
{
    bool regular = false;
    FileIdentity ignored;
    // Only a regular file is flushed to disk. The reason is taken before _close can change errno,
    // and the descriptor is closed on each path.
    if (describeDescriptor(fd, regular, ignored) && regular && ::_commit(fd) != 0) {
        reason = reasonOf(errno);
        ::_close(fd);
        return false;
    }
    if (::_close(fd) != 0) {
        reason = reasonOf(errno);
        return false;
    }
    return true;
}

void closeQuietly(int fd) { ::_close(fd); }

bool place(int fd, const std::string& temporary, const std::string& target, int slot,
           std::string& reason)
{
    if (!finish(fd, reason))
        return false;
    // finish has flushed and closed the file by now. If the move fails, the temporary and its slot
    // are left as they are.
    if (!::MoveFileExW(wide(temporary).c_str(), wide(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = windows::reasonFor(::GetLastError());
        return false;
    }
    unguard(slot);
    return true;
}

void removeFile(const std::string& path) { ::DeleteFileW(wide(path).c_str()); }

int guard(const std::string& temporary, const std::string& line)
{
    std::wstring path = wide(temporary);
    int found = -1;
    for (std::size_t i = 0; i < slots.size() && found < 0; ++i) {
        // The strict comparison leaves room for the terminator, which is copied too. A path too
        // long, or no free slot, gives -1.
        if (!slots[i].used && path.size() < std::size(slots[i].path)) {
            std::wmemcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].lineSize = static_cast<unsigned>(std::min(line.size(), sizeof slots[i].line));
            std::memcpy(slots[i].line, line.data(), slots[i].lineSize);
            slots[i].used = 1;
            found = static_cast<int>(i);
        }
    }
    // Only the first guard installs the handlers; a second would save removeAndDie itself as the
    // handler to put back.
    if (found >= 0 && guarded++ == 0) {
        previousInt = std::signal(SIGINT, removeAndDie);
        previousTerm = std::signal(SIGTERM, removeAndDie);
    }
    return found;
}

void unguard(int slot)
{
    // Accepts guard's -1, which did not raise the count.
    if (slot < 0)
        return;
    slots[static_cast<std::size_t>(slot)].used = 0;
    if (--guarded == 0) {
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
    }
}

std::string reasonOf(int error)
{
    return error == ENOSPC ? "No space left on device" : std::strerror(error);
}

bool readerGone(int error) { return error == EPIPE; }

std::uint64_t physicalMemory()
{
    MEMORYSTATUSEX status{};
    // Windows requires the size to be set before the call.
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace output

}  // namespace telmora
