// Measures playback through the real window and player: continuous speed
// against a reference painter in the same run, open latency, timed-playback
// accuracy and peak memory. Runs on whatever Qt platform it is given
// (offscreen, or an X server). Usage: telmora_bench [--quick]

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Form1.h"
#include "RecordingBuilder.h"

using namespace telmora;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Recording {
    std::string path;
    int width, height;
    std::vector<std::pair<std::uint64_t, std::pair<int, int>>> frames;  // pixel offset, size
    std::uint64_t pixelBytes = 0;
};

// Full-screen frames whose content changes from frame to frame.
Recording writeFullFrames(const std::string& path, int width, int height, int count)
{
    Recording r{path, width, height, {}, 0};
    std::FILE* out = std::fopen(path.c_str(), "wb");
    RecordingBuilder head;
    head.header("bench", width, height);
    std::fwrite(head.bytes().data(), 1, head.size(), out);
    std::uint64_t offset = head.size();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int f = 0; f < count; ++f) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(x + y + f * 7);
        RecordingBuilder rec;
        rec.record("", 0, 0, width, height, {});
        std::fwrite(rec.bytes().data(), 1, rec.size(), out);
        std::fwrite(pixels.data(), 1, pixels.size(), out);
        offset += rec.size();
        r.frames.push_back({offset, {width, height}});
        offset += pixels.size();
        r.pixelBytes += pixels.size();
    }
    std::fclose(out);
    return r;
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
        r.frames.push_back({before + 14, {w, h}});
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
    double fps, megabytesPerSecond;
};

// Continuous Play through the rest of the recording after Open painted its
// first record.
Speed playerSpeed(const Recording& r, double& openLatency)
{
    Boxes boxes;
    Form1 form;
    form.show();
    settle();
    auto start = Clock::now();
    openIn(form, r.path, false);
    QApplication::processEvents();
    openLatency = secondsSince(start);
    settle();
    start = Clock::now();
    control<QAbstractButton>(form, "Command3")->click();
    double seconds = std::chrono::duration<double>(boxes.when("end of file!") - start).count();
    std::size_t frames = r.frames.size() - 1;
    double bytes = bytesAfterFirst(r);
    return {frames / seconds, bytes / seconds / 1e6};
}

// The simplest faithful painter: each frame's pixels converted row by row into
// an image, events processed after every row, one repaint per frame.
class Reference : public QWidget {
public:
    explicit Reference(const Recording& r) : image(r.width, r.height + 45, QImage::Format_RGB32)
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
            auto* line = reinterpret_cast<QRgb*>(view.image.scanLine(y + 45));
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak") {
        QApplication app(argc, argv);
        return peakMode(argv[2]);
    }
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    QApplication app(argc, argv);
    std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::string pattern = (std::filesystem::temp_directory_path() / "telmora-bench-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    const int frames = quick ? 60 : 300;
    std::printf("platform %s, %d frames per speed run\n\n", qPrintable(QApplication::platformName()),
                frames);

    std::printf("%-22s %10s %10s %12s %10s %8s %10s\n", "continuous playback", "fps", "MB/s",
                "reference fps", "ref MB/s", "ratio", "open ms");
    struct Case {
        const char* name;
        Recording recording;
    };
    std::vector<Case> cases = {
        {"1920x1080 full frames", writeFullFrames((dir / "1080.qzt").string(), 1920, 1080, frames)},
        {"640x480 full frames", writeFullFrames((dir / "480.qzt").string(), 640, 480, frames)},
        {"small rectangles", writeSmallRects((dir / "small.qzt").string(), frames * 20)},
    };
    for (auto& c : cases) {
        double openLatency = 0;
        Speed ours = playerSpeed(c.recording, openLatency);
        Speed ref = referenceSpeed(c.recording);
        std::printf("%-22s %10.1f %10.1f %12.1f %10.1f %8.2f %10.2f\n", c.name, ours.fps,
                    ours.megabytesPerSecond, ref.fps, ref.megabytesPerSecond, ours.fps / ref.fps,
                    openLatency * 1000);
        std::fflush(stdout);
        std::filesystem::remove(c.recording.path);
    }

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
