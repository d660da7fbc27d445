// Moving through a recording, measured: seeks in a long sparse recording
// beside replaying from the start, the index scan beside probe, what
// navigation holds in memory, and how closely timed playback keeps the
// recording's clock. Needs no window: the view copies each row into an image
// of the recorded screen, as the window's canvas does. Linux only.
//
//   telmora_seek_bench [--quick | --finds | --cold]; --cold for the far seeks
//   right after a cold Open alone

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/AllCoresBusy.h"
#include "player/Player.h"
#include "player/SeekEngine.h"
#include "probe/Probe.h"
#include "recording/Clock.h"
#include "recording/RecordIndex.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"

using namespace telmora;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Resident memory of this process, in MB.
double residentMb()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The recorded screen as the window's canvas holds it, and a timer that the
// bench fires itself. `spinPerRow` stands for what a window spends on each
// row it paints and the events it delivers.
class CopyView : public PlayerView {
public:
    CopyView(std::string path, int width, int height)
        : path(std::move(path)), width(width), height(height),
          screen(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    {
    }
    std::string pathText() override { return path; }
    std::string caption() override { return captionText; }
    void setCaption(const std::string& text) override { captionText = text; }
    double twipsPerPixelX() override { return 15; }
    double twipsPerPixelY() override { return 15; }
    int pathFieldHeight() override { return 19; }
    void setWindowWidth(double) override {}
    void setWindowHeight(double) override {}
    void setStepEnabled(bool) override {}
    void setPixel(int x, int y, std::uint8_t g) override { paintRow(x, y, &g, 1); }
    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count) override
    {
        if (!painting) {
            painting = true;
            paintStartedAt = Clock::now();
        }
        y -= topStripHeight;
        if (y < 0 || y >= height || x < 0 || x >= width)
            return;
        std::memcpy(screen.data() + static_cast<std::size_t>(y) * width + x, grays,
                    std::min<std::size_t>(count, static_cast<std::size_t>(width - x)));
    }
    void showMessage(Notice, const std::string& text) override { messages.push_back(text); }
    void processPendingEvents() override
    {
        if (spinPerRow.count() > 0) {
            auto until = Clock::now() + spinPerRow;
            while (Clock::now() < until) {
            }
        }
    }
    bool timingChecked() override { return timed; }
    // The timer counts from when it is set, on the machine's clock.
    void setTimerInterval(int ms) override
    {
        armedAt = Clock::now();
        intervalMs = ms;
        onTime += std::chrono::milliseconds(ms);
    }
    void enableTimer() override { timerOn = true; }
    void disableTimer() override { timerOn = false; }
    // Before the mend each wait was counted from its own tick. A view whose
    // clock moves only by the intervals the timer is set to, as if every
    // tick came on time, makes the player count so again.
    Clock::time_point now() override
    {
        return tickOnTime ? onTime : Clock::now();
    }
    void endProgram() override {}

    Clock::time_point due() const { return armedAt + std::chrono::milliseconds(intervalMs); }

    std::string path;
    std::string captionText;
    int width, height;
    std::vector<std::uint8_t> screen;
    std::vector<std::string> messages;
    bool timed = false;
    bool timerOn = false;
    int intervalMs = 0;
    Clock::time_point armedAt{};
    bool tickOnTime = false;
    Clock::time_point onTime{};
    bool painting = false;
    Clock::time_point paintStartedAt{};
    std::chrono::microseconds spinPerRow{0};
};

struct Sparse {
    std::string path;
    int width, height;
    std::uint64_t recordsStart;
    std::uint64_t bytes;
    int records;
    std::int64_t lengthMs;
};

