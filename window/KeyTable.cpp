/*
 * Draws the list of keys as a translucent box over the window and scrolls it where the window is
 * too small. Sizes are measured from the font and the rows whenever they are needed, so the only
 * state kept here is the scroll offset. Keys and wheel each work out a wished offset, which
 * scrollTo() limits to the range that mostScroll() allows before it asks for a repaint. Painting
 * then derives the box, the rows and the scroll thumbs from that same offset.
 */
#include "window/KeyTable.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>

namespace telmora {

namespace {

constexpr int padding = 12, gap = 16;
// How many lines one press of Left or Right moves the table sideways.
constexpr int linesSideways = 4;

// What a scroll key goes by: where the table is scrolled to, how far it can
// go, one step each way (a line down, a few lines' height across), and the
// part of a page that is new after a page key: all but a line, which stays
// in view.
struct Reach {
    QPoint now, most;
    QSize line, page;
};

// The function may return a point outside the table's range; scrollTo() brings it back. It is a
// plain pointer, so the lambdas below cannot capture anything.
struct ScrollKey {
    QKeyCombination key;
    QPoint (*to)(const Reach&);
};

// Both the list given out by scrollKeys() and the lookup in scrollByKey() read this table, so a
// new row here serves both. Modifiers are part of the key: Left and Shift+Left are separate rows.
const std::vector<ScrollKey>& scrollTable()
{
    static const std::vector<ScrollKey> keys{
        {Qt::Key_Up, [](const Reach& r) { return r.now - QPoint(0, r.line.height()); }},
        {Qt::Key_Down, [](const Reach& r) { return r.now + QPoint(0, r.line.height()); }},
        {Qt::Key_PageUp, [](const Reach& r) { return r.now - QPoint(0, r.page.height()); }},
        {Qt::Key_PageDown, [](const Reach& r) { return r.now + QPoint(0, r.page.height()); }},
        {Qt::Key_Home, [](const Reach& r) { return QPoint(r.now.x(), 0); }},
        {Qt::Key_End, [](const Reach& r) { return QPoint(r.now.x(), r.most.y()); }},
        {Qt::Key_Left, [](const Reach& r) { return r.now - QPoint(r.line.width(), 0); }},
        {Qt::Key_Right, [](const Reach& r) { return r.now + QPoint(r.line.width(), 0); }},
        {Qt::SHIFT | Qt::Key_Left, [](const Reach& r) { return r.now - QPoint(r.page.width(), 0); }},
        {Qt::SHIFT | Qt::Key_Right, [](const Reach& r) { return r.now + QPoint(r.page.width(), 0); }},
    };
    return keys;
}

}  // namespace

// A row's position here is the index that rowRect() takes, and the number of rows sets the height
// of the box. The texts are read as UTF-8 when measured and drawn.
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
        {"Wheel, arrows, Page keys", "while this table shows: scroll it; Home / End too"},
        {"Ctrl+Q", "quit"},
    };
    return rows;
}

KeyTable::KeyTable(QWidget* window) : QWidget(window)
{
    setObjectName("KeyTable");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // A child that is not hidden explicitly would appear together with its window.
    hide();
}

void KeyTable::showOver(const QRect& clientArea)
{
    // The offset goes back to the top before the new geometry can bring a resize event, which
    // limits whatever offset it finds.
    scrolled = QPoint();
    setGeometry(clientArea);
    show();
    // Siblings created later would otherwise lie above the table.
    raise();
}

std::vector<QKeyCombination> KeyTable::scrollKeys()
{
    std::vector<QKeyCombination> keys;
    for (const ScrollKey& key : scrollTable())
        keys.push_back(key.key);
    return keys;
}

// A key that is not in the scroll table changes nothing.
void KeyTable::scrollByKey(QKeyCombination key)
{
    const int line = columns().line;
    // With lines of 20 pixels in an 800 by 600 widget, a step is 80 across or 20 down and a page
    // 780 or 580. The lower bound of one line keeps a page key moving forward when the widget is
    // smaller than two lines.
    const Reach reach{scrolled, mostScroll(), QSize(linesSideways * line, line),
                      QSize(std::max(line, width() - line), std::max(line, height() - line))};
    for (const ScrollKey& row : scrollTable())
        if (row.key == key)
            scrollTo(row.to(reach));
}

void KeyTable::scrollByWheel(const QWheelEvent& event)
{
    QPoint angle = event.angleDelta();
    // Shift turns the wheel sideways only if the event has no sideways part of its own, which
    // would be lost otherwise.
    if ((event.modifiers() & Qt::ShiftModifier) && angle.x() == 0)
        angle = QPoint(angle.y(), 0);
    // A notch is 120 eighths of a degree.
    scrollTo(scrolled - angle * QApplication::wheelScrollLines() * columns().line / 120);
}

