#include "recording/RecordIndex.h"

#include <algorithm>

#include "recording/Clock.h"
#include "recording/Format.h"

namespace telmora {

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
    if (places.empty())
        return std::nullopt;
    auto after = std::upper_bound(places.begin(), places.end(), k,
                                  [](std::uint64_t v, const RecordPlace& p) { return v < p.record; });
    return after == places.begin() ? places.front() : *(after - 1);
}

std::optional<RecordPlace> RecordIndex::placeAtTime(std::int64_t ms) const
{
    std::lock_guard lock(mutex);
    if (places.empty())
        return std::nullopt;
    auto after = std::upper_bound(places.begin(), places.end(), ms,
                                  [](std::int64_t v, const RecordPlace& p) { return v < p.ms; });
    return after == places.begin() ? places.front() : *(after - 1);
}

std::optional<RecordPlace> RecordIndex::coverAtRecord(std::uint64_t k) const
{
    std::lock_guard lock(mutex);
    auto after = std::upper_bound(covers.begin(), covers.end(), k,
                                  [](std::uint64_t v, const RecordPlace& p) { return v < p.record; });
    if (after == covers.begin())
        return std::nullopt;
    return *(after - 1);
}

void RecordIndex::add(const RecordPlace& place, std::uint64_t endOffset, bool coversScreen)
{
    {
        std::lock_guard lock(mutex);
        if (places.empty() || place.offset - places.back().offset >= placeSpacing)
            places.push_back(place);
        if (coversScreen && (covers.empty() || place.offset - covers.back().offset >= placeSpacing))
            covers.push_back(place);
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

void scanRecords(RecordingFile& file, std::uint64_t recordsStart, int width, int height,
                 RecordIndex& index, const std::atomic<bool>& stop)
{
    try {
        Bytes buf;
        FormatReader reader(file, buf, true);
        RecordClock clock;
        std::uint64_t knownSize = file.size();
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
            bool covers = r.x == 0 && r.y == 0 && r.w >= width && r.h >= height;
            index.add({record, at, ms}, end, covers);
        }
    } catch (...) {
        // Whatever the file or the clock refuses ends what is playable.
    }
    index.finish();
}

}  // namespace telmora
