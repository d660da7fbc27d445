#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QWidget;

namespace telmora {

// Logical sizes times a ratio such as 1.25 come out a hair off the whole
// number of device pixels they are; roundings between the two allow this.
inline constexpr double roundingSlack = 1e-9;

// The recorded screen as the player painted it, and how the window shows it:
// one recorded pixel as a square of whole device pixels, scrolled, or the
// whole of it scaled down to fit. It is no widget of its own: the repaints it
// asks for go to the top-level window, whose update requests it may hold back
// while the player paints.
//
// The picture is held in blocks of gray levels, each allocated when
// something is first painted on it, so that memory follows the area painted,
// not the size a header claims. On a recorded screen at most wideBlocks
// across, a block spans its whole width and rows follow one another in
// memory, so that the player can read a full-width record's rows straight
// into them; on a wider one, blocks are square tiles. Either way the picture
// is shown and scaled in square tiles.
class Canvas {
public:
    explicit Canvas(QWidget& window);
    ~Canvas();

    // The recorded pixels painting may reach; what was painted inside them
    // stays, the rest shows the window's background. `rowWidth` is the
    // recorded screen's width, which most records have: blocks are that
    // wide where it is at most wideBlocks, so that their rows follow one
    // another in memory even where the extent is wider.
    void setExtent(QSize size, int rowWidth = 0);
    QSize extent() const { return size; }

    // Paints a row of gray levels in recorded pixels, clipped to the extent;
    // returns how many pixels it painted.
    std::size_t paintRow(int x, int y, const std::uint8_t* grays, std::size_t count);
    // The picture's own memory for `width` pixels from (x, y) rightwards and
    // as many on each row below, rows one right after the other: null unless
    // they are whole rows of the extent. `rows` asks for rows and comes back
    // as how many follow one another there. What is written there counts
    // as painted once paintedInPlace says so.
    std::uint8_t* rowsInPlace(int x, int y, int width, int& rows);
    // As paintRow, for pixels already written where rowsInPlace said.
    std::size_t paintedInPlace(int x, int y, std::size_t count);
    // Paints `rows` rows of count black pixels from (x, y) down, clipped as
    // paintRow; blocks it covers whole hold no memory. Returns how many
    // pixels it painted.
    std::size_t paintBlack(int x, int y, std::size_t count, int rows);
    // The same in the background's gray, which blocks it covers whole show
    // as they did before anything was painted on them.
    std::size_t paintBackground(int x, int y, std::size_t count, int rows);
    // The gray level of the background: what never-painted pixels show.
    std::uint8_t backgroundLevel() const { return backgroundGray; }

    // What was painted at a recorded pixel, or the background.
    QRgb pixel(int x, int y) const;
    // A part of the picture, as an image.
    QImage copy(QRect rect) const;
    // Bytes the picture holds.
    std::size_t bytesHeld() const;

    // Where in the window the recorded screen is shown, in the window's
    // logical pixels, at how many device pixels per logical one, and how many
    // device pixels across one recorded pixel covers in the one-to-one view.
    void setView(QRect viewport, qreal devicePixelRatio, int pixelScale);
    // The recorded pixels the viewport holds in the one-to-one view.
    QSize capacity(QSize viewport) const;
    QSize visible() const { return capacity(view.size()); }
    // The recorded pixel shown at the viewport's top-left corner.
    void setScroll(QPoint offset);
    // Whether the whole extent is scaled down into the viewport.
    void setFit(bool fit);
    bool fitting() const { return fit; }
    // Whether the window around the viewport is black, as in full screen,
    // rather than the window's own background.
    void setSurroundBlack(bool black);
    // Whether the fit view scales at all: false where everything fits one to one.
    bool scaledDown() const { return fit && fitTile < tileSize * scale; }

    // The recorded pixel shown at a point of the window, in its logical
    // pixels, clamped to the extent; and where recorded pixels are shown in
    // the window, in logical pixels that cover them.
    QPoint recordedAt(QPointF window) const;
    QRect shownAt(QRect recorded) const { return logicalRect(deviceRect(recorded)); }

    // Asks the window to repaint what was painted since the last time.
    // True when a held update request must now be delivered.
    bool flush();

    // Whether an update request arriving now waits for the next flush; if
    // so, it is noted as held.
    bool holdUpdateRequest();
    void setHolding(bool holding) { holdingRepaints = holding; }
    bool holding() const { return holdingRepaints; }

