// Measures playback through the real window and player: continuous speed
// against a reference painter, a general-purpose video player (the peer) and
// a bare read-and-convert loop (the limit) in the same run, open latency,
// timed-playback accuracy and peak memory. Runs on whatever Qt platform it is
// given (offscreen, or an X server); the peer runs only on an X server.
// Usage: telmora_bench [--quick]; telmora_bench --back-to-back for playback
// against a plain read alone; --on-time for timed records on the screen
// beside mpv alone; --first-frame for start to the first frame beside feh
// alone; telmora_bench --play WIDTH HEIGHT [ROUNDS] for a profiler to watch
// continuous playback alone.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/AllCoresBusy.h"
#include "bench/BenchCommon.h"
#include "testing/RecordingBuilder.h"
#include "window/Form1.h"
#include "window/GrayToRgb32.h"
#include "window/WindowManager.h"

using namespace telmora;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Recording writeSmallRects(const std::string& path, int count)
{
    Recording r{path, 1920, 1080, {}, 0};
    RecordingBuilder b;
    b.header("bench", 1920, 1080);
    std::mt19937 random(7);
    for (int f = 0; f < count; ++f) {
        int w = 8 + static_cast<int>(random() % 120), h = 8 + static_cast<int>(random() % 120);
        std::size_t before = b.size();
        b.solid("", random() % (1920 - w), random() % (1080 - h), w, h,
                static_cast<std::uint8_t>(f));
        r.frames.push_back({before + recordOverhead, {w, h}});
        r.pixelBytes += static_cast<std::uint64_t>(w) * h;
    }
    b.writeTo(path);
    return r;
}

// Answers every message box as soon as it is shown, noting when.
class Boxes : public QObject {
public:
    Boxes() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(object)) {
                shown.push_back({box->text().toStdString(), Clock::now()});
                QTimer::singleShot(0, box, &QMessageBox::accept);
            }
        return false;
    }
    Clock::time_point when(const std::string& text) const
    {
        for (const auto& [t, at] : shown)
            if (t == text)
                return at;
        return {};
    }
    std::vector<std::pair<std::string, Clock::time_point>> shown;
};

template <class T>
T* control(Form1& form, const char* name)
{
    return form.findChild<T*>(name);
}

void openIn(Form1& form, const std::string& path, bool timed)
{
    control<QLineEdit>(form, "Text1")->setText(QString::fromStdString(path));
    control<QCheckBox>(form, "Check1")->setChecked(timed);
    control<QAbstractButton>(form, "Command1")->click();
}

// Clicks Play and runs the window until it shows a box, for a minute at most.
void playUntilABox(Form1& form, const Boxes& boxes)
{
    control<QAbstractButton>(form, "Command3")->click();
    QElapsedTimer limit;
    limit.start();
    while (boxes.shown.empty() && limit.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void settle()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

// Pixel bytes of every record but the first, which Open paints before the
// clock starts.
double bytesAfterFirst(const Recording& r)
{
    auto [w, h] = r.frames[0].second;
    return static_cast<double>(r.pixelBytes - static_cast<std::uint64_t>(w) * h);
}

struct Speed {
    double fps, megabytesPerSecond, repaintsPerSecond = NAN;
};

// Counts the window's repaints that reach below the control strip.
struct Repaints : QObject {
    std::vector<Clock::time_point> at;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint &&
            static_cast<QPaintEvent*>(e)->region().boundingRect().bottom() >= topStripHeight)
            at.push_back(Clock::now());
        return false;
    }
    std::size_t between(Clock::time_point from, Clock::time_point to) const
    {
        return static_cast<std::size_t>(
            std::count_if(at.begin(), at.end(), [&](auto t) { return t >= from && t <= to; }));
    }
};

// How the window shows the recorded screen while it plays.
enum class View { oneToOne, scrolledToTheEnd, fit };

// The window's own keys and scroll bars, as a user works them.
void choose(Form1& form, View view)
{
    if (view == View::fit)
        for (QShortcut* key : form.findChildren<QShortcut*>())
            if (key->key() == QKeySequence(Qt::CTRL | Qt::Key_F))
                emit key->activated();
    if (view == View::scrolledToTheEnd)
        for (QScrollBar* bar : form.findChildren<QScrollBar*>())
            bar->setValue(bar->maximum());
}

// Continuous Play through the rest of the recording after Open painted its
// first record.
Speed playerSpeed(const Recording& r, double& openLatency, View view = View::oneToOne)
{
    Boxes boxes;
    Form1 form;
    form.show();
    settle();
    auto start = Clock::now();
    openIn(form, r.path, false);
    QApplication::processEvents();
    openLatency = secondsSince(start);
    choose(form, view);
    settle();
    Repaints repaints;
    form.installEventFilter(&repaints);
    start = Clock::now();
    control<QAbstractButton>(form, "Command3")->click();
    Clock::time_point end = boxes.when("end of file!");
    double seconds = std::chrono::duration<double>(end - start).count();
    std::size_t frames = r.frames.size() - 1;
    double bytes = bytesAfterFirst(r);
    return {frames / seconds, bytes / seconds / 1e6,
            static_cast<double>(repaints.between(start, end)) / seconds};
}

