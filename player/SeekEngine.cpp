/*
 * Turns a time or record number into a place in the recording and repaints the screen as it stands
 * there. A query waits in awaitScan until the scan has come far enough, takes a nearby place from
 * the index and walks headers to the exact record; show() then asks restartFor where to begin and
 * replays into bands that go to the view. The background work scans first and takes snapshots
 * afterwards, both through passFile. Previews follow the same route with a thread and file handle
 * of their own, sampling pixels instead of painting bands.
 */
#include "player/SeekEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/WindowSize.h"
#include "recording/Clock.h"
#include "recording/Format.h"
#include "recording/RecordWalker.h"

namespace telmora {

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// Pixels are read in pieces of whole rows of about this size.
constexpr std::size_t rowChunk = std::size_t{1} << 18;

// Copies the rows of a record's rectangle that fall in rows y0 .. y1 of a
// screen `width` wide, whose rows y0 .. y1 `band` holds, reading them from
// `file` where the record's pixels start. Columns past the screen are
// dropped; the file is left anywhere.
void paintInto(RecordingFile& file, Bytes& buf, std::uint64_t pixelsAt, const Rectangle& r,
               int width, int y0, int y1, std::uint8_t* band)
{
    // The rectangle is clipped to the band before anything is read. One at y 10 with 20 rows,
    // against a band of rows 16 to 32, gives top 16 and bottom 30, so the seek below skips 6 rows
    // of w bytes.
    const int top = std::max(r.y, y0);
    const int bottom = std::min(r.y + r.h, y1);
    if (top >= bottom || r.x >= width || r.w == 0)
        return;
    const auto w = static_cast<std::size_t>(r.w);
    const std::size_t columns = std::min<std::size_t>(w, static_cast<std::size_t>(width - r.x));
    file.seek(pixelsAt + static_cast<std::uint64_t>(top - r.y) * w);
    // A rectangle 100 wide is read 2621 rows at a time. One wider than rowChunk still gets one row
    // per read, without which the loop would not advance.
    const int rowsPerRead = static_cast<int>(std::max<std::size_t>(1, rowChunk / w));
    for (int row = top; row < bottom;) {
        int rows = std::min(rowsPerRead, bottom - row);
        file.readField(w * static_cast<std::size_t>(rows), buf);
        for (int i = 0; i < rows; ++i, ++row) {
            std::size_t from = static_cast<std::size_t>(i) * w;
            // When the buffer holds less than was asked for, the rows it does hold are painted,
            // the last perhaps in part, and the rest of the band keeps what it had.
            if (from >= buf.size())
                return;
            std::memcpy(band + static_cast<std::size_t>(row - y0) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(r.x),
                        buf.data() + from, std::min(columns, buf.size() - from));
        }
    }
}

// Calls `meanwhile` once every eventSlice of a long replay; the clock is read
// only every so many records or bytes, which costs the replay nothing much.
class Breaks {
public:
    // Keeps a reference, so the function passed in must outlive this object.
    explicit Breaks(const SeekEngine::Meanwhile& meanwhile) : meanwhile(meanwhile) {}

    // False once `meanwhile` said to stop.
    bool replayed(std::uint64_t bytes)
    {
        if (!meanwhile)
            return true;
        sinceBytes += bytes;
        // The clock is looked at after 256 records or 1 MiB, whichever comes first, so both many
        // tiny records and a few huge ones reach it in time.
        if (++sinceRecords < 256 && sinceBytes < MiB)
            return true;
        sinceRecords = sinceBytes = 0;
        if (std::chrono::steady_clock::now() - last < SeekEngine::eventSlice)
            return true;
        if (!meanwhile())
            return false;
        // Read again after the call, so that time spent inside `meanwhile` does not count towards
        // the next slice.
        last = std::chrono::steady_clock::now();
        return true;
    }

private:
    const SeekEngine::Meanwhile& meanwhile;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::uint64_t sinceRecords = 0;
    std::uint64_t sinceBytes = 0;
};

}  // namespace

