#pragma once

#include <QWidget>

#include <vector>

namespace telmora {

// One row of the key table: the keys as a user presses them, and what they do.
struct KeyHelp {
    const char* keys;
    const char* action;
};

// Every key of the window, in the order the table shows them. A key added
// to the window gets its row here, and in the README and the manual page.
const std::vector<KeyHelp>& keyHelp();

// The key table, drawn over the picture and never into it; it takes no
// input, so the picture and the timeline below it keep working.
class KeyTable : public QWidget {
public:
    explicit KeyTable(QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace telmora
