/*
 * Keeps the recorded screen as one gray byte a pixel, in blocks that get memory when first needed,
 * and draws the visible part into a window's viewport, at whole device pixels or scaled down tile
 * by tile. Painting calls write into the blocks and mark what they touched; flush() turns the
 * marked rectangle into an update of the window, and paint() later reads the blocks through
 * lineAt(). setExtent() decides the layout of the blocks, setView() the viewport, ratio and scale.
 * A block without memory shows black or the background, as its flag in blackBlocks tells.
 */
#include "window/Canvas.h"

#include "window/FreshPages.h"
#include "window/GrayToRgb32.h"

#include <QElapsedTimer>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace telmora {

namespace {

// Rounds up, so that a partly filled tile at the edge counts: 256 pixels need 1 tile, 257 need 2,
// and 0 need none.
int tilesFor(int pixels) { return (pixels + Canvas::tileSize - 1) / Canvas::tileSize; }

// About this many bytes to a block as wide as the recorded screen: as many
// rows as that holds, a power of two, so that a tile's rows lie in whole
// blocks. Large enough that reading a block's rows in one go costs little
// more than the bytes, small enough that a small record costs little.
constexpr std::size_t wideBlockBytes = std::size_t{1} << 19;

}  // namespace

// The gray of the background is taken once, here, through background(), which reads the member
// window; window therefore has to be declared before backgroundGray in the class.
Canvas::Canvas(QWidget& window)
    : window(window), backgroundGray(static_cast<std::uint8_t>(qGray(background().rgb())))
{
}

Canvas::~Canvas() = default;

QColor Canvas::background() const { return window.palette().color(QPalette::Window); }

// The pointer is good only up to the end of the block, so callers walk a row in steps of
// blockEnd(). Null means the block shows the background. There is no range check: x and y must lie
// inside the extent. With blocks of 256 by 256 in 8 columns, pixel (300, 520) is in block 2 * 8 +
// 1 = 17, at byte 8 * 256 + 44 = 2092.
const std::uint8_t* Canvas::lineAt(int x, int y) const
{
    const int column = blockColumn(x);
    const std::size_t at = static_cast<std::size_t>(y >> blockShift) * blockColumns + column;
    const std::uint8_t* block = blocks[at].get();
    // All black blocks without memory share one row of zeros, whatever y is; it must not be
    // written through.
    if (!block)
        return blackBlocks[at] ? blackRow.data() + (x - column * blockWidth) : nullptr;
    return block + static_cast<std::size_t>(y & (blockHeight - 1)) * blockWidth + (x - column * blockWidth);
}

// The writable counterpart of lineAt(): it never returns null, as it gives the block memory first
// where it has none. x and y must lie inside the extent here too.
std::uint8_t* Canvas::lineFor(int x, int y)
{
    const int column = blockColumn(x);
    const std::size_t at = static_cast<std::size_t>(y >> blockShift) * blockColumns + column;
    auto& block = blocks[at];
    if (!block) {
        const std::size_t bytes = static_cast<std::size_t>(blockWidth) * blockHeight;
        block = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        // The new memory is uninitialised, so it is filled with what the block showed until now; a
        // caller that writes only part of it leaves the rest looking the same.
        std::memset(block.get(), blackBlocks[at] ? 0 : backgroundGray, bytes);
        // The flag means something only while a block has no memory; from here on its bytes tell.
        blackBlocks[at] = false;
    }
    return block.get() + static_cast<std::size_t>(y & (blockHeight - 1)) * blockWidth + (x - column * blockWidth);
}

// Looks at one row and one column per block, since a block is painted or not as a whole. Where
// blocks are wider than a tile, a tile counts as painted as soon as a neighbour in the same block
// is; its own pixels then hold the background's gray.
bool Canvas::tilePainted(int column, int row) const
{
    const QRect rect = tileRect(column, row);
    for (int y = rect.top(); y <= rect.bottom(); y += blockHeight - (y & (blockHeight - 1)))
        for (int x = rect.left(); x <= rect.right(); x = blockEnd(x))
            if (lineAt(x, y))
                return true;
    return false;
}