// A 1920 x 1080 screen takes 2073600 bytes: the band holds all of it and snapshots may use 8 times
// as much, 16588800 bytes. A screen of exactly 16 MiB has an 8 MiB band, which leaves 48 - 24 = 24
// MiB for snapshots. An empty screen gets a band of 1 byte and no snapshots.
SeekEngine::Limits SeekEngine::limitsFor(int width, int height)
{
    Limits l;
    const std::uint64_t screen = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    l.bandBytes = std::clamp<std::uint64_t>(screen, 1, 8 * MiB);
    // The pass's screen, a band and the snapshots stay within 48 MiB, which
    // leaves room for the index of a recording of many GB within 64 MiB.
    const std::uint64_t held = screen + l.bandBytes;
    // This bound also keeps the subtraction below from wrapping: with at most 16 MiB of screen,
    // `held` is at most 24 MiB.
    l.snapshots = screen > 0 && screen <= 16 * MiB;
    if (l.snapshots)
        l.snapshotBytes = std::min({8 * screen, 64 * MiB, 48 * MiB - held});
    l.spacingBytes = 4 * MiB;
    l.spacingRecords = 4096;
    return l;
}

// The tile counts round up and use the clamped members, not the parameters: a width of 1000 gives
// 16 tiles across, the last of them 40 pixels wide.
SeekEngine::SeekEngine(const std::string& path, const RecordingFile& slot,
                       std::uint64_t recordsStart, int width, int height, const Limits& limits,
                       std::shared_ptr<const ScanGate> gate, std::uint8_t startGray)
    : width(std::max(width, 0)), height(std::max(height, 0)), recordsStart(recordsStart),
      limit(limits),
      tilesAcross((this->width + tileSide - 1) / tileSide),
      tilesDown((this->height + tileSide - 1) / tileSide), startGray(startGray), identity(slot.identity()),
      fileSize(slot.size()), path(path), gate(std::move(gate)), spacingBytes(limit.spacingBytes),
      spacingRecords(limit.spacingRecords)
{
    walker.open(path);
    passFile.open(path, RecordingFile::Reading::FrontToBack);
    // A default identity identifies no file, so it is refused even if both new handles would
    // compare equal to it.
    if (identity == FileIdentity{} || walker.identity() != identity ||
        passFile.identity() != identity)
        throw RecordingError(ErrorKind::CannotOpen, Operation::Open,
                             "Cannot open \"" + path + "\" again: it names another file now.");
    // Started last, because work() uses both the members set above and passFile, which has to be
    // open and checked by then.
    thread.start([this] { work(); });
}

// The preview thread is joined first and the background work after it, since both use members that
// are destroyed once this body ends.
SeekEngine::~SeekEngine()
{
    stopPreview();
    stopping.store(true);
    thread.join();
}

// Joining comes before closing because the background work reads passFile until it ends. Closing
// walker is what makes isReleased() true, and with it requestPreview refuses new requests.
void SeekEngine::release()
{
    stopPreview();
    stopping.store(true);
    thread.join();
    walker.close();
    passFile.close();
}

// Opens walker alone; passFile stays closed. If the path names another file, walker is closed
// again before the throw, so the engine still counts as released.
void SeekEngine::reacquire(const std::string& path)
{
    walker.open(path);
    if (walker.identity() != identity) {
        walker.close();
        throw RecordingError(ErrorKind::CannotOpen, Operation::Open,
                             "Cannot open \"" + path + "\" again: it names another file now.");
    }
}

bool SeekEngine::serves(const RecordingFile& slot) const
{
    return slot.isOpen() && slot.identity() == identity && slot.size() == fileSize;
}

// The scan and the snapshot pass share passFile, so they run one after the other. `idle` is set
// even when the pass threw or was told to stop, otherwise waitUntilIdle() would block for good.
void SeekEngine::work()
{
    scanRecords(passFile, recordsStart, width, height, index, stopping, gate.get());
    if (limit.snapshots) {
        try {
            snapshotPass();
        } catch (...) {
            // Seeks replay from the snapshots made so far.
        }
    }
    {
        std::lock_guard lock(mutex);
        idle = true;
    }
    idleChanged.notify_all();
}