// The simplest faithful painter: each frame's pixels converted row by row into
// an image, events processed after every row, one repaint per frame.
class Reference : public QWidget {
public:
    explicit Reference(const Recording& r)
        : image(r.width, r.height + topStripHeight, QImage::Format_RGB32)
    {
        setFixedSize(image.size());
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, image);
    }
    QImage image;
};

Speed referenceSpeed(const Recording& r)
{
    Reference view(r);
    view.show();
    settle();
    std::FILE* in = std::fopen(r.path.c_str(), "rb");
    std::vector<std::uint8_t> pixels;
    auto start = Clock::now();
    for (std::size_t f = 1; f < r.frames.size(); ++f) {
        auto [offset, size] = r.frames[f];
        pixels.resize(static_cast<std::size_t>(size.first) * size.second);
        std::fseek(in, static_cast<long>(offset), SEEK_SET);
        if (std::fread(pixels.data(), 1, pixels.size(), in) != pixels.size())
            break;
        for (int y = 0; y < size.second; ++y) {
            auto* line = reinterpret_cast<QRgb*>(view.image.scanLine(y + topStripHeight));
            const std::uint8_t* src = pixels.data() + static_cast<std::size_t>(y) * size.first;
            for (int x = 0; x < size.first; ++x)
                line[x] = qRgb(src[x], src[x], src[x]);
            QApplication::processEvents();
        }
        view.repaint();
    }
    double seconds = secondsSince(start);
    std::fclose(in);
    std::size_t frames = r.frames.size() - 1;
    double bytes = bytesAfterFirst(r);
    return {frames / seconds, bytes / seconds / 1e6};
}

// What the memory allows: each record's pixels read from the file into a
// buffer and converted into an image, with no events, no repaint and no
// player. Measured with the conversion the window itself uses and with the
// plain loop.
using Conversion = void (*)(const std::uint8_t*, std::uint32_t*, std::size_t);

double limitFps(const Recording& r, Conversion convert)
{
    QImage image(r.width, r.height, QImage::Format_RGB32);
    // Touched before the clock starts, as the window's picture is by Open.
    image.fill(0);
    int fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NAN;
    std::size_t largest = 0;
    for (const auto& frame : r.frames)
        largest = std::max(largest, static_cast<std::size_t>(frame.second.first) * frame.second.second);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[largest]);
    auto start = Clock::now();
    for (std::size_t f = 1; f < r.frames.size(); ++f) {
        auto [offset, size] = r.frames[f];
        auto [w, h] = size;
        std::size_t want = static_cast<std::size_t>(w) * h, got = 0;
        while (got < want) {
            ssize_t n = ::pread(fd, pixels.get() + got, want - got, static_cast<off_t>(offset + got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        for (int y = 0; y < h; ++y)
            convert(pixels.get() + static_cast<std::size_t>(y) * w,
                        reinterpret_cast<std::uint32_t*>(image.scanLine(y)), static_cast<std::size_t>(w));
    }
    double seconds = secondsSince(start);
    ::close(fd);
    return static_cast<double>(r.frames.size() - 1) / seconds;
}

// A plain read of the file from `from` to its end, in the 128 KiB pieces
// that cat reads, into one buffer: what moving the bytes alone costs.
double plainReadSeconds(const std::string& path, std::uint64_t from)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NAN;
    std::vector<char> piece(std::size_t{1} << 17);
    auto start = Clock::now();
    ::lseek(fd, static_cast<off_t>(from), SEEK_SET);
    while (::read(fd, piece.data(), piece.size()) > 0) {
    }
    double seconds = secondsSince(start);
    ::close(fd);
    return seconds;
}

// Reads a file to the end so that a timed run finds it in the page cache.
void warm(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return;
    std::vector<char> chunk(std::size_t{1} << 22);
    while (std::fread(chunk.data(), 1, chunk.size(), in) == chunk.size()) {
    }
    std::fclose(in);
}

struct BackToBack {
    const char* name;
    Recording recording;
    // `fixed`: Play to the box where only a 1x1 record follows the first,
    // the cost of the click and the box that any length pays once.
    double ours = NAN, read = NAN, fixed = NAN;
};

// Play to "end of file!" on a recording of the first record and a 1x1 one.
double fixedCostSeconds(const std::filesystem::path& dir, int width, int height)
{
    const std::string path = (dir / "fixed.qzt").string();
    RecordingBuilder b;
    b.header("fixed", width, height);
    b.solid("", 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 90).solid("", 0, 0, 1, 1, 0);
    b.writeTo(path);
    Recording r{path, width, height, {{0, {width, height}}, {0, {1, 1}}},
                static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) + 1};
    double openLatency = 0;
    double seconds = 1 / playerSpeed(r, openLatency).fps;
    std::filesystem::remove(path);
    return seconds;
}