// Tiles at the right and lower edge are cut to the extent: in a screen 600 wide, column 2 starts
// at 512 and is 88 wide.
QRect Canvas::tileRect(int column, int row) const
{
    return QRect(column * tileSize, row * tileSize, tileSize, tileSize)
        .intersected(QRect(QPoint(0, 0), size));
}

// Only the program sets the extent: the window manager may report other
// sizes on the way to the one asked for, or force a larger one, and neither
// may drop what was painted. What falls outside the new extent is dropped,
// and shows the background should the extent grow again.
void Canvas::setExtent(QSize extent, int rowWidth)
{
    extent = extent.expandedTo(QSize(0, 0));
    // A row width that is unknown or wider than the extent falls back to the extent's width.
    if (rowWidth <= 0 || rowWidth > extent.width())
        rowWidth = extent.width();
    // Blocks as wide as a recorded row let rowsInPlace() hand out memory for whole rows; above
    // wideBlocks the blocks are as wide as a tile instead.
    const int wide = rowWidth > 0 && rowWidth <= wideBlocks ? rowWidth : tileSize;
    if (extent == size && wide == blockWidth)
        return;
    // The old layout is put aside before the members change: the old blocks can only be located
    // with it, while lineFor() and paintBlack() below already work on the new one.
    const QSize old = size;
    const int oldWidth = blockWidth, oldHeight = blockHeight, oldColumns = blockColumns;
    std::vector<std::unique_ptr<std::uint8_t[]>> oldBlocks = std::move(blocks);
    const std::vector<bool> oldBlack = std::move(blackBlocks);

    size = extent;
    columns = tilesFor(extent.width());
    rows = tilesFor(extent.height());
    blockWidth = wide;
    // Starts at the height of a tile and halves until a block holds at most wideBlockBytes. A
    // width of 1920 keeps 256 rows (491520 bytes); 4096 would need 1048576 and gets 128 rows,
    // exactly the limit. Every power of two up to 256 divides a tile, which the assertion guards.
    blockShift = 8;
    static_assert(tileSize == 1 << 8);
    while (blockShift > 0 && (static_cast<std::size_t>(blockWidth) << blockShift) > wideBlockBytes)
        --blockShift;
    blockHeight = 1 << blockShift;
    blockColumns = (extent.width() + blockWidth - 1) / blockWidth;
    blockRows = (extent.height() + blockHeight - 1) / blockHeight;
    blocks = std::vector<std::unique_ptr<std::uint8_t[]>>(static_cast<std::size_t>(blockColumns) * blockRows);
    blackBlocks.assign(blocks.size(), false);
    // As long as a block is wide, because lineAt() points into it at the column's offset within
    // the block.
    blackRow.assign(static_cast<std::size_t>(blockWidth), 0);

    // What was painted inside both extents is copied over, block by block,
    // each old block let go once copied.
    const int keptWidth = std::min(old.width(), extent.width());
    const int keptHeight = std::min(old.height(), extent.height());
    // An extent without columns had no blocks either, so the divisions by oldColumns are never
    // reached with 0.
    for (std::size_t i = 0; i < oldBlocks.size(); ++i) {
        const int left = static_cast<int>(i % static_cast<std::size_t>(oldColumns)) * oldWidth;
        const int top = static_cast<int>(i / static_cast<std::size_t>(oldColumns)) * oldHeight;
        const int right = std::min(left + oldWidth, keptWidth);
        // A black block is carried over through paintBlack(), so that it needs no memory in the
        // new layout either where it covers whole new blocks.
        if (oldBlack[i] && left < right && top < keptHeight)
            paintBlack(left, top, static_cast<std::size_t>(right - left), std::min(top + oldHeight, keptHeight) - top);
        if (!oldBlocks[i])
            continue;
        // One old row may span several new blocks, so it is copied in pieces that end where a new
        // block ends.
        for (int y = top; y < std::min(top + oldHeight, keptHeight) && left < right; ++y) {
            const std::uint8_t* from =
                oldBlocks[i].get() + static_cast<std::size_t>(y - top) * oldWidth;
            for (int x = left; x < right; x = std::min(right, blockEnd(x)))
                std::memcpy(lineFor(x, y), from + (x - left),
                            static_cast<std::size_t>(std::min(right, blockEnd(x)) - x));
        }
        oldBlocks[i].reset();
    }
    // flush() turns this rectangle into indexes of tiles, which must not reach past the new
    // columns and rows.
    dirty = dirty.intersected(QRect(QPoint(0, 0), extent));
    // The scaled tiles are indexed by the old number of columns and may show dropped pixels;
    // fitted() builds them again when they are next drawn.
    fittedTiles.clear();
    stale.clear();
    updateFitTile();
}

