/*
 * Steps through a recording record by record, reading each header and seeking over the pixels.
 * next() works on a local place and moves `at` on only once header, pixels and delay have passed;
 * a failure fills `stop` and `end` instead, and later calls return false until goOnUntimed() lifts
 * a BadDelay.
 */
#include "recording/RecordWalker.h"

namespace telmora {

RecordWalker::RecordWalker(RecordingFile& file, Bytes& buf, RecordPlace from, Pacing pacing)
    : file(file), reader(file, buf, true), pacing(pacing), knownSize(file.size())
{
    at.place = from;
    at.pixelsAt = from.offset;
}

RecordWalker RecordWalker::after(RecordingFile& file, Bytes& buf, RecordPlace before, std::uint64_t nextOffset)
{
    RecordWalker walker(file, buf, before);
    // A record of no pixels that ends where the next one starts.
    walker.at.place.offset = nextOffset;
    walker.at.pixelsAt = nextOffset;
    // Makes next() number its record one past `before` and add that record's delay to the time.
    walker.started = true;
    return walker;
}

bool RecordWalker::next()
{
    if (end != WalkEnd::None)
        return false;
    RecordPlace place = at.place;
    if (started) {
        ++place.record;
        place.offset = at.end();
    }
    file.seek(place.offset);
    RecordHeader header;
    auto endWith = [&](WalkEnd why, std::uint64_t reachedAt) {
        end = why;
        stop.place = place;
        stop.header = std::move(header);
        stop.pixelsAt = reachedAt;
        return false;
    };
    PieceRead got;
    try {
        got = reader.readRecordHeader(header);
    } catch (const FieldOverflow& overflow) {
        badField = overflow;
        return endWith(WalkEnd::BadField, file.position());
    }
    if (got != PieceRead::Whole)
        return endWith(got == PieceRead::Cut ? WalkEnd::Cut : WalkEnd::BadMarker, file.position());
    const std::uint64_t pixelsAt = file.position();
    const std::uint64_t pixels = std::uint64_t(header.rect.w) * std::uint64_t(header.rect.h);
    // The file is probed only past the size known so far, as it may have grown. With pixelsAt 100
    // and 4 x 5 pixels, byte 119 must exist; knownSize becomes 120.
    if (pixelsAt + pixels > knownSize) {
        if (pixels > 0 && !file.holdsByteAt(pixelsAt + pixels - 1))
            return endWith(WalkEnd::Cut, pixelsAt);
        knownSize = pixelsAt + pixels;
    }
    if (started && timed) {
        // The first record's delay is never waited for, so only later ones
        // are timed.
        try {
            place.ms += recordWaitMs(header.delayText, pacing);
        } catch (const RecordingError&) {
            return endWith(WalkEnd::BadDelay, pixelsAt);
        }
    }
    started = true;
    at.place = place;
    at.header = std::move(header);
    at.pixelsAt = pixelsAt;
    return true;
}

void RecordWalker::goOnUntimed()
{
    if (end != WalkEnd::BadDelay)
        return;
    // `at` still holds the record before the bad delay, so next() reads the same one again; it and
    // later ones keep that ms.
    end = WalkEnd::None;
    timed = false;
}

}  // namespace telmora
