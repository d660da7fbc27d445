#pragma once

// Which records change a region of the recorded screen, for the window's
// find and for telmora-probe --changes alike. The records are read front to
// back through the record walker, as the index scan reads them, and a record's
// pixels only where its rectangle meets the region: the others cost their
// header. A record changes the region when it paints a pixel inside it with
// a gray other than the one the pixel holds; a pixel that no record has
// painted yet holds none, so that whatever is first painted there changes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "recording/Format.h"
#include "recording/RecordIndex.h"
#include "recording/RecordWalker.h"
#include "recording/RecordingFile.h"

namespace telmora {

class ChangeFinder {
public:
    // Whether `region` is a rectangle of at least one pixel inside a screen
    // of width x height.
    static bool fits(const Rectangle& region, int width, int height);

    // Reads `file`, whose frame records start at recordsStart, from there on.
    // `region` fits the screen of width x height. Holds memory only for the
    // parts of the region that records have painted.
    ChangeFinder(RecordingFile& file, std::uint64_t recordsStart, const Rectangle& region);

    // Called about every eventSlice while looking, on the calling thread, to
    // deliver a window's events; it returns whether to go on. Told to stop,
    // next() returns nothing between two records, and goes on from there
    // when called again.
    using Meanwhile = std::function<bool()>;
    static constexpr std::chrono::milliseconds eventSlice{1};

    // The next record that changes the region, after the last one looked
    // at; none once the playable records (RecordIndex.h) are all looked at.
    // Throws what a read of the file throws.
    std::optional<RecordPlace> next(const Meanwhile& meanwhile = {});
    // The last record looked at; record 0 before the first.
    const RecordPlace& reached() const { return at; }
    const Rectangle& area() const { return region; }
    // Bytes held for what the region shows.
    std::uint64_t bytesHeld() const { return tileBytes + tiles.size() * sizeof(tiles[0]); }

private:
    static constexpr int tileSide = 64;
    // A pixel as held: 0 where nothing was painted, else its gray + 1.
    using Cell = std::uint16_t;

    // Reads the part of the record's pixels inside the region; true when it
    // changes a pixel there.
    bool paint(const Rectangle& r, std::uint64_t pixelsAt);
    // Takes `count` grays painted from (x, y) rightwards, all inside the region.
    bool paintRow(int x, int y, const std::uint8_t* grays, int count);

    RecordingFile& file;
    const Rectangle region;
    const int tilesAcross;
    std::vector<std::unique_ptr<Cell[]>> tiles;
    std::uint64_t tileBytes = 0;
    Bytes buf;
    RecordWalker walker;
    RecordPlace at;
};

}  // namespace telmora
