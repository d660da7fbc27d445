#include "window/Viewport.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

#include "player/WindowSize.h"
#include "window/Twips.h"

namespace telmora {

namespace {

// Recorded pixels one notch of the wheel scrolls, per line it stands for.
constexpr int pixelsPerWheelLine = 20;

}  // namespace

int clientExtent(int outer, int frame, int needed, int least, int available)
{
    return std::max(least, std::min(std::max(outer - frame, needed), available - frame));
}

Viewport::Viewport(QWidget& window, QSize designed)
    : window(window), canvas(window), horizontal(new QScrollBar(Qt::Horizontal, &window)),
      vertical(new QScrollBar(Qt::Vertical, &window)), designed(designed), strip(designed.height()),
      client(designed)
{
    // The scroll bars take no focus, so the tab order stays the controls'.
    for (QScrollBar* bar : {horizontal, vertical}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setSingleStep(pixelsPerWheelLine);
        bar->hide();
        QObject::connect(bar, &QScrollBar::valueChanged, &window,
                         [this] { canvas.setScroll(QPoint(horizontal->value(), vertical->value())); });
    }
    window.setFixedSize(client);
    layout();
}

QSize Viewport::availableSize() const
{
    // Without any screen there is nothing to stay within.
    QScreen* on = window.screen();
    return on ? on->availableGeometry().size() : QSize(INT_MAX / 2, INT_MAX / 2);
}

int Viewport::pixelScale() const
{
    return std::max(1, static_cast<int>(std::lround(window.devicePixelRatioF())));
}

int Viewport::shownWidth(int recordedPixels) const
{
    return static_cast<int>(
        std::ceil(recordedPixels * pixelScale() / window.devicePixelRatioF() - roundingSlack));
}

// The recorded screen starts on the first device pixel below the strip.
int Viewport::shownHeight(int recordedPixels) const
{
    const double ratio = window.devicePixelRatioF();
    const double top = std::ceil(strip * ratio - roundingSlack);
    return static_cast<int>(std::ceil((top + recordedPixels * pixelScale()) / ratio - roundingSlack));
}

// In full screen the window has no frame; a recording opened meanwhile is
// sized for the frame it will get back.
QSize Viewport::frameSize() const
{
    if (fullScreen)
        return frameKept;
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    return framePromised && frame.isNull() ? *framePromised : frame;
}

void Viewport::promiseFrame(QSize frame) { framePromised = frame; }

void Viewport::framed()
{
    if (!framePromised)
        return;
    const QSize promised = *framePromised;
    framePromised.reset();
    if (frameSize() != promised)
        refit();
}

void Viewport::refit()
{
    // Nothing asked for yet: the window keeps the size it was made at.
    if (!sizeAsked)
        return;
    setOuterWidth(widthTwips);
    setOuterHeight(heightTwips, pathFieldHeight);
}

int Viewport::scrollBarExtent() const
{
    return window.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &window);
}

// The outer size includes the frame the window manager puts around us; a
// frame thicker than the player's sizes leave room for must not hide the
// recorded screen's last columns or rows. The window never grows beyond the
// screen it is on, and the client area never shrinks below the control
// strip, so no recording can hide the buttons. Where a recorded pixel is
// drawn larger or smaller than one logical pixel, or the strip is laid out
// taller, the window grows or shrinks by the difference.
int Viewport::clientWidth(bool roomForBar) const
{
    const int frame = frameSize().width();
    int needed = shownWidth(recorded.width()) + (roomForBar ? scrollBarExtent() : 0);
    int outer = Twips::toPixelsX(window, widthTwips) - recorded.width() + needed;
    return clientExtent(outer, frame, needed, designed.width(), availableSize().width());
}

int Viewport::clientHeight(bool roomForBar) const
{
    const int frame = frameSize().height();
    int needed = shownHeight(recorded.height()) + (roomForBar ? scrollBarExtent() : 0);
    int outer = Twips::toPixelsY(window, heightTwips) - recorded.height() - topStripHeight + needed;
    return clientExtent(outer, frame, needed, strip, availableSize().height());
}

void Viewport::setOuterWidth(double twips)
{
    widthTwips = twips;
    sizeAsked = true;
    recorded.setWidth(std::max(0, Twips::toPixelsX(window, twips - frameWidthTwips)));
    client.setWidth(clientWidth(false));
    if (!fullScreen)
        window.setFixedWidth(client.width());
    layout();
}

// A side too short for the recorded screen scrolls; the scroll bar along it
// takes room the other side makes for it where the screen allows.
void Viewport::setOuterHeight(double twips, int pathField)
{
    heightTwips = twips;
    pathFieldHeight = pathField;
    // What the player's outer size adds to the recorded screen for the frame
    // and the control strip, taken off again.
    recorded.setHeight(
        std::max(0, Twips::toPixelsY(window, twips - (frameHeightTwips + stripHeightTwips) - pathField)));
    const bool across = client.width() < shownWidth(recorded.width());
    client.setHeight(clientHeight(across));
    if (!fullScreen)
        window.setFixedHeight(client.height());
    const bool down = client.height() < shownHeight(recorded.height()) + (across ? scrollBarExtent() : 0);
    if (down && widthTwips > 0) {
        client.setWidth(clientWidth(true));
        if (!fullScreen)
            window.setFixedWidth(client.width());
    }
    layout();
}

