#include "window/Overlay.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recording/Clock.h"

namespace telmora {

namespace {

// How long the position line stays after a key.
constexpr int lineMs = 2000;
// How often what is shown follows playback.
constexpr int followMs = 100;
// How long the pointer rests on the bar before the preview is asked for:
// short, for it to show within a tenth of a second of the pointer stopping.
constexpr int restMs = 30;
// How long the timeline stays after a seek.
constexpr int afterSeekMs = 3000;
// Rows along the bottom edge of the visible picture that bring up the
// timeline, and the bar drawn in them.
constexpr int bandHeight = 40;
constexpr int trackHeight = 10;
constexpr int margin = 8;
// Room above the bar for the marks' ticks, and for the handle past it.
constexpr int tickHeight = 4;
constexpr int handleReach = 3;

const QColor shade(0, 0, 0, 170);
const QColor trackColor(80, 80, 80);
const QColor idleColor(30, 30, 30);
const QColor activityColor(110, 175, 235);
const QColor markColor(250, 205, 60);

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

std::string positionLine(const PlaybackStatus& status)
{
    const std::string more = status.recordsFinal ? "" : "+";
    std::string line = clockTextTenths(status.positionMs) + " / " + clockTextTenths(status.lengthMs) + more +
                       " \u00b7 record " + std::to_string(status.record) + " of " +
                       std::to_string(status.records) + more;
    if (status.paused)
        line += " \u00b7 paused";
    if (status.speed != 1)
        line += " \u00b7 " + speedText(status.speed);
    if (status.loopA && status.loopB)
        line += " \u00b7 loop " + clockTextTenths(*status.loopA) + "\u2013" + clockTextTenths(*status.loopB);
    else if (status.loopA)
        line += " \u00b7 loop from " + clockTextTenths(*status.loopA);
    if (status.idleSkipping)
        line += " \u00b7 skipping idle, " + clockTextTenths(status.skippedMs) + " skipped";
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
    afterSeek.setSingleShot(true);
    afterSeek.setInterval(afterSeekMs);
    connect(&afterSeek, &QTimer::timeout, this, [this] { refresh(); });
    rested.setSingleShot(true);
    rested.setInterval(restMs);
    connect(&rested, &QTimer::timeout, this, [this] { askPreview(); });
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

QRect Overlay::panel() const
{
    const QRect bar = track();
    const int top = bar.top() - handleReach - tickHeight - fontMetrics().height() - 2;
    return QRect(QPoint(bar.left() - margin / 2, top), QPoint(bar.right() + margin / 2, bar.bottom() + margin / 2));
}

QRect Overlay::lineBox(const QString& text) const
{
    const QRect bounds = fontMetrics().boundingRect(text);
    return QRect(margin, margin, bounds.width() + 2 * margin, fontMetrics().height() + margin);
}

void Overlay::followPlayer()
{
    const PlaybackStatus status = player.status();
    if (status.seeks != seeksSeen) {
        seeksSeen = status.seeks;
        if (status.navigable)
            afterSeek.start();
    }
    refresh();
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
    const PlaybackStatus status = player.status();
    timelineShown = status.navigable && (pointer || dragging || status.paused || afterSeek.isActive());
    if (timelineShown || drewTimeline)
        dirty += drawn(band().united(panel()));
    drewTimeline = timelineShown;
    if (!timelineShown || !pointer)
        dropPreview();
    dirty += drawn(drawnPreview);
    drawnPreview = preview.isNull() ? QRect() : previewBox();
    dirty += drawn(drawnPreview);
    setAccessibleDescription(line);
    if (lineShown || timelineShown)
        follow.start();
    else
        follow.stop();
    update(dirty);
}

void Overlay::setPointer(const QPoint& at)
{
    const std::optional<QPoint> over = band().contains(at) ? std::optional(at) : std::nullopt;
    if (over == pointer)
        return;
    pointer = over;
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
    if (timelineShown)
        paintTimeline(painter);
    if (!preview.isNull()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(drawnPreview, Qt::white);
        painter.drawImage(drawnPreview.adjusted(1, 1, -1, -1), preview);
    }
}

void Overlay::paintTimeline(QPainter& painter)
{
    const PlaybackStatus status = player.status();
    const QRect bar = track();
    const QRect box = panel();
    QPainterPath back;
    back.addRoundedRect(box, 4, 4);
    painter.fillPath(back, shade);

    // Whole columns: no edge between two of them is smoothed.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const SeekEngine* engine = player.seekEngine();
    const std::vector<ActivitySpan> spans =
        engine ? engine->recordIndex().activity(bar.width(), status.lengthMs) : std::vector<ActivitySpan>();
    const double screen = std::max(1.0, static_cast<double>(player.recordedWidth()) * player.recordedHeight());
    painter.fillRect(bar, trackColor);
    for (std::size_t c = 0; c < spans.size(); ++c) {
        const ActivitySpan& span = spans[c];
        const int x = bar.left() + static_cast<int>(c);
        if (span.mostlyIdle())
            painter.fillRect(QRect(x, bar.top(), 1, bar.height()), idleColor);
        if (span.records > 0) {
            const int h = std::max(1, static_cast<int>(std::lround(span.level(screen) * bar.height())));
            painter.fillRect(QRect(x, bar.bottom() + 1 - h, 1, h), activityColor);
        }
        if (span.marked)
            painter.fillRect(QRect(x, bar.top() - handleReach - tickHeight, 1, tickHeight), markColor);
    }
    auto xOf = [&](std::int64_t ms) {
        const double done =
            status.lengthMs > 0 ? std::clamp(static_cast<double>(ms) / status.lengthMs, 0.0, 1.0) : 0;
        return bar.left() + static_cast<int>(std::lround(done * (bar.width() - 1)));
    };
    const int handle = xOf(status.positionMs);
    painter.fillRect(QRect(handle - 1, bar.top() - handleReach, 3, bar.height() + 2 * handleReach), Qt::white);

    painter.setPen(Qt::white);
    const QRect labels(bar.left(), box.top() + 1, bar.width(), fontMetrics().height());
    const QString more = status.recordsFinal ? "" : "+";
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(clockTextTenths(status.positionMs)));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(clockTextTenths(status.lengthMs)) + more);
    // The time under the pointer, or the one a drag seeks to, over the ends'.
    if (const QString at = pointerTime(); !at.isEmpty()) {
        const int x = std::clamp(pointer ? pointer->x() : handle, bar.left(), bar.right());
        const int w = fontMetrics().horizontalAdvance(at) + margin;
        QRect tip(x - w / 2, labels.top(), w, labels.height());
        tip.moveLeft(std::clamp(tip.left(), box.left(), box.right() + 1 - w));
        painter.fillRect(tip, QColor(20, 20, 20));
        painter.drawText(tip, Qt::AlignCenter, at);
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
    setPointer(event->position().toPoint());
    QWidget::enterEvent(event);
}

void Overlay::leaveEvent(QEvent* event)
{
    pointer.reset();
    refresh();
    QWidget::leaveEvent(event);
}

void Overlay::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging) {
        pointer = event->position().toPoint();
        seekAt(pointer->x());
    } else {
        setPointer(event->position().toPoint());
        // The time under the pointer follows it; the preview comes once it
        // rests.
        if (pointer) {
            rested.start();
            refresh();
        }
    }
}

void Overlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && timelineShown && band().contains(event->position().toPoint())) {
        dragging = true;
        // The seek shows the screen itself.
        dropPreview();
        seekAt(event->position().toPoint().x());
    }
}

void Overlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        setPointer(event->position().toPoint());
    }
}

void Overlay::wheelEvent(QWheelEvent* event)
{
    // Scrolling is for the window; the timeline keeps out of its way until
    // the pointer moves again.
    pointer.reset();
    refresh();
    event->ignore();
}

QRect Overlay::previewBox() const
{
    if (preview.isNull())
        return {};
    // A pixel of frame on every side.
    const QSize size = preview.size() + QSize(2, 2);
    const int x = pointer ? pointer->x() : width() / 2;
    QRect box(QPoint(x - size.width() / 2, panel().top() - margin / 2 - size.height()), size);
    box.moveLeft(std::clamp(box.left(), 0, std::max(0, width() - size.width())));
    return box;
}

void Overlay::askPreview()
{
    SeekEngine* engine = player.seekEngine();
    if (!engine || !pointer || !timelineShown || dragging)
        return;
    // At least a third of the picture's width, of the screen's shape.
    const int w = (width() + 2) / 3, h = std::max(1, panel().top() - 2 * margin);
    Overlay* const self = this;
    previewAsked = engine->requestPreview(timeAt(pointer->x()), w, h, [self](const SeekEngine::Preview& made) {
        QImage image(made.width, made.height, QImage::Format_Grayscale8);
        for (int y = 0; y < made.height; ++y)
            std::copy_n(made.grays.data() + static_cast<std::size_t>(y) * made.width, made.width, image.scanLine(y));
        const std::uint64_t request = made.request, record = made.place.record;
        // The engine's thread hands it over to the window's.
        QMetaObject::invokeMethod(
            self,
            [self, image, request, record] {
                if (request != self->previewAsked)
                    return;
                self->preview = image;
                self->previewOf = record;
                self->refresh();
            },
            Qt::QueuedConnection);
    });
}

void Overlay::dropPreview()
{
    rested.stop();
    if (previewAsked != 0) {
        if (SeekEngine* engine = player.seekEngine())
            engine->cancelPreview();
        previewAsked = 0;
    }
    preview = QImage();
    previewOf = 0;
}

QString Overlay::pointerTime() const
{
    if (!timelineShown || !pointer)
        return {};
    return QString::fromStdString(clockTextTenths(timeAt(pointer->x())));
}

std::int64_t Overlay::timeAt(int x) const
{
    const QRect bar = track();
    const double fraction = std::clamp(static_cast<double>(x - bar.left()) / std::max(1, bar.width() - 1), 0.0, 1.0);
    return std::llround(fraction * static_cast<double>(player.status().lengthMs));
}

void Overlay::seekAt(int x)
{
    const std::int64_t ms = timeAt(x);
    handle([this, ms] { player.seekTo(ms); });
    refresh();
}

}  // namespace telmora
