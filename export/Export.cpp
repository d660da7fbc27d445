#include "export/Export.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "player/Player.h"
#include "probe/Probe.h"

namespace telmora {

ScreenView::ScreenView(std::string path, int width, int height)
    : width(width), height(height),
      screen(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0),
      path(std::move(path))
{
}

void ScreenView::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    y -= topStripHeight;
    if (y < 0 || y >= height || x >= width)
        return;
    std::size_t skip = x < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(x)) : 0;
    if (skip >= count)
        return;
    std::size_t column = static_cast<std::size_t>(std::max(x, 0));
    std::size_t n = std::min(count - skip, static_cast<std::size_t>(width) - column);
    std::memcpy(screen.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + column,
                grays + skip, n);
}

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

namespace {

// Where the stream goes: standard output or a file, written with plain
// system calls so that each frame leaves in one piece, straight from the
// screen.
class Output {
public:
    ~Output()
    {
        if (fd > 1)
            ::close(fd);
    }

    bool open(const std::string& out)
    {
        name = out == "-" ? "standard output" : "\"" + out + "\"";
        if (out == "-") {
            fd = 1;
            return true;
        }
        fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            error = errno;
        return fd >= 0;
    }

    bool write(const void* head, std::size_t headSize, const void* body, std::size_t bodySize)
    {
        error = writeAll(fd, head, headSize, body, bodySize);
        return error == 0;
    }

    bool closeFile()
    {
        if (fd > 1 && ::close(fd) != 0) {
            fd = -1;
            error = errno;
            return false;
        }
        fd = -1;
        return true;
    }

    ExportResult failed(std::uint64_t frames) const
    {
        // A reader that stops early (a pipe into head) is no failure worth
        // a word; the status still says the stream is not whole.
        if (error == EPIPE)
            return {1, "", frames};
        return {1, "cannot write " + name + ": " + std::strerror(error) + ".", frames};
    }

    int fd = -1;
    int error = 0;
    std::string name;
};

// A line on the terminal, redrawn at most ten times a second.
class Progress {
public:
    Progress(std::FILE* to, std::uint64_t fileBytes) : to(to), fileBytes(fileBytes) {}