// On success, first is the first column inside the extent and last the one after the final column;
// on false they may be left unset. The sum is made in long long so that a large x or count does
// not overflow an int. With x = -3, count = 10 and a width of 5, the result is 0 and 5.
bool Canvas::clipRow(int x, int y, std::size_t count, long long& first, long long& last) const
{
    if (y < 0 || y >= size.height() || count == 0)
        return false;
    first = std::max<long long>(x, 0);
    last = std::min<long long>(static_cast<long long>(x) + static_cast<long long>(count), size.width());
    return first < last;
}

// Copies one row block by block and returns how many pixels fell inside the extent, which is 0 for
// a row wholly outside. The index of the block row and the offset of the line in a block are
// worked out once, as they are the same for each piece.
std::size_t Canvas::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    long long first, last;
    if (!clipRow(x, y, count, first, last))
        return 0;
    const std::size_t band = static_cast<std::size_t>(y >> blockShift) * blockColumns;
    const std::size_t line = static_cast<std::size_t>(y & (blockHeight - 1)) * blockWidth;
    int column = blockColumn(static_cast<int>(first));
    for (int from = static_cast<int>(first); from < last; ++column) {
        const int left = column * blockWidth;
        const int to = static_cast<int>(std::min<long long>(last, left + blockWidth));
        std::uint8_t* block = blocks[band + static_cast<std::size_t>(column)].get();
        // lineFor() returns the start of line y in the block; taking the line's offset off again
        // gives the start of the block, as the copies below expect.
        if (!block)
            block = lineFor(left, y) - line;
        // Measured from the x that was asked for, not the clipped one: with x = -3 the first pixel
        // copied is grays[3].
        const std::uint8_t* source = grays + (from - x);
        // A whole tile's width is the usual piece of a square block; copied
        // at a size known here, it costs no call.
        if (to - from == tileSize)
            std::memcpy(block + line + (from - left), source, tileSize);
        else
            std::memcpy(block + line + (from - left), source, static_cast<std::size_t>(to - from));
        from = to;
    }
    // The last column is passed inclusively, hence the 1 taken off.
    markPainted(static_cast<int>(first), static_cast<int>(last) - 1, y);
    return static_cast<std::size_t>(last - first);
}

// Lets a caller write whole rows straight into a block instead of through paintRow(). Nothing is
// marked as painted here, so each row written has to be reported with paintedInPlace(). Null, with
// rowCount untouched, means the area does not match a block's full width inside the extent, and
// the caller has to paint another way.
std::uint8_t* Canvas::rowsInPlace(int x, int y, int width, int& rowCount)
{
    // Only whole rows of a block follow one another in memory.
    if (x < 0 || x % blockWidth != 0 || width != blockWidth || x + width > size.width() || y < 0 ||
        y >= size.height() || rowCount <= 0)
        return nullptr;
    // Lowered to what follows in the same block and the extent: in blocks 128 rows high, asking
    // for 64 rows at y = 100 yields 28. The caller asks again for the rest.
    rowCount = std::min({rowCount, blockHeight - (y & (blockHeight - 1)), size.height() - y});
    return lineFor(x, y);
}

// Only marks the row and counts its pixels inside the extent; the bytes are already in the block.
std::size_t Canvas::paintedInPlace(int x, int y, std::size_t count)
{
    long long first, last;
    if (!clipRow(x, y, count, first, last))
        return 0;
    markPainted(static_cast<int>(first), static_cast<int>(last) - 1, y);
    return static_cast<std::size_t>(last - first);
}

std::size_t Canvas::paintBlack(int x, int y, std::size_t count, int rows)
{
    return paintBlank(x, y, count, rows, true);
}

// Blocks covered completely go back to having no memory, as if never painted; the others get the
// background's gray.
std::size_t Canvas::paintBackground(int x, int y, std::size_t count, int rows)
{
    return paintBlank(x, y, count, rows, false);
}

