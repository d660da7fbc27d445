#include "output/OutputPlatform.h"
#include "output/Output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace telmora {

bool isTerminal(int fd) { return ::isatty(fd) != 0; }

int writeAll(int fd, const void* head, std::size_t headSize, const void* body,
             std::size_t bodySize)
{
    iovec pieces[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(body), bodySize}};
    iovec* at = pieces;
    int left = bodySize > 0 ? 2 : 1;
    while (left > 0) {
        ssize_t wrote = ::writev(fd, at, left);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        auto done = static_cast<std::size_t>(wrote);
        while (left > 0 && done >= at->iov_len) {
            done -= at->iov_len;
            ++at;
            --left;
        }
        if (left > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + done;
            at->iov_len -= done;
        }
    }
    return 0;
}

namespace output {

namespace {

// The signal handler can only reach what is stored where it can find it
// without allocating: a few fixed slots of temporary names and lines to say.
// They are filled and emptied with the guarded signals blocked.
struct Slot {
    volatile std::sig_atomic_t used = 0;
    char path[PATH_MAX] = {};  // empty for an unnamed file or a stream
    char line[2 * PATH_MAX] = {};
    std::size_t lineSize = 0;
};
std::array<Slot, 4> slots;
constexpr std::array<int, 3> guardedSignals = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[guardedSignals.size()];
int guarded = 0;

void removeAndDie(int signal)
{
    for (Slot& slot : slots) {
        if (!slot.used)
            continue;
        if (slot.path[0])
            ::unlink(slot.path);
        for (std::size_t done = 0; done < slot.lineSize;) {
            ssize_t wrote = ::write(2, slot.line + done, slot.lineSize - done);
            if (wrote <= 0 && errno != EINTR)
                break;
            done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
        }
    }
    // Ends the process as the signal would have, so its parent sees why.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t blockGuarded()
{
    sigset_t set, old;
    sigemptyset(&set);
    for (int s : guardedSignals)
        sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

// The name of a temporary file with a name, in the target's folder.
constexpr char temporaryPrefix[] = ".telmora-export-";

std::string folderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool inspect(const std::string& path, TargetFile& target, std::string& reason)
{
    target = TargetFile{};
    target.real = path;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            reason = reasonOf(errno);
            return false;
        }
        struct stat link {};
        // A link that leads nowhere yet is replaced by the file itself.
        if (::lstat(path.c_str(), &link) == 0 && !S_ISLNK(link.st_mode)) {
            reason = reasonOf(ENOENT);
            return false;
        }
        return true;
    }
    target.identity = {static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino)};
    if (S_ISDIR(info.st_mode)) {
        target.kind = TargetFile::Kind::Folder;
    } else if (!S_ISREG(info.st_mode)) {
        target.kind = TargetFile::Kind::Other;
    } else {
        target.kind = TargetFile::Kind::RegularFile;
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) {
                reason = reasonOf(errno);
                return false;
            }
            target.real = real;
            std::free(real);
        }
    }
    return true;
}

bool describeDescriptor(int fd, bool& regular, FileIdentity& identity)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    regular = S_ISREG(info.st_mode);
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

int standardOutput() { return 1; }

int createTemporary(const std::string& besides, std::string& temporary, std::string& reason)
{
    // The result gets the mode of the file it replaces, or the mode any new
    // file of the user gets.
    mode_t mode = 0;
    struct stat old {};
    if (::stat(besides.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string folder = folderOf(besides);
    temporary.clear();
#ifdef O_TMPFILE
    // An unnamed file vanishes with the process, however it ends; it is
    // given its name through /proc when it is complete.
    if (::access("/proc/self/fd", X_OK) == 0) {
        int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, mode);
            return fd;
        }
        // The file system has no unnamed files: one with a name it is.
    }
#endif
    std::string name = folder + "/" + temporaryPrefix + "XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        reason = reasonOf(errno);
        return -1;
    }
    ::fchmod(fd, mode);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    temporary = name;
    return fd;
}