// A recording of `records` records of width x (height - 20) pixels, 0.1 s
// apart, each a little lower than the one before, over `shifts` rows: with
// 21 two of them paint the whole screen between them, so the scan finds
// restarts everywhere; with 20 the bottom row is never painted and seeks
// need snapshots. Only every 97th record's pixels are written; the rest are
// holes in the file, read as black.
Sparse writeSparse(const std::string& path, int width, int height, int records, int shifts)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    auto put = [&](const void* data, std::size_t n, std::uint64_t at) {
        if (::pwrite(fd, data, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
            std::perror("pwrite");
            std::exit(1);
        }
    };
    RecordingBuilder head;
    head.header("sparse", static_cast<unsigned>(width), static_cast<unsigned>(height));
    put(head.bytes().data(), head.size(), 0);
    std::uint64_t at = head.size();
    const int h = height - 20;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * h);
    for (int k = 1; k <= records; ++k) {
        // The header alone: the pixels are written below, or left a hole.
        RecordingBuilder rec;
        rec.record("0.1", 0, static_cast<unsigned>(k % shifts), static_cast<unsigned>(width),
                   static_cast<unsigned>(h), {});
        put(rec.bytes().data(), rec.size(), at);
        at += rec.size();
        if (k % 97 == 1) {
            for (int y = 0; y < h; ++y)
                std::memset(pixels.data() + static_cast<std::size_t>(y) * width,
                            (k + y) % 255 + 1, static_cast<std::size_t>(width));
            put(pixels.data(), pixels.size(), at);
        }
        at += pixels.size();
    }
    if (::ftruncate(fd, static_cast<off_t>(at)) != 0) {
        std::perror("ftruncate");
        std::exit(1);
    }
    ::close(fd);
    return {path, width, height, head.size(), at, records, std::int64_t(records - 1) * 100};
}

// The time from asking the engine for a preview to its being ready, as the
// window's timeline asks for one a third of the screen wide, at `count`
// random times; the position is checked to stay where it was.
std::vector<double> previewLatencies(Player& player, std::int64_t lengthMs, int width, int height, int count)
{
    std::mt19937 rng(27);
    std::uniform_int_distribution<std::int64_t> anyTime(0, lengthMs);
    const PlaybackStatus before = player.status();
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        std::mutex mutex;
        std::condition_variable came;
        bool ready = false;
        const auto start = Clock::now();
        player.seekEngine()->requestPreview(anyTime(rng), (width + 2) / 3, height, [&](const SeekEngine::Preview&) {
            std::lock_guard lock(mutex);
            ready = true;
            came.notify_all();
        });
        std::unique_lock lock(mutex);
        came.wait(lock, [&] { return ready; });
        times.push_back(msSince(start));
    }
    player.seekEngine()->cancelPreview();
    if (player.status().record != before.record || player.status().positionMs != before.positionMs)
        std::printf("  (a preview moved the position)\n");
    return times;
}

