#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>

#include <cstddef>
#include <cstdint>

class QPainter;
class QWidget;

namespace telmora {

// The picture the player paints, kept apart from the window that shows it.
// It is no widget of its own: the repaints it asks for go to the top-level
// window, whose update requests it may hold back while the player paints.
class Canvas {
public:
    explicit Canvas(QWidget& window) : window(window) {}

    // Gives the picture a size, keeping what was painted inside it; the rest
    // is the window's background.
    void resize(QSize size);
    QSize size() const { return image.size(); }

    // Paints a row of gray levels, clipped to the picture; returns how many
    // pixels it painted.
    std::size_t paintRow(int x, int y, const std::uint8_t* grays, std::size_t count);

    // Asks the window to repaint what was painted since the last time.
    // True when a held update request must now be delivered.
    bool flush();

    // Whether an update request arriving now waits for the next flush; if
    // so, it is noted as held.
    bool holdUpdateRequest();
    void setHolding(bool holding) { holdingRepaints = holding; }
    bool holding() const { return holdingRepaints; }

    // Draws the asked region of the window.
    void paint(QPainter& painter, const QRegion& asked) const;

    const QImage& picture() const { return image; }

private:
    QColor background() const;

    QWidget& window;
    QImage image;
    QRect dirty;
    // Whether repaints asked for now wait for the next flush, and whether one did.
    bool holdingRepaints = false;
    bool repaintHeld = false;
};

}  // namespace telmora