// Fills a rectangle, clipped to the extent, and returns the number of pixels it covered there.
// Whole blocks are changed by their flag alone; only those covered in part are written byte by
// byte.
std::size_t Canvas::paintBlank(int x, int y, std::size_t count, int rowCount, bool black)
{
    long long first, last;
    const int top = std::max(y, 0);
    // Added in long long, so that a huge rowCount does not overflow before it is cut to the
    // extent's height. A rowCount of 0 or less leaves nothing between top and bottom.
    const int bottom = static_cast<int>(std::min<long long>(static_cast<long long>(y) + rowCount, size.height()));
    if (top >= bottom || !clipRow(x, top, count, first, last))
        return 0;
    const int left = static_cast<int>(first), right = static_cast<int>(last);
    for (int by = top >> blockShift; by <= (bottom - 1) >> blockShift; ++by) {
        const int blockTop = by * blockHeight;
        const int y0 = std::max(top, blockTop), y1 = std::min(bottom, blockTop + blockHeight);
        for (int column = blockColumn(left); column <= blockColumn(right - 1); ++column) {
            const int blockLeft = column * blockWidth;
            const int x0 = std::max(left, blockLeft), x1 = std::min(right, blockEnd(blockLeft));
            const std::size_t at = static_cast<std::size_t>(by) * blockColumns + column;
            // A block covered to the extent's edge needs no memory.
            if (y0 == blockTop && y1 == std::min(blockTop + blockHeight, size.height()) && x0 == blockLeft &&
                x1 == blockEnd(blockLeft)) {
                // Each visible pixel of the block is being replaced, so its old bytes can go. With
                // blocks 256 high in an extent of 300 rows, the second row of blocks counts as
                // covered once rows 256 to 299 are.
                blocks[at].reset();
                blackBlocks[at] = black;
                continue;
            }
            for (int row = y0; row < y1; ++row)
                std::memset(lineFor(x0, row), black ? 0 : backgroundGray, static_cast<std::size_t>(x1 - x0));
        }
    }
    // dirty is a single rectangle, so marking the first and the last row takes in the rows between
    // them.
    markPainted(left, right - 1, top);
    markPainted(left, right - 1, bottom - 1);
    return static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top);
}

// Any position may be asked for: outside the extent, and in blocks never painted, the window's
// background is returned.
QRgb Canvas::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return background().rgb();
    const std::uint8_t* line = lineAt(x, y);
    if (!line)
        return background().rgb();
    return qRgb(*line, *line, *line);
}

// Goes through pixel(), so rect may reach beyond the extent; those parts come out in the
// background's color.
QImage Canvas::copy(QRect rect) const
{
    QImage image(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < rect.width(); ++x)
            line[x] = pixel(rect.x() + x, rect.y() + y);
    }
    return image;
}

// Capacities are counted rather than sizes, as they are what is allocated; the flags of
// blackBlocks take a bit each, hence the division by 8.
std::size_t Canvas::bytesHeld() const
{
    std::size_t bytes = blocks.capacity() * sizeof(blocks[0]) + blackBlocks.capacity() / 8 + blackRow.capacity();
    for (const auto& block : blocks)
        bytes += block ? static_cast<std::size_t>(blockWidth) * blockHeight : 0;
    for (const QImage& image : fittedTiles)
        bytes += static_cast<std::size_t>(image.sizeInBytes());
    return bytes;
}

// A recorded pixel covers whole device pixels, so the viewport's corner sits
// on a device pixel, the first one wholly inside it.
void Canvas::setView(QRect viewport, qreal devicePixelRatio, int pixelScale)
{
    view = viewport;
    ratio = devicePixelRatio;
    // At least 1, since capacity(), recordedAt() and paint() divide by it.
    scale = std::max(1, pixelScale);
    // Left and top round up, right and bottom down, so that only device pixels wholly inside
    // remain. At a ratio of 1.25, logical columns 3 to 103 span 3.75 to 130 and give device
    // columns 4 to 129. The slack keeps a product a hair off a whole number from losing a pixel.
    const int left = static_cast<int>(std::ceil(view.left() * ratio - roundingSlack));
    const int top = static_cast<int>(std::ceil(view.top() * ratio - roundingSlack));
    const int right = static_cast<int>(std::floor((view.right() + 1) * ratio + roundingSlack));
    const int bottom = static_cast<int>(std::floor((view.bottom() + 1) * ratio + roundingSlack));
    deviceView = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    updateFitTile();
}