void SeekEngine::waitUntilIdle() const
{
    thread.catchUp();
    std::unique_lock lock(mutex);
    idleChanged.wait(lock, [&] { return idle; });
}

SeekEngine::SnapshotStats SeekEngine::snapshotStats() const
{
    std::lock_guard lock(mutex);
    SnapshotStats s;
    s.count = snapshots.size();
    // A tile shared by several snapshots counts once in tileBytes, but each snapshot has a full
    // table of pointers, null entries included. takeSnapshot measures against its limit in the
    // same way.
    s.bytes = tileBytes.load() + snapshots.size() * static_cast<std::uint64_t>(tilesAcross) *
                                     static_cast<std::uint64_t>(tilesDown) * sizeof(TileTable::value_type);
    s.spacingBytes = spacingBytes;
    s.spacingRecords = spacingRecords;
    return s;
}

// The deleter takes the bytes off again when the last reference goes, whichever thread holds it: a
// Restart copied for a replay can outlast the snapshot it came from. Hence the atomic count, and
// the size captured by value.
std::shared_ptr<const SeekEngine::Tile> SeekEngine::makeTile(Tile&& pixels)
{
    const std::uint64_t bytes = pixels.size();
    tileBytes.fetch_add(bytes);
    return std::shared_ptr<const Tile>(new Tile(std::move(pixels)), [this, bytes](const Tile* t) {
        tileBytes.fetch_sub(bytes);
        delete t;
    });
}

void SeekEngine::snapshotPass()
{
    const IndexTotals totals = index.waitForEnd();
    const std::uint64_t last = totals.records;
    // A recording that replays from its start within one spacing needs none.
    if (last < 2 || (totals.endOffset - recordsStart <= limit.spacingBytes && last <= limit.spacingRecords))
        return;
    std::vector<std::uint8_t> screen(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), startGray);
    TileTable previous(static_cast<std::size_t>(tilesAcross) * static_cast<std::size_t>(tilesDown));
    Bytes buf;
    RecordWalker records(passFile, buf, {1, recordsStart, 0});
    std::uint64_t sinceBytes = 0, sinceRecords = 0;
    for (std::uint64_t record = 1; record <= last; ++record) {
        if (stopping.load(std::memory_order_relaxed))
            return;
        if (!records.next())
            return;
        const WalkedRecord& walked = records.current();
        const Rectangle& r = walked.header.rect;
        const std::uint64_t at = walked.place.offset;
        const std::int64_t ms = walked.place.ms;
        paintInto(passFile, buf, walked.pixelsAt, r, width, 0, height, screen.data());
        sinceBytes += walked.end() - at;
        ++sinceRecords;
        std::uint64_t bytesApart, recordsApart;
        {
            // Read afresh for each record, because takeSnapshot doubles the spacings when it thins
            // the snapshots.
            std::lock_guard lock(mutex);
            bytesApart = spacingBytes;
            recordsApart = spacingRecords;
        }
        // The counts start over even when a near restart makes the snapshot needless, so the next
        // check comes a whole spacing later. The distance runs from the start of the restart to
        // the end of this record, which is what a seek to here would have to replay.
        if (record < last && (sinceBytes >= bytesApart || sinceRecords >= recordsApart)) {
            // Where the scan found a restart as near, a snapshot adds nothing.
            std::optional<RecordPlace> restart = index.restartAtRecord(record);
            if (!restart || walked.end() - restart->offset > bytesApart)
                takeSnapshot({record, at, ms}, walked.end(), screen, previous);
            sinceBytes = sinceRecords = 0;
        }
    }
}

