/*
 * Finds the records that change a region by keeping the region's pixels as they are painted and
 * comparing each new one with what it covers. next() takes one record at a time from the walker
 * and gives its rectangle to paint(), which clips it to the region, reads the overlap from the
 * file and hands it on to paintRow(). Because a record is judged by what earlier ones left behind,
 * records have to pass through in file order, and one that changes nothing is painted all the
 * same.
 */
#include "recording/ChangeFinder.h"

#include <algorithm>

namespace telmora {

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// The rows of a record inside the region are read in one piece of about
// this size where the bytes between them are few, and row by row where
// they are at least skipBytes.
constexpr std::size_t pieceBytes = std::size_t{1} << 18;
constexpr std::size_t skipBytes = std::size_t{1} << 14;

}  // namespace

// The sums are made in 64 bits, so that a large x or y plus a size cannot overflow and pass as
// small.
bool ChangeFinder::fits(const Rectangle& r, int width, int height)
{
    return r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && std::int64_t{r.x} + r.w <= width &&
           std::int64_t{r.y} + r.h <= height;
}

// Tile counts round up: a region 100 wide takes (100 + 63) / 64 = 2 tiles across. The tiles start
// as null pointers, so an unpainted part costs one pointer for each tile.
ChangeFinder::ChangeFinder(RecordingFile& file, std::uint64_t recordsStart, const Rectangle& region)
    : file(file), region(region), tilesAcross((region.w + tileSide - 1) / tileSide),
      tiles(static_cast<std::size_t>(tilesAcross) * static_cast<std::size_t>((region.h + tileSide - 1) / tileSide)),
      walker(file, buf, {1, recordsStart, 0})
{
    file.readScattered();
}

bool ChangeFinder::paintRow(int x, int y, const std::uint8_t* grays, int count)
{
    bool changed = false;
    int rx = x - region.x;
    const int ry = y - region.y;
    const std::size_t tileRow = static_cast<std::size_t>(ry / tileSide) * tilesAcross;
    const std::size_t cellRow = static_cast<std::size_t>(ry % tileSide) * tileSide;
    while (count > 0) {
        const int tx = rx / tileSide;
        // Stops at the tile's right edge: with rx = 60 and count = 10, this pass takes 4 pixels
        // and the next takes 6 from the following tile.
        const int n = std::min(count, (tx + 1) * tileSide - rx);
        auto& tile = tiles[tileRow + tx];
        if (!tile) {
            tile = std::make_unique<Cell[]>(std::size_t{tileSide} * tileSide);
            tileBytes += sizeof(Cell) * tileSide * tileSide;
        }
        Cell* cells = tile.get() + cellRow + (rx % tileSide);
        // Without a branch, so that the compiler compares many at once.
        Cell differ = 0;
        for (int i = 0; i < n; ++i) {
            // Gray 255 is held as 256, which is why a Cell is wider than a byte; 0 stays free to
            // mean unpainted.
            const auto held = static_cast<Cell>(grays[i] + 1);
            differ |= static_cast<Cell>(cells[i] ^ held);
            cells[i] = held;
        }
        changed = changed || differ != 0;
        rx += n;
        grays += n;
        count -= n;
    }
    return changed;
}

bool ChangeFinder::paint(const Rectangle& r, std::uint64_t pixelsAt)
{
    const int left = std::max(r.x, region.x), right = std::min(r.x + r.w, region.x + region.w);
    const int top = std::max(r.y, region.y), bottom = std::min(r.y + r.h, region.y + region.h);
    if (left >= right || top >= bottom)
        return false;
    const auto w = static_cast<std::uint64_t>(r.w);
    const auto columns = static_cast<std::size_t>(right - left);
    const bool rowByRow = w - columns >= skipBytes;
    // A record 1024 wide is read 262144 / 1024 = 256 rows at a time. The return above leaves at
    // least one row, so the bounds given to clamp are in order.
    const int rowsPerPiece =
        rowByRow ? 1 : static_cast<int>(std::clamp<std::uint64_t>(pieceBytes / w, 1, static_cast<std::uint64_t>(bottom - top)));
    bool changed = false;
    for (int y = top; y < bottom; y += rowsPerPiece) {
        const int rows = std::min(rowsPerPiece, bottom - y);
        // The last row ends with its own columns, so the piece never runs past the overlap.
        const std::size_t bytes = static_cast<std::size_t>(rows - 1) * w + columns;
        file.seek(pixelsAt + static_cast<std::uint64_t>(y - r.y) * w + static_cast<std::uint64_t>(left - r.x));
        file.readField(bytes, buf);
        if (buf.size() < bytes)
            throw RecordingError(ErrorKind::CannotOpen, Operation::Read,
                                 "The file ended inside a record it held before.");
        // paintRow stands before the ||, since a row must be stored even when an earlier one has
        // already changed something.
        for (int i = 0; i < rows; ++i)
            changed = paintRow(left, y + i, buf.data() + static_cast<std::size_t>(i) * w,
                               static_cast<int>(columns)) ||
                      changed;
    }
    return changed;
}

std::optional<RecordPlace> ChangeFinder::next(const Meanwhile& meanwhile)
{
    std::uint64_t sinceRecords = 0, sinceBytes = 0;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        // The clock is read only after 256 records or 1 MiB of them, to keep short records cheap.
        // Stopping here, before the walker moves on, skips no record.
        if (meanwhile && (++sinceRecords >= 256 || sinceBytes >= MiB)) {
            sinceRecords = sinceBytes = 0;
            if (std::chrono::steady_clock::now() - last >= eventSlice) {
                if (!meanwhile())
                    return std::nullopt;
                last = std::chrono::steady_clock::now();
            }
        }
        if (!walker.next())
            return std::nullopt;
        const WalkedRecord& r = walker.current();
        const bool changed = paint(r.header.rect, r.pixelsAt);
        sinceBytes += r.end() - r.place.offset;
        at = r.place;
        if (changed)
            return at;
    }
}

}  // namespace telmora