void seeks(const Sparse& rec, const char* what, int count, bool beside)
{
    std::printf("\n%s: %d records of %dx%d, %.2f GB (sparse), %.0f s long\n", what, rec.records,
                rec.width, rec.height, static_cast<double>(rec.bytes) / 1e9,
                static_cast<double>(rec.lengthMs) / 1000);

    // The index scan beside probe, each reading the whole file once.
    if (beside) {
        RecordingFile file;
        file.open(rec.path, RecordingFile::Reading::FrontToBack);
        RecordIndex index;
        std::atomic<bool> stop{false};
        auto start = Clock::now();
        scanRecords(file, rec.recordsStart, rec.width, rec.height, index, stop);
        double scanMs = msSince(start);
        start = Clock::now();
        ProbeReport report = probeRecording(rec.path);
        double probeMs = msSince(start);
        std::printf("%-46s %10s %10s %8s\n", "finding the records", "ms", "probe ms", "ratio");
        std::printf("%-46s %10.1f %10.1f %8.4f\n", "index scan (headers only) beside probe",
                    scanMs, probeMs, scanMs / probeMs);
        if (index.totals().records != report.records)
            std::printf("  (the scan found %llu records, probe %llu)\n",
                        static_cast<unsigned long long>(index.totals().records),
                        static_cast<unsigned long long>(report.records));
    }

    std::mt19937 rng(20);
    std::uniform_int_distribution<std::int64_t> anyTime(0, rec.lengthMs);
    double before = residentMb();
    CopyView view(rec.path, rec.width, rec.height);
    Player player(view);
    auto start = Clock::now();
    player.open();
    double openMs = msSince(start);
    // A seek at once, before the background pass has got far.
    start = Clock::now();
    player.seekToFraction(9);
    double firstSeekMs = msSince(start);
    player.seekEngine()->waitUntilIdle();
    double passMs = msSince(start);

    std::vector<double> times;
    std::uint64_t mostReplayed = 0;
    for (int i = 0; i < count; ++i) {
        std::int64_t target = anyTime(rng);
        start = Clock::now();
        player.seekTo(target);
        times.push_back(msSince(start));
        mostReplayed = std::max(mostReplayed, player.seekEngine()->lastReplayBytes());
    }
    double after = residentMb();
    const std::vector<double> previews = previewLatencies(player, rec.lengthMs, rec.width, rec.height, count);
    const double afterPreviews = residentMb();
    SeekEngine::SnapshotStats stats = player.seekEngine()->snapshotStats();

    std::printf("%-46s %10s %10s\n", "seeks", "median ms", "worst ms");
    std::printf("%-46s %10.2f %10.2f\n", ("random seeks (" + std::to_string(count) + ")").c_str(),
                median(times), worst(times));
    std::printf("%-46s %10.2f %10.2f\n",
                ("previews a third wide, asked to ready (" + std::to_string(count) + ")").c_str(),
                median(previews), worst(previews));
    if (beside) {
        // Without seeks: stepping from the first record to the target.
        std::vector<double> replays;
        std::mt19937 rng2(20);
        for (int i = 0; i < 3; ++i) {
            const auto k = static_cast<std::uint64_t>(anyTime(rng2) / 100 + 1);
            CopyView stepped(rec.path, rec.width, rec.height);
            Player from(stepped);
            start = Clock::now();
            from.open();
            while (from.status().record < k)
                from.step();
            replays.push_back(msSince(start));
        }
        std::printf("%-46s %10.1f %10.1f\n",
                    ("stepping from the start to the same (" + std::to_string(replays.size()) + ")").c_str(),
                    median(replays), worst(replays));
    }
    std::printf("Open to the first record %.1f ms; a seek to 90 %% right after Open %.1f ms; "
                "background pass done %.0f ms after Open\n",
                openMs, firstSeekMs, passMs);
    std::printf("snapshots: %zu holding %.2f MB (budget %.2f MB), %.1f MB apart; a seek replayed "
                "%.1f MB at most\n",
                stats.count, static_cast<double>(stats.bytes) / (1 << 20),
                static_cast<double>(player.seekEngine()->limits().snapshotBytes) / (1 << 20),
                static_cast<double>(stats.spacingBytes) / (1 << 20),
                static_cast<double>(mostReplayed) / (1 << 20));
    std::printf("resident memory after Open and the seeks, beyond before: %.1f MB (the view's "
                "screen %.1f MB of it)\n",
                after - before, static_cast<double>(view.screen.size()) / (1 << 20));
    std::printf("resident memory the previews added: %.2f MB\n", afterPreviews - after);
}

// A header that claims 32767 x 32767 with two small records: what the
// previews and the activity add to what the player holds.
void hugeHeader(const std::string& path, int count)
{
    RecordingBuilder b;
    b.header("huge", 32767, 32767).solid("0.1", 100, 100, 16, 16, 0x28);
    // A second record keeps the recording open after Open.
    b.solid("0.1", 0, 0, 1, 1, 0x50);
    b.writeTo(path);
    CopyView view(path, 1280, 720);
    Player player(view);
    runEvent(view, [&] { player.open(); });
    if (!player.seekEngine()) {
        std::printf("\nthe header claiming 32767x32767 did not open: %s\n",
                    view.messages.empty() ? "no message" : view.messages.front().c_str());
        return;
    }
    player.seekEngine()->waitUntilIdle();
    const double before = residentMb();
    const std::vector<double> previews = previewLatencies(player, 100, 1280, 720, count);
    std::vector<ActivitySpan> spans = player.seekEngine()->recordIndex().activity(1264, player.status().lengthMs);
    std::printf("\na header claiming 32767x32767, two small records: previews median %.2f ms, worst %.2f ms; "
                "resident memory the previews and the activity added: %.2f MB\n",
                median(previews), worst(previews), residentMb() - before);
}

