#pragma once

// The walk over a recording's records, front to back: each record's header,
// where its pixels start and its time on the clock (recording/Clock.h). It is
// the one place that decides whether a record is playable; everything that
// steps through records goes through it.

#include <cstdint>
#include <optional>

#include "recording/Clock.h"
#include "recording/Format.h"
#include "recording/RecordingFile.h"

namespace telmora {

// A record: its number (1 for the first), where its marker starts, and its
// time on the recording's clock in ms.
struct RecordPlace {
    std::uint64_t record = 0;
    std::uint64_t offset = 0;
    std::int64_t ms = 0;
};

// A playable record as the walker found it.
struct WalkedRecord {
    RecordPlace place;
    RecordHeader header;
    std::uint64_t pixelsAt = 0;

    std::uint64_t pixels() const { return std::uint64_t(header.rect.w) * std::uint64_t(header.rect.h); }
    // Where the record after it starts.
    std::uint64_t end() const { return pixelsAt + pixels(); }
};

// Why the walk ended: the first record that is not playable, and what about
// it is not.
enum class WalkEnd {
    // Still walking.
    None,
    // Its header or its pixels are cut short (at the end of the file, too).
    Cut,
    BadMarker,
    // A 16-bit field of its header does not decode.
    BadField,
    // Its delay is more than the clock can time.
    BadDelay,
};

// A cursor over records. A record is playable when its header is whole and
// decodes, all its pixels are in the file, and the clock can time its delay;
// the walk ends at the first record that is not. What the file throws while
// reading goes to the caller.
class RecordWalker {
public:
    // Walks from `from`, a record whose time is known: the first next()
    // yields it at from.ms, and each later one adds its wait. From the first
    // record that is {1, recordsStart, 0}.
    RecordWalker(RecordingFile& file, Bytes& buf, RecordPlace from, Pacing pacing = Pacing::Played);
    // Walks from the record after `before`, which starts at `nextOffset`:
    // the first next() yields it at before.ms plus its wait.
    static RecordWalker after(RecordingFile& file, Bytes& buf, RecordPlace before, std::uint64_t nextOffset);

    // Moves to the next playable record; false, and ended() says why, when
    // the next record is not. The file is left anywhere in the record: the
    // caller may read its pixels, and the walker seeks past them.
    bool next();

    const WalkedRecord& current() const { return at; }
    WalkEnd ended() const { return end; }

    // The record that ended the walk, as far as it was read: its number and
    // offset, the time of the record before, the part of its header read,
    // and in pixelsAt where its pixels start once its header is whole, else
    // where the reading stopped (the offset itself when nothing was there).
    const WalkedRecord& endedAt() const { return stop; }
    // The field that does not decode, once the walk ended at BadField.
    const std::optional<FieldOverflow>& overflow() const { return badField; }

    // After a walk that ended at BadDelay, walks on as stepping does, which
    // never looks at delays: the next next() yields that record, and every
    // record from it keeps the time of the last one timed. The walk then
    // ends where the rule ends it but for delays.
    void goOnUntimed();

private:
    RecordingFile& file;
    FormatReader reader;
    Pacing pacing;
    WalkedRecord at;
    bool started = false;
    bool timed = true;
    WalkEnd end = WalkEnd::None;
    WalkedRecord stop;
    std::optional<FieldOverflow> badField;
    // The file's size as last asked; it is asked again only when a record
    // reaches past it, as a file being written grows.
    std::uint64_t knownSize;
};

}  // namespace telmora
