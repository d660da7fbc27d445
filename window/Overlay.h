#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "player/Player.h"

namespace telmora {

// The line that says where playback stands:
// "1:05.3 / 12:00.0 · record 123 of 900", then "paused", the speed of
// timed playback and the A-B loop where they apply. While the index is still being built,
// the length and the count so far end in "+".
std::string positionLine(const PlaybackStatus& status);
// A time of the recording's clock as [H:]M:SS.t, cut to the tenth.
std::string clockText(std::int64_t ms);

// A widget over the visible picture that draws nothing of its own until
// asked: it takes the keyboard focus for the picture, shows the position
// line in a corner for a while after each key, and the timeline along the
// bottom edge while the pointer rests there. What it draws lies over the
// picture and never in it: once hidden, the window shows exactly what was
// painted.
class Overlay : public QWidget {
public:
    // `handle` runs a command behind the window's error boundary for events.
    Overlay(QWidget* window, Player& player, std::function<void(const std::function<void()>&)> handle);

    // Shows the position line for a while, as after a key.
    void showPosition();
    // Whether a click at this point is the timeline's, which seeks.
    bool onTimeline(QPoint at) const { return band().contains(at); }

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
    QRect lineBox(const QString& line) const;
    void setTimeline(bool shown);
    void seekAt(int x);
    // Redraws what changed, what was drawn before included.
    void refresh();

    Player& player;
    std::function<void(const std::function<void()>&)> handle;
    QTimer hideLine;
    // Keeps what is shown up to date while playback moves on.
    QTimer follow;
    bool lineShown = false;
    bool timelineShown = false;
    bool drewTimeline = false;
    bool dragging = false;
    QString line;
    QRect drawnLine;
};

}  // namespace telmora