// Finds through a long recording: F3 from the first record in a region that
// no record changes, which reads the headers of every record; Shift+F3 from
// the last record in a square that every record paints, which reads its
// pixels of every record; both as the window runs them, and what the find
// holds beside the window's player.
void finds(const Sparse& rec, const char* what)
{
    std::printf("\n%s: %d records of %dx%d, %.2f GB (sparse), %.0f s long\n", what, rec.records,
                rec.width, rec.height, static_cast<double>(rec.bytes) / 1e9,
                static_cast<double>(rec.lengthMs) / 1000);
    CopyView view(rec.path, rec.width, rec.height);
    Player player(view);
    player.open();
    player.seekEngine()->waitUntilIdle();
    std::printf("%-52s %10s %10s %10s %12s\n", "finds", "first ms", "again ms", "record", "memory MB");
    struct Find {
        const char* name;
        Rectangle region;
        bool forward;
    };
    for (const Find& f : {Find{"F3, the bottom row no record paints", {0, rec.height - 1, rec.width, 1}, true},
                          Find{"Shift+F3 from the last, a 64x64 square at the centre",
                               {rec.width / 2 - 32, rec.height / 2 - 32, 64, 64}, false},
                          Find{"Shift+F3 from the last, the whole screen", {0, 0, rec.width, rec.height}, false}}) {
        // The first reads what the page cache no longer holds after the
        // background pass; the second finds it there.
        double ms[2] = {0, 0};
        double grown = 0;
        for (double& took : ms) {
            if (f.forward)
                player.seekToFirst();
            else
                player.seekToLast();
            const double before = residentMb();
            const auto start = Clock::now();
            player.seekToChange(f.region, f.forward);
            took = msSince(start);
            grown = std::max(grown, residentMb() - before);
        }
        std::printf("%-52s %10.1f %10.1f %10llu %12.1f\n", f.name, ms[0], ms[1],
                    static_cast<unsigned long long>(player.status().record), grown);
    }
}

// What a find holds on a header that claims the largest screen, its whole
// screen the region, beside the player without it.
void findOnAHugeHeader(const std::string& path)
{
    RecordingBuilder b;
    b.header("huge", 32767, 32767);
    for (int k = 0; k < 200; ++k)
        b.solid("0.1", static_cast<unsigned>(k * 150), static_cast<unsigned>(k * 150), 64, 64,
                static_cast<std::uint8_t>(k));
    b.writeTo(path);
    CopyView view(path, 1, 1);
    Player player(view);
    player.open();
    player.seekEngine()->waitUntilIdle();
    player.seekToFirst();
    const double before = residentMb();
    const auto start = Clock::now();
    player.seekToChange({0, 0, 32767, 32767}, true);
    const double ms = msSince(start);
    std::printf("\n%-52s %10.1f %10llu %12.1f\n", "F3 on a header of 32767x32767, its whole screen", ms,
                static_cast<unsigned long long>(player.status().record), residentMb() - before);
}

struct Drift {
    double lastMs, medianMs, worstMs;
};

// Plays the records timed, firing the timer when it is due; lateness is how
// long after its due time (the moment Play was clicked plus the record's
// time on the clock) each record's painting starts.
Drift drift(const std::string& path, bool tickOnTime, bool loaded)
{
    AllCoresBusy busy(loaded);
    CopyView view(path, 640, 480);
    view.timed = true;
    // About what the window spends on a record of 8 rows.
    view.spinPerRow = std::chrono::microseconds(90);
    Player player(view);
    player.open();
    view.tickOnTime = tickOnTime;
    const Clock::time_point start = Clock::now();
    view.onTime = start;
    player.play();
    std::vector<double> late;
    while (view.timerOn) {
        std::this_thread::sleep_until(view.due());
        view.painting = false;
        runEvent(view, [&] { player.timerTick(); });
        if (view.painting) {
            double dueMs = static_cast<double>(player.status().recordMs);
            late.push_back(std::chrono::duration<double, std::milli>(view.paintStartedAt - start).count() - dueMs);
        }
    }
    return {late.empty() ? 0 : late.back(), median(late), worst(late)};
}

