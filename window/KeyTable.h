#pragma once

#include <QKeyCombination>
#include <QWidget>

#include <cstddef>
#include <vector>

class QWheelEvent;

namespace telmora {

// One row of the key table: the keys as a user presses them, and what they do.
struct KeyHelp {
    const char* keys;
    const char* action;
};

// Every key of the window, in the order the table shows them. A key added
// to the window gets its row here, and in the README and the manual page.
const std::vector<KeyHelp>& keyHelp();

// The key table, drawn over the window's whole client area and never into
// the picture, centred where it fits and scrolled where it does not, in the
// window's own font. It takes no mouse input, so the picture and the timeline
// below it keep working; the window hands it the wheel and its scroll keys
// while it shows.
class KeyTable : public QWidget {
public:
    explicit KeyTable(QWidget* window);

    // Shows the table from its top over the whole of the window.
    void showOver(const QRect& clientArea);
    // The keys that scroll the table while it shows, in place of what they
    // do otherwise.
    static std::vector<QKeyCombination> scrollKeys();
    void scrollByKey(QKeyCombination key);
    // As many rows a notch as the desktop sets for the wheel; Shift turns it sideways.
    void scrollByWheel(const QWheelEvent& event);
    // Where row `index` of keyHelp() is drawn now, in the table's coordinates.
    QRect rowRect(std::size_t index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Columns {
        int keys = 0, actions = 0, line = 0;
    };
    Columns columns() const;
    // The table's box, with the scroll applied where it does not fit.
    QRect frame(const Columns& c) const;
    // How far the table can scroll each way.
    QPoint mostScroll() const;
    void scrollTo(QPoint to);

    QPoint scrolled;
};

}  // namespace telmora