    void show(const char* what, std::uint64_t position, std::uint64_t frames, bool force = false)
    {
        if (!to)
            return;
        auto now = std::chrono::steady_clock::now();
        if (!force && now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        int percent = fileBytes ? static_cast<int>(position * 100 / fileBytes) : 100;
        std::fprintf(to, "\r%s %3d%% of the file, %llu frames ", what, percent,
                     static_cast<unsigned long long>(frames));
        std::fflush(to);
        shown = true;
    }
    void finish()
    {
        if (to && shown)
            std::fputc('\n', to);
    }

private:
    std::FILE* to;
    std::uint64_t fileBytes;
    std::chrono::steady_clock::time_point last{};
    bool shown = false;
};

// Writing over the recording would destroy it before it is read.
bool overwritesRecording(const std::string& path, const std::string& out)
{
    std::error_code ignored;
    return out != "-" && std::filesystem::equivalent(path, out, ignored);
}

std::string overwriteRefused(const std::string& out)
{
    return "\"" + out + "\" is the recording itself; choose another output.";
}

// Runs one player command; an error it lets through is kept for the user.
bool run(const std::function<void()>& command, std::string& failure)
{
    try {
        command();
        return true;
    } catch (const std::exception& error) {
        failure = error.what();
        return false;
    }
}

}  // namespace

std::string y4mHeader(int width, int height, int fps)
{
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(fps) + ":1 Ip A1:1 Cmono XCOLORRANGE=FULL\n";
}

ExportResult exportStream(const std::string& path, int fps, const std::string& out,
                          std::FILE* progressTo)
{
    Progress progress(progressTo, 0);
    ProbeReport report = probeRecording(path);
    if (!report.recording)
        return {2, report.failure, 0};
    progress = Progress(progressTo, report.fileBytes);
    if (overwritesRecording(path, out))
        return {2, overwriteRefused(out), 0};

    Output output;
    if (!output.open(out))
        return {2, "cannot write " + output.name + ": " + std::strerror(output.error) + ".", 0};

    const std::string header = y4mHeader(report.width, report.height, fps);
    if (!output.write(header.data(), header.size(), nullptr, 0))
        return output.failed(0);

    const std::uint64_t last = report.playableRecords();
    ScreenView view(path, report.width, report.height);
    Player player(view);
    static const char frameHead[] = "FRAME\n";
    std::uint64_t frame = 0;
    // Frames strictly before `ms` show the screen as it is now.
    auto framesBefore = [&](std::int64_t ms) {
        while (static_cast<std::int64_t>(frame) * 1000 < ms * fps) {
            if (!output.write(frameHead, sizeof frameHead - 1, view.screen.data(), view.screen.size()))
                return false;
            ++frame;
        }
        return true;
    };

    std::string failure;
    std::uint64_t painted = 0;
    if (last > 0) {
        if (!run([&] { player.open(); }, failure))
            return {1, "stopped at record 1: " + failure, frame};
        painted = 1;
        if (painted < last && !run([&] { player.play(); }, failure))
            return {1, "stopped after record 1: " + failure, frame};
    }
    while (painted < last) {
        if (!view.timerOn)
            return {1, "stopped after record " + std::to_string(painted) +
                           ": the recording changed while it was exported" +
                           (view.lastMessage.empty() ? "." : " (\"" + view.lastMessage + "\")."),
                    frame};
        if (!framesBefore(view.nextTickMs))
            return output.failed(frame);
        view.clockMs = view.nextTickMs;
        // The tick paints the record, then reads the next one; a problem
        // found there is past the records this export writes.
        bool fine = run([&] { player.timerTick(); }, failure);
        ++painted;
        if (!fine && painted < last)
            return {1, "stopped after record " + std::to_string(painted) + ": " + failure, frame};
        progress.show("exporting", player.isOpen() ? player.position() : report.fileBytes, frame);
    }
    if (last > 0) {
        if (!framesBefore(view.clockMs))
            return output.failed(frame);
        if (!output.write(frameHead, sizeof frameHead - 1, view.screen.data(), view.screen.size()))
            return output.failed(frame);
        ++frame;
    }
    if (!output.closeFile())
        return output.failed(frame);
    progress.show("exported", report.fileBytes, frame, true);
    progress.finish();
    if (report.problem)
        return {1,
                (last > 0 ? "exported records 1 to " + std::to_string(last) + ", then stopped: "
                          : std::string("exported no record: ")) +
                    report.problem->message,
                frame};
    return {0, "", frame};
}

ExportResult exportPicture(const std::string& path, std::uint64_t k, const std::string& out)
{
    ProbeReport report = probeRecording(path);
    if (!report.recording)
        return {2, report.failure, 0};
    if (k < 1 || k > report.records) {
        if (report.problem)
            return {1, "record " + std::to_string(k) + " cannot be painted: " +
                           report.problem->message,
                    0};
        return {2, "\"" + path + "\" holds " + std::to_string(report.records) +
                       " frame records; --frame must be 1 to " + std::to_string(report.records) +
                       ".",
                0};
    }
    if (overwritesRecording(path, out))
        return {2, overwriteRefused(out), 0};
    ScreenView view(path, report.width, report.height);
    Player player(view);
    std::string failure;
    // Stepping paints record after record and never looks at the delays.
    if (!run([&] { player.open(); }, failure))
        return {1, "stopped at record 1: " + failure, 0};
    for (std::uint64_t i = 2; i <= k; ++i)
        if (!run([&] { player.step(); }, failure))
            return {1, "stopped at record " + std::to_string(i) + ": " + failure, 0};

    QFile file;
    bool opened = out == "-" ? file.open(1, QIODevice::WriteOnly)
                             : (file.setFileName(QString::fromLocal8Bit(out.c_str())),
                                file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    std::string name = out == "-" ? "standard output" : "\"" + out + "\"";
    if (!opened)
        return {2, "cannot write " + name + ": " + file.errorString().toStdString() + ".", 0};
    // The picture is the screen itself, not a copy of it.
    QImage image(view.screen.data(), view.width, view.height, view.width,
                 QImage::Format_Grayscale8);
    QImageWriter writer(&file, "png");
    if (!writer.write(image))
        return {1, "cannot write " + name + ": " + writer.errorString().toStdString() + ".", 0};
    file.close();
    if (file.error() != QFileDevice::NoError)
        return {1, "cannot write " + name + ": " + file.errorString().toStdString() + ".", 0};
    return {0, "", 1};
}

}  // namespace telmora
