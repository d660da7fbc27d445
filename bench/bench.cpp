// Measures playback through the real window and player: continuous speed
// against a reference painter, a general-purpose video player (the peer) and
// a bare read-and-convert loop (the limit) in the same run, open latency,
// timed-playback accuracy and peak memory. Runs on whatever Qt platform it is
// given (offscreen, or an X server); the peer runs only on an X server.
// Usage: telmora_bench [--quick], or telmora_bench --play WIDTH HEIGHT [ROUNDS] for a profiler
// to watch continuous playback alone.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QShortcut>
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

// How far each tick lands from the interval its timedstart set.
Accuracy timedAccuracy(const std::string& path)
{
    Boxes boxes;
    Form1 form;
    form.show();
    settle();
    openIn(form, path, true);
    auto* timer = control<QTimer>(form, "Timer1");
    Clock::time_point armed;
    int interval = 0;
    std::vector<double> errors;
    struct Arrival : QObject {
        Clock::time_point at;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Timer)
                at = Clock::now();
            return false;
        }
    } arrival;
    timer->installEventFilter(&arrival);
    // Runs after the window's own tick handler, which re-armed the timer.
    QObject::connect(timer, &QTimer::timeout, [&] {
        errors.push_back(std::chrono::duration<double, std::milli>(arrival.at - armed).count() - interval);
        armed = Clock::now();
        interval = timer->interval();
    });
    control<QAbstractButton>(form, "Command3")->click();
    armed = Clock::now();
    interval = timer->interval();
    QElapsedTimer limit;
    limit.start();
    while (boxes.shown.empty() && limit.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
        control<QAbstractButton>(form, "Command3")->click();
        QElapsedTimer limit;
        limit.start();
        while (boxes.shown.empty() && limit.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak") {
        QApplication app(argc, argv);
        return peakMode(argv[2]);
    }
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    QApplication app(argc, argv);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--play")
        return playMode(std::stoi(argv[2]), std::stoi(argv[3]), argc == 5 ? std::stoi(argv[4]) : 8);
    std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::string pattern = (std::filesystem::temp_directory_path() / "telmora-bench-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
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
    std::fflush(stdout);

    std::printf("\n%-22s %12s %12s %12s\n", "timed playback", "median ms", "largest ms",
                "earliest ms");
    for (const char* delay : {"0.1", "0.056"}) {
        std::string path = (dir / "timed.qzt").string();
        int records = quick ? 15 : 50;
        writeTimed(path, delay, records);
        Accuracy a = timedAccuracy(path);
        std::printf("%-22s %12.3f %12.3f %12.3f\n", (std::to_string(records) + " records at " + delay + " s").c_str(),
                    a.medianMs, a.largestMs, a.earliestMs);
        std::fflush(stdout);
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