int openExisting(const std::string& path, std::string& reason)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        reason = reasonOf(errno);
    return fd;
}

bool finish(int fd, std::string& reason)
{
    struct stat info {};
    // Only a file whose data must outlive a crash is synced; a device or a
    // pipe may not sync at all.
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && ::fsync(fd) != 0) {
        reason = reasonOf(errno);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        reason = reasonOf(errno);
        return false;
    }
    return true;
}

void closeQuietly(int fd) { ::close(fd); }

namespace {

// Gives the unnamed file at `fd` the name `target`, replacing what is there:
// a link can only make a new name, so where the target is, the file is
// linked beside it under a name of its own and renamed over it.
bool nameUnnamed(int fd, const std::string& target, std::string& reason)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    auto link = [&](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (link(target))
        return true;
    if (errno != EEXIST) {
        reason = reasonOf(errno);
        return false;
    }
    const std::string stem = folderOf(target) + "/" + temporaryPrefix;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + std::to_string(::getpid()) + "-" + std::to_string(fd) + "-" +
                           std::to_string(attempt);
        if (!link(name)) {
            if (errno == EEXIST)
                continue;
            reason = reasonOf(errno);
            return false;
        }
        if (::rename(name.c_str(), target.c_str()) == 0)
            return true;
        reason = reasonOf(errno);
        ::unlink(name.c_str());
        return false;
    }
    reason = reasonOf(EEXIST);
    return false;
}

}  // namespace

bool place(int fd, const std::string& temporary, const std::string& target, int slot,
           std::string& reason)
{
    // A file with a name is closed first, so that a failed close keeps it
    // from the target's place; an unnamed one needs its descriptor to be
    // named, and is synced before.
    if (!temporary.empty()) {
        if (!finish(fd, reason))
            return false;
    } else if (::fsync(fd) != 0) {
        reason = reasonOf(errno);
        ::close(fd);
        return false;
    }
    // A guarded signal waits until the file is in place and the guard given
    // up, so that it never removes or denies what has just taken the place.
    sigset_t old = blockGuarded();
    bool fine = true;
    if (temporary.empty()) {
        fine = nameUnnamed(fd, target, reason);
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
        reason = reasonOf(errno);
        fine = false;
    }
    if (fine)
        unguard(slot);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    // Synced and in place, the unnamed file's data is whole whatever its
    // close says.
    if (temporary.empty())
        ::close(fd);
    return fine;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

int guard(const std::string& temporary, const std::string& line)
{
    if (temporary.size() >= PATH_MAX)
        return -1;
    sigset_t old = blockGuarded();
    int found = -1;
    for (std::size_t i = 0; i < slots.size() && found < 0; ++i) {
        if (!slots[i].used) {
            std::memcpy(slots[i].path, temporary.c_str(), temporary.size() + 1);
            slots[i].lineSize = std::min(line.size(), sizeof slots[i].line);
            std::memcpy(slots[i].line, line.data(), slots[i].lineSize);
            slots[i].used = 1;
            found = static_cast<int>(i);
        }
    }
    if (found >= 0 && guarded++ == 0) {
        for (std::size_t i = 0; i < guardedSignals.size(); ++i) {
            ::sigaction(guardedSignals[i], nullptr, &previous[i]);
            // A signal the user set to be ignored (nohup) stays ignored.
            if (previous[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = removeAndDie;
            sigemptyset(&action.sa_mask);
            ::sigaction(guardedSignals[i], &action, nullptr);
        }
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return found;
}

void unguard(int slot)
{
    if (slot < 0)
        return;
    sigset_t old = blockGuarded();
    slots[static_cast<std::size_t>(slot)].used = 0;
    if (--guarded == 0)
        for (std::size_t i = 0; i < guardedSignals.size(); ++i)
            if (previous[i].sa_handler != SIG_IGN)
                ::sigaction(guardedSignals[i], &previous[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::string reasonOf(int error) { return std::strerror(error); }

bool readerGone(int error) { return error == EPIPE; }

std::uint64_t physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

}  // namespace output

}  // namespace telmora