// Continuous playback of 150 full 3840x2160 records and of the given
// 1920x1080 ones against a plain read of the same bytes, in rounds that
// alternate the two; every record but the first, which Open paints before the
// clock starts.
std::vector<BackToBack> backToBackRuns(const std::filesystem::path& dir, int rounds, const Recording& hd)
{
    std::vector<BackToBack> runs = {
        {"3840x2160", writeFullFrames((dir / "2160-150.qzt").string(), 3840, 2160, 150)},
        {"1920x1080", hd}};
    for (auto& b : runs) {
        warm(b.recording.path);
        std::vector<double> ours, read, fixed;
        for (int round = 0; round < rounds; ++round) {
            double openLatency = 0;
            ours.push_back(static_cast<double>(b.recording.frames.size() - 1) /
                           playerSpeed(b.recording, openLatency).fps);
            read.push_back(plainReadSeconds(b.recording.path, b.recording.frames[1].first - recordOverhead));
            fixed.push_back(fixedCostSeconds(dir, b.recording.width, b.recording.height));
        }
        b.ours = median(ours);
        b.read = median(read);
        b.fixed = median(fixed);
    }
    std::filesystem::remove(runs[0].recording.path);
    return runs;
}

void printBackToBack(const std::vector<BackToBack>& runs)
{
    std::printf("\n%-22s %10s %10s %10s %10s %10s %12s\n", "back to back", "records", "ours s", "fixed s",
                "read s", "ours/read", "less fixed");
    for (const auto& b : runs)
        std::printf("%-22s %10zu %10.3f %10.3f %10.3f %10.2f %12.2f\n", b.name, b.recording.frames.size() - 1,
                    b.ours, b.fixed, b.read, b.ours / b.read, (b.ours - b.fixed) / b.read);
    std::fflush(stdout);
}

// The peer: a general-purpose video player showing the same frames as raw
// gray video, as fast as it can, timed as a whole process. NaN where it
// cannot run (no X server, or not installed).
double peerFps(const Recording& r, const std::string& rawPath)
{
    if (QApplication::platformName() != "xcb")
        return NAN;
    warm(rawPath);
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments = {
        "--no-config", "--no-audio", "--really-quiet", "--no-osc", "--keep-open=no",
        "--untimed", "--vo=x11", "--demuxer=rawvideo", "--demuxer-rawvideo-mp-format=gray",
        "--demuxer-rawvideo-w=" + QString::number(r.width),
        "--demuxer-rawvideo-h=" + QString::number(r.height), QString::fromStdString(rawPath)};
    auto start = Clock::now();
    peer.start("mpv", arguments);
    if (!peer.waitForStarted(10000) || !peer.waitForFinished(600000) ||
        peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0)
        return NAN;
    return static_cast<double>(r.frames.size()) / secondsSince(start);
}

// A figure right-aligned in width columns, or a dash where there is none.
std::string figure(double value, int decimals, int width)
{
    char text[64];
    if (std::isnan(value))  // the dash is one column but three bytes
        std::snprintf(text, sizeof text, "%*s\u2014", width - 1, "");
    else
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

struct Accuracy {
    double medianMs, largestMs, earliestMs;
};

// How late each tick has painted its record after the record was due: Play
// plus its time on the recording's clock, `delayMs` a record.
Accuracy timedAccuracy(const std::string& path, double delayMs)
{
    Boxes boxes;
    Form1 form;
    form.show();
    settle();
    openIn(form, path, true);
    auto* timer = control<QTimer>(form, "Timer1");
    std::vector<double> errors;
    Clock::time_point start;
    // Runs after the window's own tick handler, which painted the record.
    QObject::connect(timer, &QTimer::timeout, [&] {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        errors.push_back(ms - delayMs * static_cast<double>(errors.size() + 1));
    });
    start = Clock::now();
    playUntilABox(form, boxes);
    std::sort(errors.begin(), errors.end());
    if (errors.empty())
        return {0, 0, 0};
    double largest = std::max(std::abs(errors.front()), std::abs(errors.back()));
    return {errors[errors.size() / 2], largest, errors.front()};
}

// How late, after Play plus the recording's length, timed playback through
// the window comes to its end: the last record is painted in the tick that
// shows "end of file!". With `load`, one spinning thread per core.
double endLateness(const std::string& path, std::int64_t lengthMs, bool load)
{
    AllCoresBusy busy(load);
    Boxes boxes;
    double late = NAN;
    {
        Form1 form;
        form.show();
        settle();
        openIn(form, path, true);
        settle();
        const Clock::time_point start = Clock::now();
        playUntilABox(form, boxes);
        if (!boxes.shown.empty())
            late = std::chrono::duration<double, std::milli>(boxes.shown.front().second - start).count() -
                   static_cast<double>(lengthMs);
    }
    return late;
}

Recording writeTimed(const std::string& path, const std::string& delay, int count)
{
    RecordingBuilder b;
    b.header("timed", 640, 480);
    for (int i = 0; i < count; ++i)
        b.solid(delay, static_cast<unsigned>(i * 8), 0, 8, 8, static_cast<std::uint8_t>(i * 5));
    b.writeTo(path);
    return {path, 640, 480, {}, 0};
}

// In a child of its own: reads one pixel of the screen as fast as the X
// server answers, and prints each change as "NANOSECONDS GRAY" on the steady
// clock, which every process shares, until `changes` were seen or `seconds`
// passed. A change came after the request before the one that saw it was
// sent and before the answer to that one: it is placed midway, and the time
// between the two follows, in ns.
int watchMode(int x, int y, int changes, double seconds)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    std::printf("ready\n");
    std::fflush(stdout);
    int last = -1, seen = 0;
    auto start = Clock::now(), before = start;
    while (seen < changes && secondsSince(start) < seconds) {
        auto asked = Clock::now();
        int gray = qGray(screen->grabWindow(0, x, y, 1, 1).toImage().pixel(0, 0));
        auto answered = Clock::now();
        if (gray != last) {
            auto at = before + (answered - before) / 2;
            std::printf("%lld %d %lld\n", static_cast<long long>(at.time_since_epoch().count()), gray,
                        static_cast<long long>((answered - before).count()));
            last = gray;
            ++seen;
        }
        before = asked;
    }
    std::fflush(stdout);
    return 0;
}

