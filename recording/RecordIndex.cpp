#include "recording/RecordIndex.h"

#include <algorithm>
#include <cmath>

#include "recording/Clock.h"
#include "recording/Format.h"

namespace telmora {

namespace {

// The first item whose `field` is past `value`; the items are in the order
// of that field.
template <typename Item, typename T>
auto firstAfter(const std::vector<Item>& items, T Item::*field, T value)
{
    return std::upper_bound(items.begin(), items.end(), value,
                            [field](T v, const Item& item) { return v < item.*field; });
}

// The last place whose `field` is at most `value`, or the first place when
// none is; the places are in the order of every field.
template <typename T>
std::optional<RecordPlace> lastPlaceAtOrBefore(const std::vector<RecordPlace>& places,
                                               T RecordPlace::*field, T value)
{
    if (places.empty())
        return std::nullopt;
    auto after = firstAfter(places, field, value);
    return after == places.begin() ? places.front() : *(after - 1);
}

}  // namespace

IndexTotals RecordIndex::totals() const
{
    std::lock_guard lock(mutex);
    return found;
}

IndexTotals RecordIndex::waitForEnd() const
{
    std::unique_lock lock(mutex);
    grown.wait(lock, [&] { return found.finished; });
    return found;
}

IndexTotals RecordIndex::waitFor(const std::function<bool(const IndexTotals&)>& ready,
                                 std::chrono::milliseconds within) const
{
    std::unique_lock lock(mutex);
    grown.wait_for(lock, within, [&] { return found.finished || ready(found); });
    return found;
}

std::optional<RecordPlace> RecordIndex::placeAtRecord(std::uint64_t k) const
{
    std::lock_guard lock(mutex);
    return lastPlaceAtOrBefore(places, &RecordPlace::record, k);
}

std::optional<RecordPlace> RecordIndex::placeAtTime(std::int64_t ms) const
{
    std::lock_guard lock(mutex);
    return lastPlaceAtOrBefore(places, &RecordPlace::ms, ms);
}

std::optional<RecordPlace> RecordIndex::restartAtRecord(std::uint64_t k) const
{
    std::lock_guard lock(mutex);
    auto after = firstAfter(restarts, &Restart::from, k);
    if (after == restarts.begin())
        return std::nullopt;
    return (after - 1)->place;
}

double ActivitySpan::level(double screenPixels) const
{
    const double part = static_cast<double>(painted) / std::max(screenPixels, 1.0);
    return part > 0 ? std::clamp(1 + std::log10(part) / activityDecades, 0.0, 1.0) : 0;
}

std::vector<ActivitySpan> RecordIndex::activity(int columns, std::int64_t lengthMs) const
{
    std::vector<ActivitySpan> spans(static_cast<std::size_t>(std::max(columns, 0)));
    lengthMs = std::max<std::int64_t>(lengthMs, 0);
    std::lock_guard lock(mutex);
    const auto lastBucket = static_cast<std::int64_t>(buckets.size()) - 1;
    auto bucketOf = [&](std::int64_t ms) { return std::min((ms + spanMs - 1) / spanMs, lastBucket + 1); };
    for (int c = 0; c < columns; ++c) {
        const std::int64_t start = lengthMs * c / columns;
        // The last stretch holds the last record, whose time is lengthMs.
        const std::int64_t end = c + 1 == columns ? lengthMs + 1 : lengthMs * (c + 1) / columns;
        std::int64_t first = bucketOf(start), last = bucketOf(end);
        if (first >= last) {
            first = std::min(start / spanMs, lastBucket);
            last = first + 1;
        }
        ActivitySpan& span = spans[static_cast<std::size_t>(c)];
        for (std::int64_t b = first; b < last; ++b) {
            const Bucket& bucket = buckets[static_cast<std::size_t>(b)];
            span.painted += bucket.painted;
            span.records += bucket.records;
            span.idleMs += bucket.idleMs;
        }
        span.spanMs = (last - first) * spanMs;
        auto mark = std::lower_bound(kept.begin(), kept.end(), start,
                                     [](const RecordPlace& p, std::int64_t ms) { return p.ms < ms; });
        span.marked = mark != kept.end() && mark->ms < end;
    }
    return spans;
}

std::optional<RecordPlace> RecordIndex::markAfter(std::uint64_t k) const
{
    std::lock_guard lock(mutex);
    auto after = firstAfter(kept, &RecordPlace::record, k);
    if (after == kept.end())
        return std::nullopt;
    return *after;
}

std::optional<RecordPlace> RecordIndex::markBefore(std::uint64_t k) const
{
    std::lock_guard lock(mutex);
    auto at = std::lower_bound(kept.begin(), kept.end(), k,
                               [](const RecordPlace& p, std::uint64_t v) { return p.record < v; });
    if (at == kept.begin())
        return std::nullopt;
    return *(at - 1);
}

std::vector<RecordPlace> RecordIndex::marks() const
{
    std::lock_guard lock(mutex);
    return kept;
}

std::int64_t RecordIndex::bucketMs() const
{
    std::lock_guard lock(mutex);
    return spanMs;
}

void RecordIndex::countActivity(const RecordPlace& place, std::uint64_t painted)
{
    const auto count = static_cast<std::int64_t>(buckets.size());
    while (place.ms / spanMs >= count) {
        for (std::int64_t b = 0; b < count / 2; ++b) {
            const Bucket& left = buckets[static_cast<std::size_t>(2 * b)];
            const Bucket& right = buckets[static_cast<std::size_t>(2 * b + 1)];
            buckets[static_cast<std::size_t>(b)] = {left.painted + right.painted, left.records + right.records,
                                                    left.idleMs + right.idleMs};
        }
        std::fill(buckets.begin() + count / 2, buckets.end(), Bucket{});
        spanMs *= 2;
    }
    const std::int64_t before = found.records > 0 ? found.lengthMs : place.ms;
    if (place.ms - before >= idleGapMs) {
        for (std::int64_t b = before / spanMs; b * spanMs < place.ms; ++b) {
            const std::int64_t from = std::max(before, b * spanMs), to = std::min(place.ms, (b + 1) * spanMs);
            buckets[static_cast<std::size_t>(b)].idleMs += to - from;
        }
    }
    Bucket& bucket = buckets[static_cast<std::size_t>(place.ms / spanMs)];
    bucket.painted += painted;
    ++bucket.records;
}

void RecordIndex::keepMark(const RecordPlace& place)
{
    if (!kept.empty() && place.ms - kept.back().ms < markSpacingMs)
        return;
    if (kept.size() >= maxMarks) {
        std::size_t to = 0;
        for (std::size_t from = 0; from < kept.size(); from += 2)
            kept[to++] = kept[from];
        kept.resize(to);
        markSpacingMs = std::max<std::int64_t>(2 * markSpacingMs, 1);
    }
    kept.push_back(place);
    found.lastMark = place.record;
}

void RecordIndex::add(const RecordPlace& place, std::uint64_t endOffset,
                      const std::optional<RecordPlace>& restart, std::uint64_t painted, bool marked)
{
    {
        std::lock_guard lock(mutex);
        if (places.empty() || place.offset - places.back().offset >= placeSpacing)
            places.push_back(place);
        if (restart && (restarts.empty() || restarts.back().place.record < restart->record))
            restarts.push_back({place.record, *restart});
        const bool waitedLong = found.records > 0 && place.ms - found.lengthMs >= idleGapMs;
        countActivity(place, painted);
        if (marked || waitedLong)
            keepMark(place);
        found.records = place.record;
        found.lengthMs = place.ms;
        found.endOffset = endOffset;
    }
    grown.notify_all();
}

void RecordIndex::finish()
{
    {
        std::lock_guard lock(mutex);
        found.finished = true;
    }
    grown.notify_all();
}

void ScanGate::allow(std::uint64_t records)
{
    {
        std::lock_guard lock(mutex);
        allowed = records;
    }
    changed.notify_all();
}

bool ScanGate::waitFor(std::uint64_t k, const std::atomic<bool>& stop) const
{
    std::unique_lock lock(mutex);
    // Nothing tells the gate of `stop`, so it is looked at now and then.
    while (!changed.wait_for(lock, std::chrono::milliseconds(1),
                             [&] { return k <= allowed || stop.load(); })) {
    }
    return k <= allowed;
}

namespace {

// The screen cut into cells, and for each the last record that painted it
// whole. The oldest of those is a restart for the records from there on: a
// replay starts from the start screen, so a cell no record has touched yet
// needs no record, while one a record touched without painting it whole
// holds any restart back until some record paints it whole.
// Cells are a 32nd of the width and one row high (a 4096th of the height on
// taller screens): recorders send bands of whole rows at any height, and a
// band seldom holds whole cells of many rows, so coarser cells would miss the
// restarts of such recordings altogether.
class Coverage {
public:
    Coverage(int width, int height)
        : width(std::max(width, 0)), height(std::max(height, 0)),
          cellWidth(std::max(1, (this->width + 31) / 32)),
          cellHeight(std::max(1, (this->height + maxRows - 1) / maxRows)),
          across((this->width + cellWidth - 1) / cellWidth), down((this->height + cellHeight - 1) / cellHeight),
          last(static_cast<std::size_t>(across) * static_cast<std::size_t>(down), untouched),
          rowWhole(static_cast<std::size_t>(down), untouched), rowPart(static_cast<std::size_t>(down), untouched)
    {
    }