void Viewport::layout()
{
    if (fullScreen) {
        layoutFullScreen();
        return;
    }
    const int bar = scrollBarExtent();
    const qreal ratio = window.devicePixelRatioF();
    const QRect area(0, strip, client.width(), std::max(0, client.height() - strip));
    canvas.setSurroundBlack(false);
    canvas.setFit(fitWanted);
    // The extent holds what the unzoomed window shows, so that zooming in
    // drops nothing painted.
    canvas.setView(area, ratio, pixelScale());
    canvas.setExtent(recorded.expandedTo(canvas.capacity(area.size())), recorded.width());
    canvas.setView(area, ratio, pixelScale() * zoomFactor);
    bool across = false, down = false;
    for (int pass = 0; pass < 2 && !canvas.fitting(); ++pass) {
        QSize room = canvas.capacity(QSize(area.width() - (down ? bar : 0), area.height() - (across ? bar : 0)));
        across = recorded.width() > room.width();
        down = recorded.height() > room.height();
    }
    const QRect view(area.topLeft(), QSize(std::max(0, area.width() - (down ? bar : 0)),
                                           std::max(0, area.height() - (across ? bar : 0))));
    canvas.setView(view, ratio, pixelScale() * zoomFactor);
    const QSize visible = canvas.visible();
    const QSize extent = canvas.extent();
    horizontal->setGeometry(0, area.bottom() + 1 - bar, view.width(), bar);
    vertical->setGeometry(view.right() + 1, area.top(), bar, view.height());
    horizontal->setRange(0, across ? std::max(0, extent.width() - visible.width()) : 0);
    vertical->setRange(0, down ? std::max(0, extent.height() - visible.height()) : 0);
    horizontal->setPageStep(std::max(1, visible.width()));
    vertical->setPageStep(std::max(1, visible.height()));
    horizontal->setVisible(across);
    vertical->setVisible(down);
    canvas.setScroll(QPoint(horizontal->value(), vertical->value()));
    if (cover) {
        cover->setGeometry(view);
        cover->setVisible(!view.isEmpty());
    }
    window.update();
}

void Viewport::layoutFullScreen()
{
    horizontal->hide();
    vertical->hide();
    canvas.setSurroundBlack(true);
    canvas.setExtent(recorded.expandedTo(canvas.extent()), recorded.width());
    const qreal ratio = window.devicePixelRatioF();
    const QRect area = window.rect();
    const QSize device(static_cast<int>(std::floor(area.width() * ratio + roundingSlack)),
                       static_cast<int>(std::floor(area.height() * ratio + roundingSlack)));
    const QSize shown = recorded.isEmpty() ? canvas.extent() : recorded;
    QRect view = area;
    if (!shown.isEmpty()) {
        const int factor = std::min(device.width() / shown.width(), device.height() / shown.height());
        // Device pixels the picture covers: whole recorded pixels, or the
        // whole of it scaled down, keeping its shape.
        QSize covered = shown * std::max(factor, 1);
        if (factor < 1)
            covered = shown.scaled(device, Qt::KeepAspectRatio);
        const QSize logical(static_cast<int>(std::ceil(covered.width() / ratio - roundingSlack)),
                            static_cast<int>(std::ceil(covered.height() / ratio - roundingSlack)));
        view = QRect(QPoint((area.width() - logical.width()) / 2, (area.height() - logical.height()) / 2), logical);
        canvas.setFit(factor < 1);
        canvas.setView(view, ratio, std::max(factor, 1));
    }
    canvas.setScroll(QPoint(0, 0));
    if (cover) {
        cover->setGeometry(view);
        cover->setVisible(!view.isEmpty());
    }
    window.update();
}

void Viewport::setFullScreen(bool on)
{
    if (on == fullScreen)
        return;
    if (on)
        frameKept = frameSize();
    fullScreen = on;
    if (on) {
        window.setMinimumSize(0, 0);
        window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        window.setFixedSize(client);
    }
    layout();
}

void Viewport::zoomBy(int steps)
{
    const int zoomed = std::clamp(zoomFactor + steps, 1, maxZoom);
    if (zoomed == zoomFactor && !fitWanted)
        return;
    // The recorded pixel in the middle of what is shown stays there.
    const QSize seen = canvas.visible().boundedTo(recorded);
    const double middleX = horizontal->value() + seen.width() / 2.0;
    const double middleY = vertical->value() + seen.height() / 2.0;
    zoomFactor = zoomed;
    fitWanted = false;
    layout();
    const QSize now = canvas.visible();
    horizontal->setValue(static_cast<int>(std::lround(middleX - now.width() / 2.0)));
    vertical->setValue(static_cast<int>(std::lround(middleY - now.height() / 2.0)));
}

void Viewport::setCover(QWidget* widget)
{
    cover = widget;
    layout();
}

void Viewport::setFit(bool fit)
{
    fitWanted = fit;
    if (!fit)
        zoomFactor = 1;
    layout();
}

void Viewport::scroll(const QWheelEvent& event)
{
    QPoint delta = event.angleDelta();
    if ((event.modifiers() & Qt::ShiftModifier) && delta.x() == 0)
        delta = QPoint(delta.y(), 0);
    auto turn = [](QScrollBar* bar, int angle) {
        if (bar->isHidden() || angle == 0)
            return;
        bar->setValue(bar->value() - angle * QApplication::wheelScrollLines() * bar->singleStep() / 120);
    };
    turn(horizontal, delta.x());
    turn(vertical, delta.y());
}

}  // namespace telmora