// Cuts the screen into tiles and compares each with the same tile of the snapshot before. A blank
// tile stays null, an unchanged one shares the old pixels, and only a changed one takes new
// memory. `previous` is then replaced, so the next call compares with this snapshot.
void SeekEngine::takeSnapshot(const RecordPlace& after, std::uint64_t nextOffset,
                              const std::vector<std::uint8_t>& screen, TileTable& previous)
{
    TileTable tiles(previous.size());
    Tile pixels;
    for (int ty = 0; ty < tilesDown; ++ty) {
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const std::size_t i = static_cast<std::size_t>(ty) * tilesAcross + tx;
            const int x0 = tx * tileSide, y0 = ty * tileSide;
            // Tiles at the right and bottom edges are cut short and stored without padding: a
            // screen 100 wide has tiles 64 and 36 wide. Whoever reads a tile must work out the
            // same width to find its rows.
            const auto w = static_cast<std::size_t>(std::min(tileSide, width - x0));
            const int h = std::min(tileSide, height - y0);
            pixels.resize(w * static_cast<std::size_t>(h));
            bool blank = true;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = screen.data() + static_cast<std::size_t>(y0 + y) * width + x0;
                std::memcpy(pixels.data() + static_cast<std::size_t>(y) * w, row, w);
                blank = blank && std::all_of(row, row + w, [this](std::uint8_t g) { return g == startGray; });
            }
            if (blank)
                continue;
            if (previous[i] && *previous[i] == pixels)
                tiles[i] = previous[i];
            else
                tiles[i] = makeTile(Tile(pixels));
        }
    }
    previous = tiles;
    std::lock_guard lock(mutex);
    snapshots.push_back({after, nextOffset, std::move(tiles)});
    const std::uint64_t tableBytes = previous.size() * sizeof(TileTable::value_type);
    // Of 5 snapshots, numbers 0, 2 and 4 stay; of 4, numbers 1 and 3. Their order is kept, which
    // the binary search in restartFor relies on. Dropping a snapshot frees only tiles that nothing
    // else shares, so one round may not be enough. The last snapshot stays even when it exceeds
    // the limit alone, which also ends the loop.
    while (tileBytes.load() + snapshots.size() * tableBytes > limit.snapshotBytes && snapshots.size() > 1) {
        // Every other one goes, the newest stays; tiles that no snapshot
        // shares any more go with them.
        std::vector<Snapshot> kept;
        const std::size_t n = snapshots.size();
        for (std::size_t i = 0; i < n; ++i)
            if ((n - 1 - i) % 2 == 0)
                kept.push_back(std::move(snapshots[i]));
        snapshots = std::move(kept);
        spacingBytes *= 2;
        spacingRecords *= 2;
    }
}

// The first next() reads the record at `from` itself; the later ones look one record ahead, and
// `at` moves on only when that record is accepted. A header that cannot be read ends the walk at
// the last record reached, or at `from` if it was the first.
template <class Beyond>
RecordPlace SeekEngine::walk(RecordingFile& file, Bytes& buf, RecordPlace from, std::uint64_t last, Beyond beyond)
{
    RecordWalker records(file, buf, from);
    if (!records.next())
        return from;
    RecordPlace at = from;
    while (at.record < last && records.next()) {
        const RecordPlace& next = records.current().place;
        if (beyond(next))
            break;
        at = next;
    }
    return at;
}

// Waits in short slices so that `meanwhile` gets its turns. An answer that is there already is
// returned without calling it. A finished scan returns its totals even if `ready` does not hold of
// them, so callers must still check what they got.
std::optional<IndexTotals> SeekEngine::awaitScan(const std::function<bool(const IndexTotals&)>& ready,
                                                 const Meanwhile& meanwhile) const
{
    thread.catchUp();
    for (;;) {
        IndexTotals found = index.waitFor(ready, eventSlice);
        if (found.finished || ready(found))
            return found;
        // Told to stop, the caller may have let go of the file: nothing more
        // is read.
        if (meanwhile && !meanwhile())
            return std::nullopt;
    }
}

std::optional<IndexTotals> SeekEngine::totalsAtEnd(const Meanwhile& meanwhile) const
{
    // The condition is false on purpose: only the end of the scan, or giving up, ends this wait.
    return awaitScan([](const IndexTotals&) { return false; }, meanwhile);
}