// How many whole recorded pixels fit into a viewport of that logical size, with the ratio and
// scale of the last setView(). At ratio 1.5 and scale 2, 801 logical pixels are 1201 device pixels
// and hold 600 recorded ones.
QSize Canvas::capacity(QSize viewport) const
{
    auto along = [this](int logical) {
        return std::max(0, static_cast<int>(std::floor(logical * ratio + roundingSlack)) / scale);
    };
    return QSize(along(viewport.width()), along(viewport.height()));
}

// The offset is in recorded pixels and is taken as it is; keeping it within the extent is up to
// the caller.
void Canvas::setScroll(QPoint offset)
{
    if (offset == scroll)
        return;
    scroll = offset;
    window.update(view);
}

void Canvas::setSurroundBlack(bool black)
{
    if (black == surroundBlack)
        return;
    surroundBlack = black;
    // The whole window is repainted, not just the view, because the surround lies outside it as
    // well.
    window.update();
}

void Canvas::setFit(bool fitAll)
{
    if (fitAll == fit)
        return;
    fit = fitAll;
    // Tiles scaled for fitting are of no use at one to one, so their memory is given back;
    // fitted() makes new ones on demand.
    fittedTiles.clear();
    stale.clear();
    fittedTiles.shrink_to_fit();
    updateFitTile();
    window.update(view);
}

// Finds how many device pixels a full tile takes when the screen is fitted: the tighter direction
// decides, rounded down to a whole number so that tiles meet without gaps. A 1920 by 1200 screen
// in 1000 by 800 device pixels gives 256 * 0.5208 = 133.
void Canvas::updateFitTile()
{
    int tile = tileSize * scale;
    if (size.width() > 0 && size.height() > 0) {
        const double across = static_cast<double>(deviceView.width()) / size.width();
        const double down = static_cast<double>(deviceView.height()) / size.height();
        // Never above the normal scale, so fitting does not enlarge, and never below 1, as
        // positions are divided by it.
        tile = std::clamp(static_cast<int>(std::floor(tileSize * std::min(across, down))), 1,
                          tileSize * scale);
    }
    // Scaled tiles of another size no longer fit their places; with the size unchanged they are
    // kept.
    if (tile != fitTile) {
        fittedTiles.clear();
        stale.clear();
    }
    fitTile = tile;
}

// At least 1, so that a narrow tile at the edge does not vanish: 1 recorded pixel at a fitTile of
// 64 would round to 0.
int Canvas::fittedExtent(int pixels) const
{
    return std::max(1, static_cast<int>(std::lround(1.0 * pixels * fitTile / tileSize)));
}

// The full tiles plus the rounded remainder. For 1920 pixels at a fitTile of 133 that is 7 * 133 +
// 67 = 998, the last tile being 128 pixels wide.
QSize Canvas::fittedSize() const
{
    auto along = [this](int pixels, int tileCount) {
        return tileCount == 0 ? 0 : (tileCount - 1) * fitTile + fittedExtent(pixels - (tileCount - 1) * tileSize);
    };
    return QSize(along(size.width(), columns), along(size.height(), rows));
}

// Scaled down, the result errs on the large side, since positions round down and edge tiles may
// round up: recorded columns 100 to 199 at a fitTile of 133 lie at 51.95 to 103.9 and yield 51 to
// 104. At one to one it is exact, and may lie partly or wholly outside the viewport.
QRect Canvas::deviceRect(QRect recorded) const
{
    if (scaledDown()) {
        auto at = [this](int pixel) { return static_cast<int>(static_cast<long long>(pixel) * fitTile / tileSize); };
        return QRect(QPoint(deviceView.left() + at(recorded.left()), deviceView.top() + at(recorded.top())),
                     QPoint(deviceView.left() + at(recorded.right() + 1) + 1,
                            deviceView.top() + at(recorded.bottom() + 1) + 1));
    }
    return QRect(deviceView.left() + (recorded.left() - scroll.x()) * scale,
                 deviceView.top() + (recorded.top() - scroll.y()) * scale,
                 recorded.width() * scale, recorded.height() * scale);
}