// A watcher child of this program, looking at one pixel of the screen.
class ScreenWatch {
public:
    // A change is kept when it was placed within `placedWithin`.
    ScreenWatch(const std::string& self, QPoint at, int changes, double seconds,
                Clock::duration placedWithin = std::chrono::milliseconds(1))
        : placedWithin(placedWithin)
    {
        child.start(QString::fromStdString(self),
                    {"--watch", QString::number(at.x()), QString::number(at.y()),
                     QString::number(changes), QString::number(seconds)});
        while (child.waitForReadyRead(10000) && !child.canReadLine()) {
        }
        child.readLine();
    }
    ~ScreenWatch()
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
    }
    // When the pixel took each gray level, in order, the screen before them
    // first; waits for the watcher. A change seen after a longer gap (the
    // watcher or the X server was not running) is left out, as its time is
    // not known well enough.
    std::vector<std::pair<Clock::time_point, int>> changes()
    {
        child.waitForFinished(120000);
        std::vector<std::pair<Clock::time_point, int>> seen;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            long long ns = 0, gap = 0;
            int gray = 0;
            if (std::sscanf(line.constData(), "%lld %d %lld", &ns, &gray, &gap) == 3 &&
                (seen.empty() || Clock::duration(gap) <= placedWithin))
                seen.push_back({Clock::time_point(Clock::duration(ns)), gray});
        }
        return seen;
    }

private:
    QProcess child;
    Clock::duration placedWithin;
};

// The frames of the lateness rows: full 640x480 pictures 0.1 s apart, each
// brighter than the one before by a step, so that the watcher tells them
// apart by their gray. The peer gets them as raw RGB, which it shows
// unchanged; raw gray it would take as video levels and stretch.
constexpr int onTimeFrames = 100, onTimeFirstGray = 20, onTimeStep = 2;

Recording writeOnTime(const std::string& path, const std::string& rawPath)
{
    RecordingBuilder b;
    b.header("on time", 640, 480);
    std::FILE* raw = std::fopen(rawPath.c_str(), "wb");
    std::vector<std::uint8_t> frame(640 * 480);
    for (int i = 0; i < onTimeFrames; ++i) {
        std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(onTimeFirstGray + onTimeStep * i));
        b.record("0.1", 0, 0, 640, 480, frame);
        std::vector<std::uint8_t> rgb(frame.size() * 3, frame[0]);
        if (raw)
            std::fwrite(rgb.data(), 1, rgb.size(), raw);
    }
    if (raw)
        std::fclose(raw);
    b.writeTo(path);
    return {path, 640, 480, {}, 0};
}

struct Lateness {
    double medianMs = NAN, worstMs = NAN, earliestMs = NAN, lastMs = NAN;
    int shown = 0;
};

// A frame's number from the gray it shows.
int onTimeFrame(int gray)
{
    return static_cast<int>(std::lround(static_cast<double>(gray - onTimeFirstGray) / onTimeStep));
}

// How late each frame reached the screen after `start` plus its time (the
// first frame's is 0), in ms; the first reading, the screen before the
// frames being timed, is left out.
Lateness latenessOf(const std::vector<std::pair<Clock::time_point, int>>& seen, Clock::time_point start)
{
    Lateness l;
    std::vector<double> late;
    for (std::size_t i = 1; i < seen.size(); ++i)
        late.push_back(std::chrono::duration<double, std::milli>(seen[i].first - start).count() -
                       100.0 * onTimeFrame(seen[i].second));
    if (late.empty())
        return l;
    l.lastMs = late.back();
    l.shown = static_cast<int>(late.size());
    std::sort(late.begin(), late.end());
    l.medianMs = median(late);
    l.earliestMs = late.front();
    l.worstMs = late.back();
    return l;
}