std::optional<RecordPlace> SeekEngine::recordAtTime(std::int64_t ms, const Meanwhile& meanwhile)
{
    std::optional<IndexTotals> found =
        awaitScan([ms](const IndexTotals& f) { return f.records > 0 && f.lengthMs > ms; }, meanwhile);
    if (!found)
        return std::nullopt;
    std::optional<RecordPlace> from = index.placeAtTime(ms);
    if (found->records == 0 || !from)
        return std::nullopt;
    // Of several records with the same time the last one is taken. With times 0, 40, 40 and 90 and
    // ms 40, the walk passes both records at 40 and stops before 90.
    return walk(walker, walkBuf, *from, found->records, [ms](const RecordPlace& next) { return next.ms > ms; });
}

std::optional<RecordPlace> SeekEngine::record(std::uint64_t k, const Meanwhile& meanwhile)
{
    k = std::max<std::uint64_t>(k, 1);
    std::optional<IndexTotals> found = awaitScan([k](const IndexTotals& f) { return f.records >= k; }, meanwhile);
    if (!found)
        return std::nullopt;
    // If the scan ended at 500 records, a request for 900 becomes 500. With no records at all k
    // becomes 0, which the test below turns into an empty result.
    k = std::min(k, found->records);
    std::optional<RecordPlace> from = index.placeAtRecord(k);
    if (k == 0 || !from)
        return std::nullopt;
    return walk(walker, walkBuf, *from, k, [](const RecordPlace&) { return false; });
}

std::optional<RecordPlace> SeekEngine::lastRecord(const Meanwhile& meanwhile)
{
    std::optional<IndexTotals> end = totalsAtEnd(meanwhile);
    if (!end)
        return std::nullopt;
    // Needs no `meanwhile`: the scan has ended, so record() does not wait. A total of 0 is raised
    // to 1 there and clamped back to 0, which gives an empty result.
    return record(end->records);
}

std::optional<RecordPlace> SeekEngine::markAfter(std::uint64_t k, const Meanwhile& meanwhile)
{
    // Once lastMark is past k, some mark after k is known and the index can answer. If the scan
    // ends without one, the index is asked all the same.
    if (!awaitScan([k](const IndexTotals& f) { return f.lastMark > k; }, meanwhile))
        return std::nullopt;
    return index.markAfter(k);
}

// With snapshots after records 100, 200 and 300 and k 250, the search stops at 300 and the one
// before it is used, so the replay starts at record 201. For k 200 it also gives 201, past the
// target, which means nothing is left to replay. The tile pointers are copied under the lock, so
// the pixels stay alive if the background work drops that snapshot meanwhile.
SeekEngine::Restart SeekEngine::restartFor(std::uint64_t k)
{
    Restart from;
    from.offset = recordsStart;
    {
        std::lock_guard lock(mutex);
        auto after = std::upper_bound(snapshots.begin(), snapshots.end(), k,
                                      [](std::uint64_t v, const Snapshot& s) { return v < s.after.record; });
        if (after != snapshots.begin()) {
            const Snapshot& s = *(after - 1);
            from = {s.after.record + 1, s.nextOffset, s.after.ms, false, s.tiles};
        }
    }
    // Records that paint the whole screen between them need nothing before.
    if (std::optional<RecordPlace> cover = index.restartAtRecord(k); cover && cover->record >= from.record)
        from = {cover->record, cover->offset, cover->ms, true, {}};
    return from;
}

// The band is reset first, so null tiles need no copy and nothing from the band before shows
// through. On a screen 100 wide, row 70 of the second tile column is row 6 of a tile 36 wide, so
// its pixels start at byte 216.
void SeekEngine::fillBand(const TileTable& tiles, int y0, int y1, std::vector<std::uint8_t>& band) const
{
    std::fill(band.begin(), band.end(), startGray);
    if (tiles.empty())
        return;
    for (int y = y0; y < y1; ++y) {
        const int ty = y / tileSide;
        for (int tx = 0; tx < tilesAcross; ++tx) {
            const auto& tile = tiles[static_cast<std::size_t>(ty) * tilesAcross + tx];
            if (!tile)
                continue;
            const auto w = static_cast<std::size_t>(std::min(tileSide, width - tx * tileSide));
            std::memcpy(band.data() + static_cast<std::size_t>(y - y0) * width + tx * tileSide,
                        tile->data() + static_cast<std::size_t>(y - ty * tileSide) * w, w);
        }
    }
}

