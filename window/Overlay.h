#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "player/Player.h"

namespace telmora {

// The line that says where playback stands:
// "1:05.3 / 12:00.0 · record 123 of 900", then "paused", the speed of
// timed playback and the A-B loop where they apply. While the index is still being built,
// the length and the count so far end in "+".
std::string positionLine(const PlaybackStatus& status);

// A widget over the visible picture that draws nothing of its own until
// asked: it takes the keyboard focus for the picture, shows the position
// line in a corner for a while after each key, and the timeline along the
// bottom edge while the pointer rests there, while playback is paused and
// for a while after a seek. The timeline holds the elapsed and the total
// time, a handle at the position, the time under the pointer, the activity
// of each column's stretch of time with idle stretches shaded, and the
// marks; while the pointer rests on the bar, a preview of the screen at the
// time under it, above the bar, a third of the picture's width. What it
// draws lies over the picture and never in it: once hidden, the window shows
// exactly what was painted. The player's seek engine outlives it, so no
// preview comes for it once it is gone.
class Overlay : public QWidget {
public:
    // `handle` runs a command behind the window's error boundary for events.
    Overlay(QWidget* window, Player& player, std::function<void(const std::function<void()>&)> handle);

    // Shows the position line for a while, as after a key.
    void showPosition();
    // Whether a click at this point is the timeline's, which seeks.
    bool onTimeline(QPoint at) const { return band().contains(at); }
    // The time the timeline shows under the pointer, or as the target of a
    // drag; empty while it shows none.
    QString pointerTime() const;
    bool timelineIsShown() const { return timelineShown; }
    // The preview shown above the bar, and the record it shows; a null image
    // while there is none.
    const QImage& previewShown() const { return preview; }
    std::uint64_t previewRecord() const { return previewOf; }

    // Shows what a command changed: the timeline for a while after a seek,
    // and while paused.
    void followPlayer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The rows along the bottom edge where the pointer brings up the timeline.
    QRect band() const;
    // The bar inside the band, along which a click or a drag seeks.
    QRect track() const;
    // What the timeline draws on: the bar, its times above it, the marks.
    QRect panel() const;
    QRect lineBox(const QString& line) const;
    void setPointer(const QPoint& at);
    // The time of the recording at x on the bar.
    std::int64_t timeAt(int x) const;
    void seekAt(int x);
    void paintTimeline(QPainter& painter);
    // Asks the seek engine for the screen at the time under the pointer.
    void askPreview();
    void dropPreview();
    // Where the preview is drawn, above the timeline under the pointer.
    QRect previewBox() const;
    // Redraws what changed, what was drawn before included.
    void refresh();

    Player& player;
    std::function<void(const std::function<void()>&)> handle;
    QTimer hideLine;
    // Keeps the timeline up for a while after a seek.
    QTimer afterSeek;
    // Keeps what is shown up to date while playback moves on.
    QTimer follow;
    bool lineShown = false;
    bool timelineShown = false;
    bool drewTimeline = false;
    bool dragging = false;
    // Where the pointer rests over the band, if it does.
    std::optional<QPoint> pointer;
    std::uint64_t seeksSeen = 0;
    // The pointer has rested on the bar this long when the preview is asked.
    QTimer rested;
    std::uint64_t previewAsked = 0;
    QImage preview;
    std::uint64_t previewOf = 0;
    QRect drawnPreview;
    QString line;
    QRect drawnLine;
};

}  // namespace telmora