// The index is not checked. With the box at the top edge and lines of 20 pixels, row 2 starts at
// 12 + 2 * 20 = 52. The result can lie outside the widget when the table is scrolled.
QRect KeyTable::rowRect(std::size_t index) const
{
    const Columns c = columns();
    const QRect box = frame(c);
    return QRect(box.left() + padding, box.top() + padding + static_cast<int>(index) * c.line,
                 c.keys + gap + c.actions, c.line);
}

// Each column is as wide as its widest text. Nothing is cached, so a changed font counts from the
// next call on.
KeyTable::Columns KeyTable::columns() const
{
    const QFontMetrics metrics = fontMetrics();
    Columns c;
    for (const KeyHelp& row : keyHelp()) {
        c.keys = std::max(c.keys, metrics.horizontalAdvance(QString::fromUtf8(row.keys)));
        c.actions = std::max(c.actions, metrics.horizontalAdvance(QString::fromUtf8(row.action)));
    }
    c.line = metrics.height();
    return c;
}

// Each direction is decided by itself. A box 504 high starts at (600 - 504) / 2 = 48 in a room of
// 600, but at minus the scroll offset in a room of 400.
QRect KeyTable::frame(const Columns& c) const
{
    const QSize box(c.keys + gap + c.actions + 2 * padding, c.line * static_cast<int>(keyHelp().size()) + 2 * padding);
    // Centred along a side it fits in; scrolled along one it does not.
    auto start = [](int room, int extent, int scroll) { return extent <= room ? (room - extent) / 2 : -scroll; };
    return QRect(QPoint(start(width(), box.width(), scrolled.x()), start(height(), box.height(), scrolled.y())), box);
}

QPoint KeyTable::mostScroll() const
{
    // Only the size of the box is used, and that does not depend on the current offset.
    const QSize box = frame(columns()).size();
    // A box 504 high in a widget 400 high can scroll by 104; where it fits, the limit is 0.
    return QPoint(std::max(0, box.width() - width()), std::max(0, box.height() - height()));
}

// Callers may pass any point. The limits are never negative, as std::clamp requires, and an
// unchanged offset causes no repaint.
void KeyTable::scrollTo(QPoint to)
{
    const QPoint most = mostScroll();
    to = QPoint(std::clamp(to.x(), 0, most.x()), std::clamp(to.y(), 0, most.y()));
    if (to == scrolled)
        return;
    scrolled = to;
    update();
}

void KeyTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A larger widget leaves less to scroll: growing from 400 to 450 under a box of 504 lowers the
    // limit from 104 to 54, and an offset beyond it is pulled back.
    scrollTo(scrolled);
}

void KeyTable::paintEvent(QPaintEvent*)
{
    const Columns c = columns();
    const QRect box = frame(c);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    painter.fillPath(shape, QColor(0, 0, 0, 200));
    painter.setPen(Qt::white);
    for (std::size_t i = 0; i < keyHelp().size(); ++i) {
        // Text is placed through rowRect(), so what that reports to callers matches what is drawn.
        const QRect row = rowRect(i);
        painter.drawText(QRect(row.left(), row.top(), c.keys, c.line), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(keyHelp()[i].keys));
        painter.drawText(QRect(row.left() + c.keys + gap, row.top(), c.actions, c.line),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(keyHelp()[i].action));
    }
    // Where the table does not fit, a thumb inside its edge says how much of
    // it is in view, and where.
    const QPoint most = mostScroll();
    constexpr int thumb = 4;
    const QColor thumbColor(255, 255, 255, 160);
    // The thumbs keep to the nearer of the box's edge and the widget's, with a margin as wide as a
    // thumb. QRect::right() and bottom() name the last pixel inside, hence the + 1.
    const QPoint inside(std::min(box.right() + 1, width()) - 2 * thumb, std::min(box.bottom() + 1, height()) - 2 * thumb);
    // Height 400, box 504 and offset 104 give a thumb 317 long starting at 82, so it ends at the
    // bottom edge when fully scrolled, but for rounding. The minimum keeps it visible however long
    // the table is.
    if (most.y() > 0)
        painter.fillRect(QRect(inside.x(), scrolled.y() * height() / box.height(), thumb,
                               std::max(thumb, height() * height() / box.height())),
                         thumbColor);
    if (most.x() > 0)
        painter.fillRect(QRect(scrolled.x() * width() / box.width(), inside.y(),
                               std::max(thumb, width() * width() / box.width()), thumb),
                         thumbColor);
}

}  // namespace telmora
