#include "recording/RecordIndex.h"

#include <algorithm>

#include "recording/Clock.h"
#include "recording/Format.h"

namespace telmora {

namespace {

// The last place whose `field` is at most `value`, or the first place when
// none is; the places are in the order of every field.
template <typename T>
std::optional<RecordPlace> lastPlaceAtOrBefore(const std::vector<RecordPlace>& places,
                                               T RecordPlace::*field, T value)
{
    if (places.empty())
        return std::nullopt;
    auto after = std::upper_bound(places.begin(), places.end(), value,
                                  [field](T v, const RecordPlace& p) { return v < p.*field; });
    return after == places.begin() ? places.front() : *(after - 1);
}

}  // namespace

IndexTotals RecordIndex::totals() const
{
    std::lock_guard lock(mutex);
    return found;
}

IndexTotals RecordIndex::waitForRecord(std::uint64_t k) const
{
    std::unique_lock lock(mutex);
    grown.wait(lock, [&] { return found.finished || found.records >= k; });
    return found;
}

IndexTotals RecordIndex::waitForTimeAfter(std::int64_t ms) const
{
    std::unique_lock lock(mutex);
    grown.wait(lock, [&] { return found.finished || (found.records > 0 && found.lengthMs > ms); });
    return found;
}

IndexTotals RecordIndex::waitForEnd() const
{
    std::unique_lock lock(mutex);
    grown.wait(lock, [&] { return found.finished; });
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
    auto after = std::upper_bound(restarts.begin(), restarts.end(), k,
                                  [](std::uint64_t v, const Restart& r) { return v < r.from; });
    if (after == restarts.begin())
        return std::nullopt;
    return (after - 1)->place;
}

void RecordIndex::add(const RecordPlace& place, std::uint64_t endOffset,
                      const std::optional<RecordPlace>& restart)
{
    {
        std::lock_guard lock(mutex);
        if (places.empty() || place.offset - places.back().offset >= placeSpacing)
            places.push_back(place);
        if (restart && (restarts.empty() || restarts.back().place.record < restart->record))
            restarts.push_back({place.record, *restart});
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

namespace {

// The screen cut into cells, and for each the last record that painted it
// whole. The oldest of those is a restart for the records from there on.
class Coverage {
public:
    Coverage(int width, int height)
        : width(std::max(width, 0)), height(std::max(height, 0)),
          cellWidth(std::max(1, (this->width + 31) / 32)), cellHeight(std::max(1, (this->height + 31) / 32)),
          across((this->width + cellWidth - 1) / cellWidth), down((this->height + cellHeight - 1) / cellHeight),
          last(static_cast<std::size_t>(across) * static_cast<std::size_t>(down))
    {
    }

    std::size_t cells() const { return last.size(); }

    // Notes the cells the rectangle paints whole, and says how many.
    std::size_t paint(const Rectangle& r, const RecordPlace& place)
    {
        if (last.empty())
            return 0;
        // The cells whose first column and row lie in the rectangle, and
        // whose last ones (the screen's edge for the last cells) do too.
        const int x0 = (r.x + cellWidth - 1) / cellWidth, y0 = (r.y + cellHeight - 1) / cellHeight;
        int x1 = x0, y1 = y0;
        while (x1 < across && std::min((x1 + 1) * cellWidth, width) <= r.x + r.w)
            ++x1;
        while (y1 < down && std::min((y1 + 1) * cellHeight, height) <= r.y + r.h)
            ++y1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                last[static_cast<std::size_t>(y) * across + x] = place;
        return static_cast<std::size_t>(std::max(x1 - x0, 0)) * static_cast<std::size_t>(std::max(y1 - y0, 0));
    }

    // The oldest of the cells' last records; none while a cell was never
    // painted whole.
    std::optional<RecordPlace> restart() const
    {
        if (last.empty())
            return std::nullopt;
        const RecordPlace* oldest = &last.front();
        for (const RecordPlace& p : last)
            if (p.record < oldest->record)
                oldest = &p;
        if (oldest->record == 0)
            return std::nullopt;
        return *oldest;
    }

private:
    int width, height, cellWidth, cellHeight, across, down;
    std::vector<RecordPlace> last;
};

}  // namespace

void scanRecords(RecordingFile& file, std::uint64_t recordsStart, int width, int height,
                 RecordIndex& index, const std::atomic<bool>& stop)
{
    try {
        Bytes buf;
        FormatReader reader(file, buf, true);
        RecordClock clock;
        Coverage coverage(width, height);
        std::uint64_t knownSize = file.size();
        std::uint64_t lookedAt = 0;
        std::size_t paintedSince = 0;
        file.seek(recordsStart);
        for (std::uint64_t record = 1; !stop.load(std::memory_order_relaxed); ++record) {
            const std::uint64_t at = file.position();
            RecordHeader header;
            if (reader.readRecordHeader(header) != PieceRead::Whole)
                break;
            const Rectangle& r = header.rect;
            std::uint64_t pixels = std::uint64_t(r.w) * std::uint64_t(r.h);
            std::uint64_t end = file.position() + pixels;
            // A record is played only when all its pixels are there; the size
            // is asked again only when a record reaches past what it was.
            if (end > knownSize) {
                if (pixels > 0 && !file.holdsByteAt(end - 1))
                    break;
                knownSize = end;
            }
            std::int64_t ms = clock.next(header.delayText);
            file.seek(end);
            const RecordPlace place{record, at, ms};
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
            index.add(place, end, restart);
        }
    } catch (...) {
        // Whatever the file or the clock refuses ends what is playable.
    }
    index.finish();
}

}  // namespace telmora