// Rows all of the start gray, and rows all black, go to the view as such, so
// that a screen far larger than what the records paint costs the view
// nothing for the rest.
void SeekEngine::paintBand(PlayerView& view, const std::vector<std::uint8_t>& band, int y0, int y1,
                           int columns) const
{
    const auto count = static_cast<std::size_t>(columns);
    auto row = [&](int y) { return band.data() + static_cast<std::size_t>(y - y0) * width; };
    auto allOf = [&](int y, std::uint8_t gray) {
        const std::uint8_t* r = row(y);
        // Comparing the row with itself shifted by one byte shows that each pixel equals the next,
        // so all equal the first. `count` must be at least 1, which show() ensures by calling only
        // with columns above 0.
        return r[0] == gray && std::memcmp(r, r + 1, count - 1) == 0;
    };
    for (int y = y0; y < y1;) {
        const std::uint8_t gray = row(y)[0];
        if ((gray != startGray && gray != 0) || !allOf(y, gray)) {
            view.paintRow(0, y + topStripHeight, row(y), count);
            ++y;
            continue;
        }
        int end = y + 1;
        // Neighbouring rows of the same gray are joined, so ten black rows become one call with a
        // height of 10. When the start gray is itself 0, such rows go through paintStart, which is
        // tested first.
        while (end < y1 && allOf(end, gray))
            ++end;
        if (gray == startGray)
            view.paintStart(0, y + topStripHeight, count, end - y);
        else
            view.paintBlack(0, y + topStripHeight, count, end - y);
        y = end;
    }
}

SeekEngine::Shown SeekEngine::show(const RecordPlace& target, PlayerView& view, const Meanwhile& meanwhile)
{
    Breaks breaks(meanwhile);
    const Restart from = restartFor(target.record);
    // A screen 16384 wide with an 8 MiB band is rebuilt 512 rows at a time. Height 0 is handled
    // apart, since a clamp with its upper bound below 1 is undefined.
    const int bandRows = height == 0 ? 0
                         : static_cast<int>(std::clamp<std::uint64_t>(limit.bandBytes / std::max(width, 1), 1,
                                                                      static_cast<std::uint64_t>(height)));
    std::vector<std::uint8_t> band(static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(width));
    // With nothing to replay the restart is the target itself (a snapshot
    // taken right after it).
    Shown shown{target, from.offset};
    // Names the record before the replay, so that if not even the first record can be read, the
    // result tells which screen was painted. Record 0 stands for the start screen.
    if (from.record <= target.record)
        shown.place = {from.record - 1, 0, from.ms};
    std::uint64_t last = target.record;
    replayed = 0;
    ++rebuilt;
    // What the view drops is not rebuilt: a screen far taller or wider than
    // the drawing area costs only what can be shown.
    const AreaSize area = view.drawingArea();
    const int rows = static_cast<int>(
        std::clamp<long long>(static_cast<long long>(area.height) - topStripHeight, 0, height));
    const int columns = std::clamp(area.width, 0, width);
    // Band by band, each replaying the records for its own rows; no rows to
    // show still replays the headers, to find where the next record begins.
    for (int y0 = 0; y0 < rows || y0 == 0; y0 += std::max(bandRows, 1)) {
        const int y1 = std::min(rows, y0 + bandRows);
        fillBand(from.tiles, y0, y1, band);
        // A snapshot knows only the time of the record it was taken after, so the walker is given
        // that record's number and time together with the offset of the next one. Other restarts
        // carry their own record's time.
        RecordWalker records = from.timeIsOwn
                                   ? RecordWalker(walker, walkBuf, {from.record, from.offset, from.ms})
                                   : RecordWalker::after(walker, walkBuf, {from.record - 1, 0, from.ms}, from.offset);
        std::uint64_t nextOffset = from.offset;
        for (std::uint64_t record = from.record; record <= last; ++record) {
            if (!records.next()) {
                // Lowering `last` makes the bands that follow stop at the same record.
                last = record - 1;
                break;
            }
            const WalkedRecord& walked = records.current();
            paintInto(walker, walkBuf, walked.pixelsAt, walked.header.rect, width, y0, y1, band.data());
            const std::uint64_t bytes = walked.end() - walked.place.offset;
            // Adds up over the bands: 2 MiB of records replayed for three bands count as 6 MiB.
            replayed += bytes;
            shown.place = walked.place;
            nextOffset = walked.end();
            if (!breaks.replayed(bytes)) {
                // The caller may have let go of the file and the view.
                shown.givenUp = true;
                return shown;
            }
        }
        shown.nextOffset = nextOffset;
        if (columns > 0)
            paintBand(view, band, y0, y1, columns);
        if (rows == 0)
            break;
    }
    return shown;
}