    // Draws the asked region of the window: the viewport from the picture,
    // the rest as the bare window.
    void paint(QPainter& painter, const QRegion& asked);
    // How long the repaints since the last flush took, in seconds.
    double repaintSecondsSinceFlush() const { return paintSeconds - paintSecondsAtFlush; }

    static constexpr int tileSize = 256;
    // Recorded screens at most this wide are held in blocks as wide as they are.
    static constexpr int wideBlocks = 4096;

private:
    QColor background() const;
    // paintBlack, or paintBackground when not `black`.
    std::size_t paintBlank(int x, int y, std::size_t count, int rows, bool black);
    // The recorded pixel (x, y) inside the extent as held, or null where
    // nothing was painted on its block; what follows it up to blockEnd(x)
    // is the rest of that row of the block, read-only.
    const std::uint8_t* lineAt(int x, int y) const;
    // The same, for painting: the block is allocated when it is not yet.
    std::uint8_t* lineFor(int x, int y);
    // Blocks are as high as a power of two, and most are as wide as the
    // recorded screen: finding one divides nothing in the usual case.
    int blockColumn(int x) const { return x < blockWidth ? 0 : x / blockWidth; }
    int blockEnd(int x) const { return std::min(size.width(), (blockColumn(x) + 1) * blockWidth); }
    // Whether anything was painted on the tile.
    bool tilePainted(int column, int row) const;
    // Draws the recorded pixels `recorded` of the viewport, scaled down to
    // fit, or one to one (into `into` at `intoAt` where the painter's own
    // image can be written straight, else through a scratch band).
    void paintFitted(QPainter& painter, const QRect& recorded, const QColor& bare);
    void paintOneToOne(QPainter& painter, const QRect& recorded, QImage* into, QPoint intoAt,
                       const QColor& bare);
    // The columns first .. last - 1 of a row of count pixels from (x, y)
    // that fall inside the extent; false when none does.
    bool clipRow(int x, int y, std::size_t count, long long& first, long long& last) const;
    // Marks a painted row segment, columns left .. right, for the next
    // flush; grown by hand, since the general union is a call per row.
    void markPainted(int left, int right, int y)
    {
        if (dirty.isEmpty())
            dirty.setCoords(left, y, right, y);
        else
            dirty.setCoords(std::min(dirty.left(), left), std::min(dirty.top(), y),
                            std::max(dirty.right(), right), std::max(dirty.bottom(), y));
    }
    // The part of a tile inside the extent.
    QRect tileRect(int column, int row) const;
    // Device pixels relative to the viewport's corner, for recorded pixels.
    QRect deviceRect(QRect recorded) const;
    // The window's logical pixels that cover device pixels of the viewport.
    QRect logicalRect(QRect device) const;
    void updateFitTile();
    // Device pixels a part of a tile this many recorded pixels long covers when fitting.
    int fittedExtent(int pixels) const;
    QSize fittedSize() const;
    const QImage& fitted(int column, int row);

    QWidget& window;
    QSize size{0, 0};
    // Square tiles across and down, as shown.
    int columns = 0, rows = 0;
    // How the picture is held: blocks of blockWidth x blockHeight pixels.
    int blockWidth = tileSize, blockHeight = tileSize, blockShift = 8;
    int blockColumns = 0, blockRows = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    // Blocks painted all black, which hold no memory of their own while
    // they stay so, and a row of one of them.
    std::vector<bool> blackBlocks;
    std::vector<std::uint8_t> blackRow;
    std::uint8_t backgroundGray;
    QRect dirty;

    QRect view;
    QRect deviceView;
    qreal ratio = 1;
    int scale = 1;
    QPoint scroll;
    bool fit = false;
    bool surroundBlack = false;
    // The device pixels across a whole tile covers when fitting: tiles scale
    // on their own, so each is a whole number of them.
    int fitTile = tileSize;
    std::vector<QImage> fittedTiles;
    std::vector<bool> stale;
    // Where a band of tiles is converted for drawing.
    QImage scratch;

    // Whether repaints asked for now wait for the next flush, and whether one did.
    bool holdingRepaints = false;
    bool repaintHeld = false;
    double paintSeconds = 0, paintSecondsAtFlush = 0;
    // The window system's image last written straight, once its pages were
    // backed.
    const void* backedImage = nullptr;
    qsizetype backedBytes = 0;
};

}  // namespace telmora