// Timed from the first frame seen, as a video player times itself: a
// delay common to every frame is not counted.
Lateness latenessFromFirst(const std::vector<std::pair<Clock::time_point, int>>& seen)
{
    if (seen.size() < 2)
        return {};
    return latenessOf(seen, seen[1].first - std::chrono::milliseconds(100 * onTimeFrame(seen[1].second)));
}

// Ours: timed playback through the window from Play; the frame Play starts
// from is painted by Open, each later one is due at Play plus its time.
// From Play, and from the first frame seen.
std::pair<Lateness, Lateness> oursOnTime(const std::string& self, const std::string& path, bool load)
{
    Boxes boxes;
    Form1 form;
    form.show();
    settle();
    openIn(form, path, true);
    settle();
    ScreenWatch watch(self, form.mapToGlobal(QPoint(320, topStripHeight + 240)), onTimeFrames, 20);
    AllCoresBusy busy(load);
    const Clock::time_point start = Clock::now();
    playUntilABox(form, boxes);
    auto seen = watch.changes();
    return {latenessOf(seen, start), latenessFromFirst(seen)};
}

// The peer: mpv playing the same frames as raw video at 10 frames a second,
// timed by its own clock, which starts when it shows the first.
Lateness peerOnTime(const std::string& self, const std::string& rawPath, bool load)
{
    if (QApplication::platformName() != "xcb")
        return {};
    warm(rawPath);
    ScreenWatch watch(self, QPoint(320, 240), onTimeFrames + 1, 30);
    AllCoresBusy busy(load);
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start("mpv", {"--no-config", "--no-audio", "--really-quiet", "--no-osc", "--keep-open=no",
                       "--vo=x11", "--geometry=+0+0", "--demuxer=rawvideo",
                       "--demuxer-rawvideo-mp-format=rgb24", "--demuxer-rawvideo-w=640",
                       "--demuxer-rawvideo-h=480", "--demuxer-rawvideo-fps=10",
                       QString::fromStdString(rawPath)});
    if (!peer.waitForStarted(10000) || !peer.waitForFinished(60000))
        return {};
    return latenessFromFirst(watch.changes());
}

struct OnTimeRow {
    const char* name;
    Lateness l;
};

// Ours and the peer, idle and with every core busy, in rounds that
// alternate them; the round with the median of medians is reported.
std::vector<OnTimeRow> onTimeRuns(const std::string& self, const std::filesystem::path& dir, int rounds)
{
    const std::string path = (dir / "ontime.qzt").string(), raw = (dir / "ontime.rgb").string();
    writeOnTime(path, raw);
    std::vector<OnTimeRow> rows;
    for (bool load : {false, true}) {
        std::vector<Lateness> ours, oursFromFirst, peer;
        for (int round = 0; round < rounds; ++round) {
            auto [fromPlay, fromFirst] = oursOnTime(self, path, load);
            ours.push_back(fromPlay);
            oursFromFirst.push_back(fromFirst);
            peer.push_back(peerOnTime(self, raw, load));
        }
        auto middle = [](std::vector<Lateness> runs) {
            // Runs that saw nothing sort last.
            std::sort(runs.begin(), runs.end(), [](const Lateness& a, const Lateness& b) {
                if (std::isnan(a.medianMs) || std::isnan(b.medianMs))
                    return std::isnan(b.medianMs) && !std::isnan(a.medianMs);
                return a.medianMs < b.medianMs;
            });
            return runs[runs.size() / 2];
        };
        rows.push_back({load ? "ours from Play, busy" : "ours from Play, idle", middle(ours)});
        rows.push_back({load ? "ours from first, busy" : "ours from first, idle", middle(oursFromFirst)});
        rows.push_back({load ? "mpv from first, busy" : "mpv from first, idle", middle(peer)});
    }
    std::filesystem::remove(path);
    std::filesystem::remove(raw);
    return rows;
}

void printOnTime(const std::vector<OnTimeRow>& rows)
{
    std::printf("\n%-30s %8s %10s %10s %10s %10s\n", "on the screen, 100 at 0.1 s", "shown",
                "median ms", "worst ms", "earliest", "last ms");
    for (const auto& r : rows)
        std::printf("%-30s %8d %s %s %s %s\n", r.name, r.l.shown, figure(r.l.medianMs, 2, 10).c_str(),
                    figure(r.l.worstMs, 2, 10).c_str(), figure(r.l.earliestMs, 2, 10).c_str(),
                    figure(r.l.lastMs, 2, 10).c_str());
    std::fflush(stdout);
}

// Start to the first frame on the screen that shows the picture: the
// program started with a 1920x1080 recording of one record, against feh
// started with the same picture as a PNG, each timed from its start to the
// moment a pixel in the middle of the picture shows the picture's gray; and
// for ours, when that pixel first showed anything of the window. Three
// settings, one after the other: the bare X server; with a session bus, as
// a desktop has, which the toolkit asks about accessibility; and with the
// bus and openbox framing the windows.
struct FirstFrame {
    double pictureMs = NAN, windowMs = NAN;
};

constexpr int firstFrameGray = 123;