    std::size_t cells() const { return last.size(); }

    // Notes the cells the rectangle paints whole, and says how many.
    std::size_t paint(const Rectangle& r, const RecordPlace& place)
    {
        if (last.empty() || r.w <= 0 || r.h <= 0 || r.x >= width || r.y >= height)
            return 0;
        const int right = static_cast<int>(std::min<std::int64_t>(std::int64_t(r.x) + r.w, width));
        const int bottom = static_cast<int>(std::min<std::int64_t>(std::int64_t(r.y) + r.h, height));
        // The cells it touches, and of those the ones whose first column and
        // row lie in the rectangle, and whose last ones (the screen's edge
        // for the last cells) do too.
        const int tx0 = r.x / cellWidth, ty0 = r.y / cellHeight;
        const int tx1 = (right + cellWidth - 1) / cellWidth, ty1 = (bottom + cellHeight - 1) / cellHeight;
        const int x0 = (r.x + cellWidth - 1) / cellWidth, y0 = (r.y + cellHeight - 1) / cellHeight;
        int x1 = x0, y1 = y0;
        while (x1 < across && std::min((x1 + 1) * cellWidth, width) <= right)
            ++x1;
        while (y1 < down && std::min((y1 + 1) * cellHeight, height) <= bottom)
            ++y1;
        const std::size_t painted =
            static_cast<std::size_t>(std::max(x1 - x0, 0)) * static_cast<std::size_t>(std::max(y1 - y0, 0));
        const std::uint64_t v = place.record + 1;
        if (painted == last.size()) {
            // Every cell is this record's now, without writing each.
            whole = v;
            owners.assign(1, {place, v, painted});
            head = 0;
            owning = 1;
            touchedOnly = 0;
            return painted;
        }
        if (painted > 0) {
            owners.push_back({place, v, painted});
            ++owning;
        }
        std::size_t hint = head;
        const bool rows = x0 == 0 && x1 == across;
        for (int y = ty0; y < ty1; ++y) {
            const std::uint64_t row = std::max(rowWhole[y], whole);
            std::uint64_t* cell = &last[static_cast<std::size_t>(y) * across];
            auto touch = [&](int from, int to) {
                for (int x = from; x < to; ++x)
                    if (std::max(cell[x], row) == untouched) {
                        cell[x] = touchedOnlyValue;
                        ++touchedOnly;
                        rowPart[y] = v;
                    }
            };
            if (y < y0 || y >= y1 || x0 >= x1) {
                touch(tx0, tx1);
                continue;
            }
            touch(tx0, x0);
            touch(x1, tx1);
            if (rows) {
                if (rowPart[y] < row) {
                    // The row was one record's, cell for cell.
                    release(row, static_cast<std::size_t>(across), hint);
                } else {
                    for (int x = 0; x < across; ++x)
                        release(std::max(cell[x], row), 1, hint);
                }
                rowWhole[y] = v;
                continue;
            }
            for (int x = x0; x < x1; ++x) {
                release(std::max(cell[x], row), 1, hint);
                cell[x] = v;
            }
            rowPart[y] = v;
        }
        while (head < owners.size() && owners[head].cells == 0)
            ++head;
        // Owners that lost all their cells go now and then, so that there
        // are never many more of them than own a cell.
        if (owners.size() - head > 2 * owning + 64) {
            owners.erase(owners.begin(), owners.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
            std::erase_if(owners, [](const Owner& o) { return o.cells == 0; });
        }
        return painted;
    }

    // The oldest of the cells' last records; none while a cell was touched
    // but not painted whole since, or no cell was painted whole.
    std::optional<RecordPlace> restart() const
    {
        if (touchedOnly > 0 || head >= owners.size())
            return std::nullopt;
        return owners[head].place;
    }

private:
    static constexpr int maxRows = 4096;
    // What a cell holds: untouched, touched only, or record k as k + 1.
    static constexpr std::uint64_t untouched = 0, touchedOnlyValue = 1;

    // A record that is the last to paint some cells whole, and how many.
    struct Owner {
        RecordPlace place;
        std::uint64_t value;
        std::size_t cells = 0;
    };

    // `n` cells that held `value` are painted whole again. Cells of one
    // rectangle mostly had the same owner, so the search starts at the
    // owner found last.
    void release(std::uint64_t value, std::size_t n, std::size_t& hint)
    {
        if (value == untouched)
            return;
        if (value == touchedOnlyValue) {
            touchedOnly -= n;
            return;
        }
        if (hint >= owners.size() || owners[hint].value != value) {
            auto it = std::lower_bound(owners.begin() + static_cast<std::ptrdiff_t>(head), owners.end(), value,
                                       [](const Owner& o, std::uint64_t k) { return o.value < k; });
            hint = static_cast<std::size_t>(it - owners.begin());
        }
        owners[hint].cells -= n;
        if (owners[hint].cells == 0)
            --owning;
    }

    int width, height, cellWidth, cellHeight, across, down;
    // What a cell holds is the newest of three: its own entry in `last`,
    // what the last record that painted its whole row put in rowWhole, and
    // `whole`, from the last record that painted every cell. rowPart is the
    // last record that changed only some cells of the row: before it, the
    // row is all one record's.
    std::vector<std::uint64_t> last;
    std::vector<std::uint64_t> rowWhole, rowPart;
    std::uint64_t whole = untouched;
    std::size_t touchedOnly = 0;
    // Every record that is the last of some cell, oldest first, from `head`.
    std::vector<Owner> owners;
    std::size_t head = 0;
    // How many of them own a cell still.
    std::size_t owning = 0;
};

}  // namespace

void scanRecords(RecordingFile& file, std::uint64_t recordsStart, int width, int height,
                 RecordIndex& index, const std::atomic<bool>& stop, const ScanGate* gate,
                 const WarmingRule& warming)
{
    try {
        PageWarmers warmers(file, recordsStart, warming);
        Bytes buf;
        Coverage coverage(width, height);
        std::uint64_t lookedAt = 0;
        std::size_t paintedSince = 0;
        std::uint64_t latestRestart = 0;
        const std::uint64_t screen = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
        RecordWalker walker(file, buf, {1, recordsStart, 0});
        for (std::uint64_t record = 1; !stop.load(std::memory_order_relaxed); ++record) {
            if (gate && !gate->waitFor(record, stop))
                break;
            if (!walker.next())
                break;
            const WalkedRecord& walked = walker.current();
            const Rectangle& r = walked.header.rect;
            const RecordPlace& place = walked.place;
            const std::uint64_t at = place.offset, end = walked.end();
            // The oldest cell is looked for once as many cells were painted
            // whole as there are, which keeps the looking to a few steps per
            // cell painted, and as often as the index remembers a place.
            std::optional<RecordPlace> restart;
            const std::size_t painted = coverage.paint(r, place);
            paintedSince += painted;
            if (painted > 0 && painted == coverage.cells()) {
                restart = place;
                paintedSince = 0;
            } else if (paintedSince >= std::max<std::size_t>(coverage.cells(), 1) ||
                       at - lookedAt >= RecordIndex::placeSpacing) {
                restart = coverage.restart();
                lookedAt = at;
                paintedSince = 0;
            }
            // What a record paints of the screen: its rectangle cut to it.
            const std::uint64_t shown =
                std::uint64_t(std::clamp<std::int64_t>(std::int64_t(width) - r.x, 0, r.w)) *
                std::uint64_t(std::clamp<std::int64_t>(std::int64_t(height) - r.y, 0, r.h));
            index.add(place, end, restart, shown, screen > 0 && 2 * shown >= screen);
            if (restart)
                latestRestart = restart->record;
            warmers.scanned(record, end, latestRestart);
        }
    } catch (...) {
        // A file that fails to read ends what is playable.
    }
    index.finish();
}

}  // namespace telmora