// The reverse of deviceRect(), for a logical position in the window. A position beyond the screen
// gives the nearest edge pixel, and an empty extent gives (0, 0). At ratio 1.25 with deviceView
// starting at 4, scale 2 and scroll 10, x = 20 becomes 21 / 2 + 10 = 20.5, so column 20.
QPoint Canvas::recordedAt(QPointF at) const
{
    const double x = at.x() * ratio - deviceView.left(), y = at.y() * ratio - deviceView.top();
    QPointF recorded = scaledDown() ? QPointF(x * tileSize / fitTile, y * tileSize / fitTile)
                                    : QPointF(x / scale + scroll.x(), y / scale + scroll.y());
    return QPoint(std::clamp(static_cast<int>(std::floor(recorded.x())), 0, std::max(size.width() - 1, 0)),
                  std::clamp(static_cast<int>(std::floor(recorded.y())), 0, std::max(size.height() - 1, 0)));
}

// Rounded outward to whole logical pixels, so that an update covers each device pixel meant: at
// ratio 1.5, device column 1 becomes logical columns 0 and 1.
QRect Canvas::logicalRect(QRect device) const
{
    return QRectF(device.left() / ratio, device.top() / ratio, device.width() / ratio,
                  device.height() / ratio)
        .toAlignedRect();
}

// Passes what was painted since the last call to the window as one update. True tells the caller
// that a repaint was held back by holdUpdateRequest() and has to be delivered now; it is told
// once, however many were held.
bool Canvas::flush()
{
    paintSecondsAtFlush = paintSeconds;
    if (!dirty.isEmpty()) {
        // Scaled tiles are marked even where they are scrolled or cut out of sight, as they stay
        // cached; with no cache yet, fitted() starts with each one stale.
        if (scaledDown() && !stale.empty())
            for (int row = dirty.top() / tileSize; row <= dirty.bottom() / tileSize; ++row)
                for (int column = dirty.left() / tileSize; column <= dirty.right() / tileSize; ++column)
                    stale[static_cast<std::size_t>(row) * columns + column] = true;
        const QRect device = deviceRect(dirty).intersected(deviceView);
        if (!device.isEmpty())
            window.update(logicalRect(device));
        dirty = QRect();
    }
    bool deliver = repaintHeld;
    repaintHeld = false;
    return deliver;
}

// While the player paints, a repaint of the window costs a round trip to
// the window system, and the Step button changes state with every record:
// such repaints wait for the next flush, at most one flush interval.
bool Canvas::holdUpdateRequest()
{
    // False lets the request go ahead at once; true asks the caller to drop it until flush()
    // reports it.
    if (!holdingRepaints)
        return false;
    repaintHeld = true;
    return true;
}