FirstFrame firstFrameOf(const std::string& self, const QString& program, const QStringList& arguments, QPoint probe,
                        const QProcessEnvironment& environment)
{
    FirstFrame f;
    // Mapping a window keeps the X server busy for milliseconds.
    ScreenWatch watch(self, probe, 4, 10, std::chrono::milliseconds(50));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const Clock::time_point start = Clock::now();
    child.start(program, arguments);
    if (!child.waitForStarted(10000))
        return f;
    auto seen = watch.changes();
    child.kill();
    child.waitForFinished(10000);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        double ms = std::chrono::duration<double, std::milli>(seen[i].first - start).count();
        if (std::isnan(f.windowMs))
            f.windowMs = ms;
        if (seen[i].second == firstFrameGray) {
            f.pictureMs = ms;
            break;
        }
    }
    return f;
}

// A helper program run for a setting, ended with it.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments)
    {
        // What it says of this machine's limits is no figure of the run.
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        started = process.waitForStarted(5000);
    }
    ~Helper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    QProcess process;
    bool started = false;
};

struct FirstFrameSetting {
    FirstFrame ours;
    double feh = NAN;
};

FirstFrameSetting firstFrameSetting(const std::string& self, const std::string& path, const std::string& png,
                                    int rounds, const QProcessEnvironment& environment)
{
    // Both windows go to the top left of the screen, framed or not; the
    // pixel lies in the picture of each.
    const QPoint probe(400, 300 + topStripHeight);
    std::vector<double> ours, oursWindow, feh;
    for (int round = 0; round < rounds; ++round) {
        FirstFrame o = firstFrameOf(self, TELMORA_PLAYER, {QString::fromStdString(path)}, probe, environment);
        ours.push_back(o.pictureMs);
        oursWindow.push_back(o.windowMs);
        feh.push_back(firstFrameOf(self, "feh", {"--geometry", "+0+0", QString::fromStdString(png)}, probe,
                                   environment)
                          .pictureMs);
    }
    return {{median(ours), median(oursWindow)}, median(feh)};
}