// There is one slot for requests, so a new one overwrites any not yet taken. The thread starts
// with the first request, and again with the first one after stopPreview() has joined it, which is
// why previewStopping is cleared here. Numbers start at 1, leaving 0 free to mean refused.
std::uint64_t SeekEngine::requestPreview(std::int64_t ms, int width, int height, PreviewReady ready)
{
    if (isReleased() || width <= 0 || height <= 0)
        return 0;
    std::uint64_t request = 0;
    {
        std::lock_guard lock(previewMutex);
        request = ++previewRequest;
        previewWanted = PreviewAsked{ms, width, height};
        previewReady = std::move(ready);
        if (!previewThread.joinable()) {
            previewStopping = false;
            previewThread = std::thread([this] { previewWork(); });
        }
    }
    previewAsked.notify_all();
    return request;
}

// Raising the number makes a picture in progress stop at its next record. Taking the lock waits
// for a `ready` that is running, so calling this from inside `ready` would deadlock.
void SeekEngine::cancelPreview()
{
    std::lock_guard lock(previewMutex);
    ++previewRequest;
    previewWanted.reset();
    previewReady = nullptr;
}

// The new number cuts a picture in progress short, so the join does not wait for a long replay.
// The join is outside the lock because the thread needs that lock to see previewStopping and
// return.
void SeekEngine::stopPreview()
{
    {
        std::lock_guard lock(previewMutex);
        previewStopping = true;
        ++previewRequest;
    }
    previewAsked.notify_all();
    if (previewThread.joinable())
        previewThread.join();
}

void SeekEngine::previewWork()
{
    RecordingFile file;
    Bytes buf;
    std::unique_lock lock(previewMutex);
    for (;;) {
        previewAsked.wait(lock, [&] { return previewStopping || previewWanted; });
        if (previewStopping)
            return;
        // The request and its number are taken under one lock, so they belong together. The lock
        // is then dropped while the picture is made, which lets a newer request come in and
        // overtake it.
        const PreviewAsked asked = *previewWanted;
        previewWanted.reset();
        const std::uint64_t request = previewRequest;
        lock.unlock();
        std::optional<Preview> made;
        try {
            if (!file.isOpen())
                file.open(path);
            if (file.identity() == identity)
                made = makePreview(request, asked.ms, asked.width, asked.height, file, buf);
        } catch (...) {
            // A file that cannot be read as the scan found it has no preview.
        }
        lock.lock();
        // The one asked for last, and only while someone waits for it.
        if (made && request == previewRequest && previewReady)
            previewReady(*made);
    }
}