// Each tile is scaled on its own, area-averaged, so that painting more of
// the picture rescales only the tiles it touched.
const QImage& Canvas::fitted(int column, int row)
{
    // Both vectors are made together, on first use, and stay equally long; an empty cache is how
    // setExtent(), setFit() and updateFitTile() ask for a fresh start.
    if (fittedTiles.empty()) {
        const std::size_t tiles = static_cast<std::size_t>(columns) * rows;
        fittedTiles.resize(tiles);
        stale.assign(tiles, true);
    }
    const std::size_t index = static_cast<std::size_t>(row) * columns + column;
    if (stale[index]) {
        const QRect rect = tileRect(column, row);
        QImage source(rect.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < rect.height(); ++y) {
            std::uint8_t* out = source.scanLine(y);
            // The tile is gathered into one piece from the blocks it crosses, with the
            // background's gray where a block has nothing.
            for (int x = rect.left(); x <= rect.right();) {
                const int end = std::min(rect.right() + 1, blockEnd(x));
                const std::uint8_t* line = lineAt(x, rect.top() + y);
                if (line)
                    std::memcpy(out + (x - rect.left()), line, static_cast<std::size_t>(end - x));
                else
                    std::memset(out + (x - rect.left()), backgroundGray, static_cast<std::size_t>(end - x));
                x = end;
            }
        }
        // Width and height round separately, in the way fittedSize() counts them, so the aspect
        // ratio of an edge tile may shift slightly.
        fittedTiles[index] = source.scaled(fittedExtent(rect.width()), fittedExtent(rect.height()),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        stale[index] = false;
    }
    return fittedTiles[index];
}

// The image the painter draws on, where its pixels can take converted
// rows as they are: a raster image of 32-bit pixels whose device pixels the
// painter reaches by a whole-pixel shift, `at`. Null otherwise.
static QImage* writableImage(QPainter& painter, QPoint& at)
{
    // Each test that fails returns null, and the rows then take the way through the scratch band
    // and drawImage().
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return nullptr;
    auto* image = dynamic_cast<QImage*>(engine->paintDevice());
    if (!image || image->isNull() ||
        (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32 &&
         image->format() != QImage::Format_ARGB32_Premultiplied))
        return nullptr;
    const QTransform full = painter.combinedTransform() * painter.deviceTransform();
    // Rows are copied pixel for pixel, so scaling, rotation or a shift by part of a pixel rules
    // this out.
    if (full.type() > QTransform::TxTranslate || full.dx() != std::round(full.dx()) ||
        full.dy() != std::round(full.dy()))
        return nullptr;
    at = QPoint(static_cast<int>(full.dx()), static_cast<int>(full.dy()));
    return image;
}

// Draws whole tiles even where only a corner was asked for; the clip set by paint() cuts off the
// rest.
void Canvas::paintFitted(QPainter& painter, const QRect& recorded, const QColor& bare)
{
    for (int row = recorded.top() / tileSize; row <= recorded.bottom() / tileSize; ++row)
        for (int column = recorded.left() / tileSize; column <= recorded.right() / tileSize; ++column) {
            const QPoint at(deviceView.left() + column * fitTile, deviceView.top() + row * fitTile);
            if (tilePainted(column, row)) {
                painter.drawImage(at, fitted(column, row));
            } else {
                const QRect part = tileRect(column, row);
                painter.fillRect(QRect(at, QSize(fittedExtent(part.width()), fittedExtent(part.height()))), bare);
            }
        }
}

void Canvas::paintOneToOne(QPainter& painter, const QRect& recorded, QImage* into, QPoint intoAt,
                           const QColor& bare)
{
    // A band of tiles at a time, converted as the player's rows are
    // elsewhere, then drawn in one piece; or, one recorded pixel to a
    // device pixel, converted straight into the image drawn on.
    for (int row = recorded.top() / tileSize; row <= recorded.bottom() / tileSize; ++row) {
        const QRect band = recorded.intersected(QRect(0, row * tileSize, size.width(), tileSize));
        const QRect target = deviceRect(band);
        // Rows written directly are not clipped by the painter, so the whole target has to lie
        // inside the image.
        QImage* direct = into && into->rect().contains(target.translated(intoAt)) ? into : nullptr;
        // The scratch band only grows and is kept for later calls, so that steady playback does
        // not allocate one each time.
        if (!direct && (scratch.width() < band.width() || scratch.height() < band.height()))
            scratch = QImage(std::max(scratch.width(), band.width()), tileSize, QImage::Format_RGB32);
        for (int y = 0; y < band.height(); ++y) {
            QRgb* out = direct ? reinterpret_cast<QRgb*>(direct->scanLine(intoAt.y() + target.top() + y)) +
                                     intoAt.x() + target.left()
                               : reinterpret_cast<QRgb*>(scratch.scanLine(y));
            for (int x = band.left(); x <= band.right();) {
                const int end = std::min(band.right() + 1, blockEnd(x));
                const std::uint8_t* line = lineAt(x, band.top() + y);
                // The window system's image is only sent on, never read here;
                // the scratch band is drawn from at once.
                if (line && direct)
                    grayToRgb32Streaming(line, out + (x - band.left()), static_cast<std::size_t>(end - x));
                else if (line)
                    grayToRgb32(line, out + (x - band.left()), static_cast<std::size_t>(end - x));
                else
                    std::fill(out + (x - band.left()), out + (end - band.left()), bare.rgb());
                x = end;
            }
        }
        if (direct)
            continue;
        // Wraps the scratch memory without copying it; passing scratch's own bytes per line lets a
        // band narrower than scratch be drawn.
        const QImage part(scratch.constBits(), band.width(), band.height(), scratch.bytesPerLine(),
                          QImage::Format_RGB32);
        if (scale == 1)
            painter.drawImage(target.topLeft(), part);
        else
            painter.drawImage(target, part);
    }
}

void Canvas::paint(QPainter& painter, const QRegion& asked)
{
    QElapsedTimer clock;
    clock.start();
    const QColor bare = background();
    const QColor around = surroundBlack ? QColor(Qt::black) : bare;
    // Outside the viewport lies the bare window: the strip behind the
    // controls, and the corner between the scroll bars; or black all round
    // in full screen.
    for (const QRect& rect : asked.subtracted(view))
        painter.fillRect(rect, around);
    const QRegion inside = asked.intersected(view);
    if (inside.isEmpty())
        return;
    // Restored at the end, as the transform and the clips set below would otherwise stay with the
    // caller's painter.
    painter.save();
    // In device pixels: a recorded pixel is a whole number of them.
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    const bool scaling = scaledDown();
    QPoint intoAt;
    // Only at one device pixel per recorded pixel can converted rows go straight into the target.
    QImage* into = scale == 1 && !scaling ? writableImage(painter, intoAt) : nullptr;
    // Done once per image: as long as its address and size stay the same, later repaints skip it.
    if (into && (into->constBits() != backedImage || into->sizeInBytes() != backedBytes)) {
        backPagesNow(into->constBits(), static_cast<std::size_t>(into->sizeInBytes()));
        backedImage = into->constBits();
        backedBytes = into->sizeInBytes();
    }
    const QRect extentRect = scaling ? QRect(deviceView.topLeft(), fittedSize())
                                     : deviceRect(QRect(QPoint(0, 0), size));
    for (const QRect& rect : inside) {
        // Rounded outward, unlike deviceView, so that device pixels shared with the edge of the
        // rectangle are painted too.
        const QRect covered(QPoint(static_cast<int>(std::floor(rect.left() * ratio)),
                                   static_cast<int>(std::floor(rect.top() * ratio))),
                            QPoint(static_cast<int>(std::ceil((rect.right() + 1) * ratio)) - 1,
                                   static_cast<int>(std::ceil((rect.bottom() + 1) * ratio)) - 1));
        // Device pixels only partly inside the viewport belong to no recorded pixel.
        painter.setClipRect(covered);
        for (const QRect& edge : QRegion(covered).subtracted(deviceView))
            painter.fillRect(edge, around);
        const QRect device = covered.intersected(deviceView);
        if (device.isEmpty())
            continue;
        painter.setClipRect(device);
        for (const QRect& beyond : QRegion(device).subtracted(extentRect))
            painter.fillRect(beyond, around);
        // The recorded pixels this part of the viewport shows.
        const QPoint from = device.topLeft() - deviceView.topLeft();
        const QPoint to = device.bottomRight() - deviceView.topLeft();
        // Scaled down, whole tiles are taken: at a fitTile of 133, device columns 140 to 300 touch
        // tiles 1 and 2, recorded columns 256 to 767. Otherwise, at scale 3 without scrolling,
        // device columns 4 to 10 show recorded columns 1 to 3.
        QRect recorded =
            scaling ? QRect(QPoint(from.x() / fitTile * tileSize, from.y() / fitTile * tileSize),
                            QPoint((to.x() / fitTile + 1) * tileSize - 1, (to.y() / fitTile + 1) * tileSize - 1))
                    : QRect(QPoint(scroll.x() + from.x() / scale, scroll.y() + from.y() / scale),
                            QPoint(scroll.x() + to.x() / scale, scroll.y() + to.y() / scale));
        // The last tile and the space beyond a small screen reach past the extent, where lineAt()
        // must not be asked.
        recorded = recorded.intersected(QRect(QPoint(0, 0), size));
        if (recorded.isEmpty())
            continue;
        if (scaling)
            paintFitted(painter, recorded, bare);
        else
            paintOneToOne(painter, recorded, into, intoAt, bare);
    }
    // Ends the streaming writes of paintOneToOne() before the image goes back to the painter's
    // owner.
    if (into)
        finishStreaming();
    painter.restore();
    // A running total in seconds; flush() notes where it stood.
    paintSeconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

}  // namespace telmora