// A 1280x720 screen, a record every 0.1 s, each a band of whole rows below
// the one before, from the top again once a band reaches the bottom, every
// byte written, so that nothing of it is a hole the disk need not read.
// With bandRows 0: two hours, 72000 records of 36 or 37 rows (a third of them
// 36), 3.38 GB; the rows below the last band of a pass (some 20) are never
// painted, and a restart holds only once every row the records touched is
// painted whole again. With 46: 57600 records of 46 rows (the last of a
// pass 30), 3.32 GB, the screen repainted whole every 16 records.
Sparse writeColdRecording(const std::string& path, int bandRows)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const int width = 1280, height = 720, records = bandRows > 0 ? 57600 : 72000;
    auto field = [](std::string& s, unsigned v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    std::string head = "KASPUL01";
    head += static_cast<char>(4);
    head += "cold";
    field(head, width);
    field(head, height);
    std::fwrite(head.data(), 1, head.size(), f);
    std::uint64_t at = head.size();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * std::max(bandRows, 37));
    int y = 0;
    for (int k = 0; k < records; ++k) {
        int h = bandRows > 0 ? bandRows : k % 3 ? 37 : 36;
        if (bandRows > 0 ? y >= height : y + h > height)
            y = 0;
        h = std::min(h, height - y);
        std::string rec = "REC";
        rec += static_cast<char>(3);
        rec += "0.1";
        rec += '\0';
        field(rec, 0);
        field(rec, static_cast<unsigned>(y));
        field(rec, width);
        field(rec, static_cast<unsigned>(h));
        rec += '\0';
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i / width + static_cast<std::size_t>(k)) % 251);
        std::fwrite(rec.data(), 1, rec.size(), f);
        std::fwrite(pixels.data(), 1, static_cast<std::size_t>(width) * h, f);
        at += rec.size() + static_cast<std::uint64_t>(width) * h;
        y += h;
    }
    if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) {
        std::perror("fsync");
        std::exit(1);
    }
    std::fclose(f);
    return {path, width, height, head.size(), at, records, std::int64_t(records - 1) * 100};
}