std::vector<FirstFrameSetting> firstFrameRuns(const std::string& self, const std::filesystem::path& dir, int rounds)
{
    if (QApplication::platformName() != "xcb")
        return {};
    const std::string path = (dir / "first.qzt").string(), png = (dir / "first.png").string();
    RecordingBuilder b;
    b.header("first", 1920, 1080);
    // A second record keeps "end of file!" off the screen.
    b.solid("", 0, 0, 1920, 1080, firstFrameGray).solid("", 0, 0, 1, 1, 0);
    b.writeTo(path);
    QImage picture(1920, 1080, QImage::Format_Grayscale8);
    picture.fill(qRgb(firstFrameGray, firstFrameGray, firstFrameGray));
    picture.save(QString::fromStdString(png));
    warm(path);
    warm(png);
    std::vector<FirstFrameSetting> settings;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    settings.push_back(firstFrameSetting(self, path, png, rounds, environment));
    {
        Helper bus("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QByteArray address;
        while (bus.started && !bus.process.canReadLine() && bus.process.waitForReadyRead(5000)) {
        }
        address = bus.process.readLine().trimmed();
        if (address.isEmpty()) {
            settings.push_back({});
            settings.push_back({});
        } else {
            environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
            settings.push_back(firstFrameSetting(self, path, png, rounds, environment));
            Helper manager("openbox", {});
            for (int i = 0; i < 100 && manager.started && !windowManagerFrames(); ++i)
                QThread::msleep(50);
            settings.push_back(windowManagerFrames() ? firstFrameSetting(self, path, png, rounds, environment)
                                                     : FirstFrameSetting{});
        }
    }
    std::filesystem::remove(path);
    std::filesystem::remove(png);
    return settings;
}

void printFirstFrame(const std::vector<FirstFrameSetting>& settings)
{
    if (settings.size() != 3)
        return;
    std::printf("\n%-36s %10s %10s %10s\n", "start to the first frame, median ms", "X alone", "+ bus",
                "+ openbox");
    auto row = [&](const char* name, auto value) {
        std::printf("%-36s", name);
        for (const FirstFrameSetting& s : settings)
            std::printf(" %s", figure(value(s), 1, 10).c_str());
        std::printf("\n");
    };
    row("ours, the picture", [](const FirstFrameSetting& s) { return s.ours.pictureMs; });
    row("ours, anything of the window", [](const FirstFrameSetting& s) { return s.ours.windowMs; });
    row("feh, the picture", [](const FirstFrameSetting& s) { return s.feh; });
    std::fflush(stdout);
}

// In a child of its own: the peak resident memory while playing a file.
int peakMode(const std::string& path)
{
    Boxes boxes;
    Form1 form;
    form.show();
    settle();
    if (!path.empty()) {
        openIn(form, path, false);
        control<QAbstractButton>(form, "Command3")->click();
    }
    // VmHWM, unlike getrusage, starts afresh at exec and so holds only
    // this process's own peak.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kilobytes = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1)
            break;
    if (status)
        std::fclose(status);
    std::printf("%ld\n", kilobytes);
    return 0;
}

long peakKilobytes(const std::string& self, const std::string& path)
{
    QProcess child;
    child.start(QString::fromStdString(self), {"--peak", QString::fromStdString(path)});
    child.waitForFinished(600000);
    return child.readAllStandardOutput().trimmed().toLong();
}

// Only continuous playback of full frames of the given size, for a profiler
// to watch: telmora_bench --play WIDTH HEIGHT [ROUNDS]
int playMode(int width, int height, int rounds)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "telmora-play-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    Recording r = writeFullFrames((dir / "play.qzt").string(), width, height, 300);
    for (int round = 0; round < rounds; ++round) {
        double openLatency = 0;
        std::clock_t cpu = std::clock();
        double fps = playerSpeed(r, openLatency).fps;
        double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
        std::printf("%.1f fps, %.3f ms of processor time per frame\n", fps, cpuMs / 300);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}

// A new folder of the benchmark's own, which the caller removes.
std::filesystem::path scratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "telmora-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak") {
        QApplication app(argc, argv);
        return peakMode(argv[2]);
    }
    if (argc == 6 && std::string(argv[1]) == "--watch") {
        QApplication app(argc, argv);
        return watchMode(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), std::stod(argv[5]));
    }
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    QApplication app(argc, argv);
    if (argc == 2 && std::string(argv[1]) == "--back-to-back") {
        std::filesystem::path dir = scratchFolder();
        printBackToBack(backToBackRuns(dir, 3, writeFullFrames((dir / "1080.qzt").string(), 1920, 1080, 300)));
        std::filesystem::remove_all(dir);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--on-time") {
        std::filesystem::path dir = scratchFolder();
        printOnTime(onTimeRuns(std::filesystem::canonical("/proc/self/exe").string(), dir, 3));
        std::filesystem::remove_all(dir);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--first-frame") {
        std::filesystem::path dir = scratchFolder();
        printFirstFrame(firstFrameRuns(std::filesystem::canonical("/proc/self/exe").string(), dir, 7));
        std::filesystem::remove_all(dir);
        return 0;
    }
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--play")
        return playMode(std::stoi(argv[2]), std::stoi(argv[3]), argc == 5 ? std::stoi(argv[4]) : 8);
    std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::filesystem::path dir = scratchFolder();
    const int frames = quick ? 60 : 300;
    const int rounds = 3;
    std::printf("platform %s, %d frames per speed run, medians of %d rounds for full frames, "
                "conversion %s\n\n",
                qPrintable(QApplication::platformName()), frames, rounds, grayToRgb32Version());

    struct Case {
        const char* name;
        Recording recording;
        std::string rawPath;  // the same frames for the peer; none for small rectangles
        View view = View::oneToOne;
        bool limited = true;  // measured against the limit, in rounds
    };
    std::string raw1080 = (dir / "1080.gray").string(), raw480 = (dir / "480.gray").string();
    std::string raw2160 = (dir / "2160.gray").string();
    // A third as many frames of four times the pixels.
    const Recording uhd = writeFullFrames((dir / "2160.qzt").string(), 3840, 2160, frames / 3, raw2160);
    std::vector<Case> cases = {
        {"1920x1080 full frames",
         writeFullFrames((dir / "1080.qzt").string(), 1920, 1080, frames, raw1080), raw1080},
        {"640x480 full frames", writeFullFrames((dir / "480.qzt").string(), 640, 480, frames, raw480),
         raw480},
        {"3840x2160 full frames", uhd, raw2160},
        {"3840x2160, fit", uhd, {}, View::fit},
        // 1080p frames in the far corner of a 4K screen, the window scrolled there.
        {"1080p, scrolled", writeFullFrames((dir / "scrolled.qzt").string(), 1920, 1080, frames, {},
                                            3840, 2160),
         {}, View::scrolledToTheEnd},
        {"small rectangles", writeSmallRects((dir / "small.qzt").string(), frames * 20), {}, View::oneToOne,
         false},
    };
    struct Row {
        double fps, megabytes, open, repaints, refFps, refMegabytes, peer, plainLimit, limit;
    };
    std::vector<Row> rows;
    for (auto& c : cases) {
        // Rounds alternate ours, peer and limits, so that a burst of load on
        // the shared machine falls on all of them alike.
        std::vector<double> fps, megabytes, opens, repaints, peers, plainLimits, limits;
        for (int round = 0; round < (c.limited ? rounds : 1); ++round) {
            double openLatency = 0;
            Speed ours = playerSpeed(c.recording, openLatency, c.view);
            fps.push_back(ours.fps);
            megabytes.push_back(ours.megabytesPerSecond);
            opens.push_back(openLatency);
            repaints.push_back(ours.repaintsPerSecond);
            if (!c.limited)
                continue;
            if (!c.rawPath.empty())
                peers.push_back(peerFps(c.recording, c.rawPath));
            plainLimits.push_back(limitFps(c.recording, grayToRgb32Portable));
            limits.push_back(limitFps(c.recording, grayToRgb32));
        }
        Speed ref = referenceSpeed(c.recording);
        rows.push_back({median(fps), median(megabytes), median(opens), median(repaints), ref.fps,
                        ref.megabytesPerSecond, median(peers), median(plainLimits), median(limits)});
    }
    std::vector<BackToBack> backToBack = backToBackRuns(dir, rounds, cases[0].recording);

    for (auto& c : cases) {
        std::filesystem::remove(c.recording.path);
        if (!c.rawPath.empty())
            std::filesystem::remove(c.rawPath);
    }

    std::printf("%-22s %10s %10s %12s %10s %8s %10s %11s\n", "continuous playback", "fps", "MB/s",
                "reference fps", "ref MB/s", "ratio", "open ms", "repaints/s");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Row& r = rows[i];
        std::printf("%-22s %10.1f %10.1f %12.1f %10.1f %8.2f %10.2f %11.1f\n", cases[i].name, r.fps,
                    r.megabytes, r.refFps, r.refMegabytes, r.fps / r.refFps, r.open * 1000,
                    r.repaints);
    }
    // The limit converts with what the window itself uses on this processor;
    // the plain limit with the portable loop, a yardstick that stays put.
    std::printf("\n%-22s %10s %10s %10s %10s %10s %11s %11s\n", "against peer and limit", "fps",
                "peer fps", "ours/peer", "limit fps", "ours/limit", "plain limit", "ours/plain");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].limited)
            continue;
        const Row& r = rows[i];
        std::printf("%-22s %10.1f %s %s %s %s %s %s\n", cases[i].name, r.fps,
                    figure(r.peer, 1, 10).c_str(), figure(r.fps / r.peer, 2, 10).c_str(),
                    figure(r.limit, 1, 10).c_str(), figure(r.fps / r.limit, 2, 10).c_str(),
                    figure(r.plainLimit, 1, 11).c_str(), figure(r.fps / r.plainLimit, 2, 11).c_str());
    }

    printBackToBack(backToBack);
    std::printf("\n%-22s %12s %12s %12s\n", "timed, painted - due", "median ms", "largest ms",
                "earliest ms");
    for (const char* delay : {"0.1", "0.056"}) {
        std::string path = (dir / "timed.qzt").string();
        int records = quick ? 15 : 50;
        writeTimed(path, delay, records);
        Accuracy a = timedAccuracy(path, std::stod(delay) * 1000);
        std::printf("%-22s %12.3f %12.3f %12.3f\n", (std::to_string(records) + " records at " + delay + " s").c_str(),
                    a.medianMs, a.largestMs, a.earliestMs);
        std::fflush(stdout);
    }

    // These watch the screen itself, so they need an X server.
    if (QApplication::platformName() == "xcb") {
        printOnTime(onTimeRuns(self, dir, quick ? 1 : 3));
        printFirstFrame(firstFrameRuns(self, dir, quick ? 3 : 7));
    }

    std::printf("\n%-40s %12s\n", "timed playback to its end", "late ms");
    {
        std::string path = (dir / "timed.qzt").string();
        // 101 records 0.1 s apart: 10 s on the recording's clock.
        writeTimed(path, "0.1", 101);
        for (bool load : {false, true}) {
            double late = endLateness(path, 10000, load);
            std::printf("%-40s %12.1f\n", load ? "101 records at 0.1 s, all cores busy" : "101 records at 0.1 s, idle", late);
            std::fflush(stdout);
        }
    }

    std::printf("\n%-22s %12s\n", "peak memory", "MB");
    std::string shortPath = (dir / "short.qzt").string(), longPath = (dir / "long.qzt").string();
    writeFullFrames(shortPath, 1920, 1080, 10);
    writeFullFrames(longPath, 1920, 1080, quick ? 40 : 160);
    std::string hugePath = (dir / "huge.qzt").string();
    RecordingBuilder huge;
    huge.header("huge", 640, 480);
    for (int i = 0; i < 8; ++i)
        huge.record("", 0, 0, 32767, 32767, std::vector<std::uint8_t>(64, 200));
    huge.writeTo(hugePath);
    long idle = peakKilobytes(self, "");
    long hugePeak = peakKilobytes(self, hugePath);
    long shortPeak = peakKilobytes(self, shortPath);
    long longPeak = peakKilobytes(self, longPath);
    std::printf("%-22s %12.1f\n", "idle window", idle / 1024.0);
    std::printf("%-22s %12.1f\n", "32767x32767 claims, 1 kB", hugePeak / 1024.0);
    std::printf("%-22s %12.1f\n", "short 1920x1080 (21 MB)", shortPeak / 1024.0);
    std::printf("%-22s %12.1f\n", quick ? "long 1920x1080 (83 MB)" : "long 1920x1080 (332 MB)",
                longPeak / 1024.0);
    std::printf("%-22s %12.1f\n", "long minus short", (longPeak - shortPeak) / 1024.0);
    std::filesystem::remove_all(dir);
    return 0;
}
