#include "window/Overlay.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace telmora {

namespace {

// How long the position line stays after a key.
constexpr int lineMs = 2000;
// How often what is shown follows playback.
constexpr int followMs = 100;
// Rows along the bottom edge of the visible picture that bring up the
// timeline, and the bar drawn in them.
constexpr int bandHeight = 40;
constexpr int trackHeight = 8;
constexpr int margin = 8;

const QColor shade(0, 0, 0, 170);

std::string speedText(double speed)
{
    char text[32];
    const double inverse = 1 / speed;
    if (speed < 1 && inverse == std::floor(inverse))
        std::snprintf(text, sizeof text, "1/%g\u00d7", inverse);
    else
        std::snprintf(text, sizeof text, "%g\u00d7", speed);
    return text;
}

}  // namespace

std::string clockText(std::int64_t ms)
{
    const std::int64_t tenths = std::max<std::int64_t>(ms, 0) / 100;
    const long long hours = tenths / 36000, minutes = tenths / 600 % 60, seconds = tenths / 10 % 60;
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", hours, minutes, seconds,
                      static_cast<long long>(tenths % 10));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", minutes, seconds,
                      static_cast<long long>(tenths % 10));
    return text;
}

std::string positionLine(const PlaybackStatus& status)
{
    const std::string more = status.recordsFinal ? "" : "+";
    std::string line = clockText(status.positionMs) + " / " + clockText(status.lengthMs) + more +
                       " \u00b7 record " + std::to_string(status.record) + " of " +
                       std::to_string(status.records) + more;
    if (status.paused)
        line += " \u00b7 paused";
    if (status.speed != 1)
        line += " \u00b7 " + speedText(status.speed);
    if (status.loopA && status.loopB)
        line += " \u00b7 loop " + clockText(*status.loopA) + "\u2013" + clockText(*status.loopB);
    else if (status.loopA)
        line += " \u00b7 loop from " + clockText(*status.loopA);
    if (status.idleSkipping)
        line += " \u00b7 skipping idle, " + clockText(status.skippedMs) + " skipped";
    return line;
}

Overlay::Overlay(QWidget* window, Player& player,
                 std::function<void(const std::function<void()>&)> handle)
    : QWidget(window), player(player), handle(std::move(handle))
{
    setObjectName("Picture");
    setAccessibleName("Recorded screen");
    // Clicked or reached with Tab; the picture is never framed for it.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    hideLine.setSingleShot(true);
    hideLine.setInterval(lineMs);
    connect(&hideLine, &QTimer::timeout, this, [this] {
        lineShown = false;
        refresh();
    });
    follow.setInterval(followMs);
    connect(&follow, &QTimer::timeout, this, [this] { refresh(); });
}

void Overlay::showPosition()
{
    if (!player.status().navigable)
        return;
    lineShown = true;
    hideLine.start();
    refresh();
}

QRect Overlay::band() const { return QRect(0, height() - bandHeight, width(), bandHeight).intersected(rect()); }

QRect Overlay::track() const
{
    return QRect(margin, height() - margin - trackHeight, std::max(1, width() - 2 * margin), trackHeight);
}

QRect Overlay::lineBox(const QString& text) const
{
    const QRect bounds = fontMetrics().boundingRect(text);
    return QRect(margin, margin, bounds.width() + 2 * margin, fontMetrics().height() + margin);
}

void Overlay::refresh()
{
    // At a fractional device pixel ratio an edge drawn with antialiasing
    // shades the device pixel it starts in, which the toolkit may leave out
    // of the logical rectangle's repaint: one pixel more on every side.
    auto drawn = [](const QRect& r) { return r.isEmpty() ? r : r.adjusted(-1, -1, 1, 1); };
    QRegion dirty = drawn(drawnLine);
    line = lineShown ? QString::fromStdString(positionLine(player.status())) : QString();
    drawnLine = line.isEmpty() ? QRect() : lineBox(line);
    dirty += drawn(drawnLine);
    if (timelineShown || drewTimeline)
        dirty += drawn(band());
    drewTimeline = timelineShown;
    setAccessibleDescription(line);
    if (lineShown || timelineShown)
        follow.start();
    else
        follow.stop();
    update(dirty);
}

void Overlay::setTimeline(bool shown)
{
    if (shown && !player.status().navigable)
        shown = false;
    if (shown == timelineShown)
        return;
    timelineShown = shown;
    refresh();
}

void Overlay::paintEvent(QPaintEvent*)
{
    // The window below has drawn the picture here already.
    if (!lineShown && !timelineShown)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (lineShown) {
        QPainterPath box;
        box.addRoundedRect(drawnLine, 4, 4);
        painter.fillPath(box, shade);
        painter.setPen(Qt::white);
        painter.drawText(drawnLine, Qt::AlignCenter, line);
    }
    if (timelineShown) {
        const PlaybackStatus status = player.status();
        const QRect bar = track();
        const double done =
            status.lengthMs > 0 ? std::clamp(static_cast<double>(status.positionMs) / status.lengthMs, 0.0, 1.0) : 0;
        painter.fillRect(bar.adjusted(-2, -2, 2, 2), shade);
        painter.fillRect(QRect(bar.topLeft(), QSize(static_cast<int>(std::lround(done * bar.width())), bar.height())),
                         QColor(230, 230, 230));
    }
}

void Overlay::keyPressEvent(QKeyEvent* event)
{
    // Space pauses here; on the strip's buttons it keeps its meaning.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        handle([this] { player.togglePause(); });
        showPosition();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Overlay::enterEvent(QEnterEvent* event)
{
    setTimeline(band().contains(event->position().toPoint()));
    QWidget::enterEvent(event);
}

void Overlay::leaveEvent(QEvent* event)
{
    setTimeline(false);
    QWidget::leaveEvent(event);
}

void Overlay::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging)
        seekAt(event->position().toPoint().x());
    else
        setTimeline(band().contains(event->position().toPoint()));
}

void Overlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && timelineShown && band().contains(event->position().toPoint())) {
        dragging = true;
        seekAt(event->position().toPoint().x());
    }
}

void Overlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging = false;
}

void Overlay::wheelEvent(QWheelEvent* event)
{
    // Scrolling is for the window; the timeline keeps out of its way until
    // the pointer moves again.
    setTimeline(false);
    event->ignore();
}

void Overlay::seekAt(int x)
{
    const QRect bar = track();
    const double fraction = std::clamp(static_cast<double>(x - bar.left()) / bar.width(), 0.0, 1.0);
    const std::int64_t ms = std::llround(fraction * static_cast<double>(player.status().lengthMs));
    handle([this, ms] { player.seekTo(ms); });
    refresh();
}

}  // namespace telmora