// Drops the file's pages from the page cache; written back first, since
// dirty pages stay.
void dropFromCache(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// A plain read of the whole file, as cat does: what streaming it costs.
double plainReadMs(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<char> piece(std::size_t{1} << 17);
    auto start = Clock::now();
    while (::read(fd, piece.data(), piece.size()) > 0) {
    }
    double ms = msSince(start);
    ::close(fd);
    return ms;
}

// A far seek right after Open with nothing of the file in the page cache:
// End and 9, as the window's keys call them, in rounds that alternate them
// with a plain read of the file, each after dropping the file from the cache.
void coldSeeks(const std::string& path, int rounds, int bandRows)
{
    Sparse rec = writeColdRecording(path, bandRows);
    std::vector<double> ends, nines, reads, opens, scans;
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            dropFromCache(path);
            CopyView view(rec.path, rec.width, rec.height);
            Player player(view);
            auto start = Clock::now();
            player.open();
            opens.push_back(msSince(start));
            start = Clock::now();
            // Both keys wait for the scan's end first.
            player.seekEngine()->totalsAtEnd();
            scans.push_back(msSince(start));
            if (which == 0)
                player.seekToLast();
            else
                player.seekToFraction(9);
            (which == 0 ? ends : nines).push_back(msSince(start));
        }
        dropFromCache(path);
        reads.push_back(plainReadMs(path));
    }
    std::printf("\nright after a cold Open: %d records of %dx%d, %.2f GB, %.0f s long, bands of %s, "
                "medians of %d\n",
                rec.records, rec.width, rec.height, static_cast<double>(rec.bytes) / 1e9,
                static_cast<double>(rec.lengthMs) / 1000,
                bandRows > 0 ? (std::to_string(bandRows) + " rows (a restart every 16 records)").c_str()
                             : "36 or 37 rows (a restart every 20 records)",
                rounds);
    std::printf("%-46s %10s %10s\n", "cold page cache", "median ms", "worst ms");
    std::printf("%-46s %10.1f %10.1f\n", "Open to the first record", median(opens), worst(opens));
    std::printf("%-46s %10.1f %10.1f\n", "the index scan's end after Open", median(scans), worst(scans));
    std::printf("%-46s %10.1f %10.1f\n", "End right after Open", median(ends), worst(ends));
    std::printf("%-46s %10.1f %10.1f\n", "9 (90 %) right after Open", median(nines), worst(nines));
    std::printf("%-46s %10.1f %10.1f\n", "plain read of the file (cat)", median(reads), worst(reads));
    std::fflush(stdout);
    std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const bool onlyFinds = argc > 1 && std::string(argv[1]) == "--finds";
    TempDir dir;
    if (argc > 1 && std::string(argv[1]) == "--cold") {
        coldSeeks(dir.file("cold.qzt"), 3, 0);
        coldSeeks(dir.file("cold.qzt"), 3, 46);
        return 0;
    }
    if (onlyFinds) {
        Sparse rec = writeSparse(dir.file("hour.qzt"), 1280, 720, 36000, 20);
        finds(rec, "an hour, its bottom row never painted");
        findOnAHugeHeader(dir.file("huge-find.qzt"));
        return 0;
    }
    const int records = quick ? 1200 : 10000;
    {
        Sparse rec = writeSparse(dir.file("sparse.qzt"), 1280, 720, records, 21);
        seeks(rec, "the screen repainted by every two records", quick ? 40 : 200, true);
    }
    {
        Sparse rec = writeSparse(dir.file("sparse.qzt"), 1280, 720, records, 20);
        seeks(rec, "its bottom row never repainted", quick ? 40 : 200, false);
    }

    {
        // An hour of 720p at 10 records a second.
        Sparse rec = writeSparse(dir.file("hour.qzt"), 1280, 720, quick ? 3600 : 36000, 20);
        finds(rec, quick ? "six minutes, its bottom row never painted" : "an hour, its bottom row never painted");
    }
    findOnAHugeHeader(dir.file("huge-find.qzt"));
    hugeHeader(dir.file("huge.qzt"), quick ? 10 : 50);

    if (!quick) {
        coldSeeks(dir.file("cold.qzt"), 3, 0);
        coldSeeks(dir.file("cold.qzt"), 3, 46);
    }

    std::string timed = dir.file("timed.qzt");
    {
        // Ten seconds of 0.1 s records, 8 rows each.
        RecordingBuilder recording;
        recording.header("timed", 640, 480);
        for (int k = 0; k <= 100; ++k)
            recording.solid("0.1", static_cast<std::uint8_t>(k % 64 * 8), 0, 8, 8,
                            static_cast<std::uint8_t>(k));
        recording.writeTo(timed);
    }
    std::printf("\n%-54s %8s %10s %9s\n", "timed drift, 101 records at 0.1 s (10 s)", "last ms",
                "median ms", "worst ms");
    for (bool loaded : {false, true}) {
        for (bool old : {true, false}) {
            Drift d = drift(timed, old, loaded);
            std::string name = std::string(old ? "each wait from its tick (before)" : "due times (now)") +
                               (loaded ? ", all cores busy" : ", idle");
            std::printf("%-54s %8.2f %10.2f %9.2f\n", name.c_str(), d.lastMs, d.medianMs, d.worstMs);
            std::fflush(stdout);
        }
    }
    return 0;
}