// Works from what the scan has found so far and does not wait for it: a time beyond that part
// shows the last record found.
std::optional<SeekEngine::Preview> SeekEngine::makePreview(std::uint64_t request, std::int64_t ms, int width,
                                                           int height, RecordingFile& file, Bytes& buf)
{
    const IndexTotals found = index.totals();
    const std::optional<RecordPlace> near = index.placeAtTime(ms);
    if (found.records == 0 || !near || this->width == 0 || this->height == 0)
        return std::nullopt;
    Preview preview;
    preview.request = request;
    preview.place =
        walk(file, buf, *near, found.records, [ms](const RecordPlace& next) { return next.ms > ms; });
    // The screen's shape, as large as the box allows.
    const double scale = std::min(static_cast<double>(width) / this->width, static_cast<double>(height) / this->height);
    const auto pw = static_cast<std::int64_t>(std::clamp<double>(std::lround(this->width * scale), 1, width));
    const auto ph = static_cast<std::int64_t>(std::clamp<double>(std::lround(this->height * scale), 1, height));
    preview.width = static_cast<int>(pw);
    preview.height = static_cast<int>(ph);
    preview.grays.assign(static_cast<std::size_t>(pw * ph), startGray);
    const std::int64_t W = this->width, H = this->height;
    // Picture pixel (i, j) shows screen pixel (i * W / pw, j * H / ph); the
    // first i whose pixel lies at or right of screen column x, and the same
    // for rows.
    auto firstColumn = [&](std::int64_t x) { return std::min(pw, (x * pw + W - 1) / W); };
    auto firstRow = [&](std::int64_t y) { return std::min(ph, (y * ph + H - 1) / H); };

    const Restart from = restartFor(preview.place.record);
    if (!from.tiles.empty()) {
        for (std::int64_t j = 0; j < ph; ++j)
            for (std::int64_t i = 0; i < pw; ++i) {
                const std::int64_t x = i * W / pw, y = j * H / ph;
                const auto& tile = from.tiles[static_cast<std::size_t>(y / tileSide * tilesAcross + x / tileSide)];
                if (tile) {
                    const std::int64_t w = std::min<std::int64_t>(tileSide, W - x / tileSide * tileSide);
                    preview.grays[static_cast<std::size_t>(j * pw + i)] =
                        (*tile)[static_cast<std::size_t>((y % tileSide) * w + x % tileSide)];
                }
            }
    }
    // The record times are not used from here on, as walk() has already fixed the place, so it
    // does not matter whose time from.ms is.
    RecordWalker records(file, buf, {from.record, from.offset, from.ms});
    for (std::uint64_t record = from.record; record <= preview.place.record; ++record) {
        if (previewRequest.load() != request)
            return std::nullopt;
        if (!records.next())
            break;
        const Rectangle& r = records.current().header.rect;
        const std::uint64_t pixelsAt = records.current().pixelsAt;
        const std::int64_t i0 = firstColumn(r.x), i1 = firstColumn(std::min<std::int64_t>(W, r.x + r.w));
        const std::int64_t j0 = firstRow(r.y), j1 = firstRow(std::min<std::int64_t>(H, r.y + r.h));
        if (i0 < i1) {
            // Reads just the span from the first sample to the last. In the example above, columns
            // 2 to 4 give x0 24 and x1 49: 25 bytes, sampled at 0, 12 and 24. The rounding up puts
            // x0 and y inside the rectangle, so the offsets below cannot be negative.
            const std::int64_t x0 = i0 * W / pw, x1 = (i1 - 1) * W / pw + 1;
            for (std::int64_t j = j0; j < j1; ++j) {
                const std::int64_t y = j * H / ph;
                file.seek(pixelsAt + std::uint64_t(y - r.y) * std::uint64_t(r.w) + std::uint64_t(x0 - r.x));
                file.readField(static_cast<std::size_t>(x1 - x0), buf);
                for (std::int64_t i = i0; i < i1; ++i) {
                    const auto at = static_cast<std::size_t>(i * W / pw - x0);
                    if (at < buf.size())
                        preview.grays[static_cast<std::size_t>(j * pw + i)] = buf[at];
                }
            }
        }
    }
    return preview;
}

}  // namespace telmora
