#include "window/KeyTable.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace telmora {

const std::vector<KeyHelp>& keyHelp()
{
    static const std::vector<KeyHelp> rows{
        {"P, Space on the picture", "pause; again: resume"},
        {"\u2192 / \u2190", "5 s forward / back; with Shift 60 s"},
        {". / ,", "one record forward / back"},
        {"Home / End", "the first record / the last playable one"},
        {"0 \u2026 9", "0 % \u2026 90 % of the length"},
        {"Page Down / Page Up", "the next / previous mark on the timeline"},
        {"Shift+Backspace", "back to where the last seek started"},
        {"] / [", "double / halve the speed of timed playback"},
        {"Backspace", "speed 1\u00d7"},
        {"L", "A\u2013B loop of timed playback: set A, set B, clear"},
        {"I", "idle skipping on / off"},
        {"Shift+drag on the picture", "mark a rectangle to find changes in"},
        {"F3 / Shift+F3", "the next / previous change inside the rectangle"},
        {"Escape", "the key table, full screen, then the rectangle away"},
        {"Ctrl+O, a dropped file", "open a recording in place of this one"},
        {"Return in the path field", "Open"},
        {"Ctrl+W", "close the recording"},
        {"Ctrl+C", "copy the recorded screen as an image"},
        {"F11, F, double-click", "full screen; Escape or F11 leaves it"},
        {"Ctrl+= / Ctrl+\u2212", "zoom in / out, 1\u00d7 to 8\u00d7"},
        {"Ctrl+F / Ctrl+1", "fit the window / one recorded pixel per pixel"},
        {"?, F1", "this table; Escape or the same key hides it"},
        {"Ctrl+Q", "quit"},
    };
    return rows;
}

KeyTable::KeyTable(QWidget* window) : QWidget(window)
{
    setObjectName("KeyTable");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void KeyTable::paintEvent(QPaintEvent*)
{
    constexpr int padding = 12, gap = 16;
    const QFontMetrics metrics = fontMetrics();
    int keysWidth = 0, actionsWidth = 0;
    for (const KeyHelp& row : keyHelp()) {
        keysWidth = std::max(keysWidth, metrics.horizontalAdvance(QString::fromUtf8(row.keys)));
        actionsWidth = std::max(actionsWidth, metrics.horizontalAdvance(QString::fromUtf8(row.action)));
    }
    const int line = metrics.height();
    const QSize box(keysWidth + gap + actionsWidth + 2 * padding,
                    line * static_cast<int>(keyHelp().size()) + 2 * padding);
    // Centred on the picture; a picture smaller than the table shows its top-left part.
    const QRect frame(QPoint(std::max(0, (width() - box.width()) / 2), std::max(0, (height() - box.height()) / 2)),
                      box);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(frame, 6, 6);
    painter.fillPath(shape, QColor(0, 0, 0, 200));
    painter.setPen(Qt::white);
    int y = frame.top() + padding;
    for (const KeyHelp& row : keyHelp()) {
        painter.drawText(QRect(frame.left() + padding, y, keysWidth, line), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(row.keys));
        painter.drawText(QRect(frame.left() + padding + keysWidth + gap, y, actionsWidth, line),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(row.action));
        y += line;
    }
}

}  // namespace telmora
