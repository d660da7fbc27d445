#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "player/Player.h"
#include "window/Canvas.h"
#include "window/PollPacing.h"
#include "window/Viewport.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QShortcut;
class QTimer;

namespace telmora {

class KeyTable;
class Overlay;
class RegionMark;

// The program's only window: the control strip on top, the recorded screen
// painted below it. It owns the player and carries out what the player asks
// of its window; it has no playback rules of its own.
class Form1 : public QWidget, public PlayerView {
public:
    Form1();

    std::string pathText() override;
    std::string caption() override;
    void setCaption(const std::string& text) override;
    double twipsPerPixelX() override;
    double twipsPerPixelY() override;
    int pathFieldHeight() override;
    void setWindowWidth(double twips) override;
    void setWindowHeight(double twips) override;
    void setStepEnabled(bool enabled) override;
    void setPixel(int x, int y, std::uint8_t gray) override;
    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count) override;
    AreaSize drawingArea() override;
    std::uint8_t* rowsInPlace(int x, int y, int width, int& rows) override;
    void paintedInPlace(int x, int y, std::size_t count) override;
    void paintBlack(int x, int y, std::size_t count, int rows) override;
    std::uint8_t startGray() override;
    void paintStart(int x, int y, std::size_t count, int rows) override;
    void showMessage(Notice notice, const std::string& text) override;
    void processPendingEvents() override;
    bool timingChecked() override;
    void setTimerInterval(int ms) override;
    void setTimerDue(std::chrono::steady_clock::time_point due) override;
    void enableTimer() override;
    void disableTimer() override;
    void endProgram() override;

    // Puts `path`, a file name as the system gives it, into the path field
    // and opens it as a click on Open does, once the window is on the screen
    // with its frame; then shows the record at `atMs` of the recording's
    // clock, when given, as a seek does.
    void openWhenShown(const std::string& path, std::optional<std::int64_t> atMs = std::nullopt);
    // Opens the path given to openWhenShown at once, where the window's
    // frame is known before it is shown (no window manager to put one round
    // it later), so that the window first shows up sized for the recording
    // with its first record painted. Elsewhere it still waits for the frame.
    void openBeforeShown();

    // The longest wait of timed playback while idle skipping is on.
    void setIdleLimit(std::int64_t ms) { player.setIdleLimit(ms); }

    // What the window shows below the strip: the recorded screen as painted.
    const Canvas& picture() const { return viewport.picture(); }
    // The zoom of the one-to-one view, 1 to Viewport::maxZoom.
    int zoom() const { return viewport.zoom(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window is built in these steps, in this order.
    void createControls();
    void placeControls();
    void startAsDesigned();
    void bindCommands();
    void addViewKeys();
    void addPicture();
    void addNavigationKeys();
    void addFindKeys();
    void acceptRecordingsFromOutside();
    void addDesktopKeys();
    void paceFlushes();

    // Places a control by its designed twips.
    void place(QWidget* control, int left, int top, int width, int height);
    void widenLeftwards(QCheckBox* box);

    // Runs a window event's command behind its error boundary.
    void handle(const std::function<void()>& command);
    // Runs a key's command behind that boundary, then shows where playback
    // stands.
    void navigate(const std::function<void()>& command);
    // Hands what was painted since the last time to the window system, at
    // once when asked, otherwise with the next repaint.
    void flush(bool deliverNow = false);
    // Has the window system place the window again after it changed size,
    // where it cannot be moved by the program.
    void placeOnOutput();

    // Sleeps until the record Timer1 was set for is due, when its tick came
    // early by design.
    void waitOutTimer();
    // How long before a record is due Timer1 wakes: more than the event
    // loop overshoots by when idle, little enough to sleep through.
    static constexpr int timerWakeEarlyMs = 2;

    // Opens the path given at start, once.
    void openGivenPath();
    // Opens it now, as Open does, then goes to the time given.
    void openGiven();
    // Sizes the window again if its frame is not the one it was sized for.
    void checkFrame();
    // Lets the user pick a recording in the toolkit's file dialog.
    void chooseRecording();
    // Puts a path into the field; where its text lost bytes of the file's
    // name, `lostBytes` holds the name, which Open reads while the field
    // shows that text.
    void showPath(const QString& text, const std::string& lostBytes);
    // Whether a drag carries local files only, and takes them as a copy.
    static bool takeDrop(QDropEvent* event);
    // Closes or replaces the recording: at once from the main loop; from
    // inside another command, once that command has returned.
    void change(std::function<void()> command);
    // Opens the path in the field in place of the open recording; once it
    // is open, the picture takes the keyboard focus. A path that is not
    // opened leaves the field as it was.
    void openInPlace(const QString& path, const std::string& lostBytes);

    // The desktop's keys. Those that undo something say whether they did.
    void toggleKeyTable();
    bool hideKeyTable();
    // While the key table shows, the keys that scroll it do only that.
    void giveKeysToTable(bool shown);
    void toggleFullScreen();
    std::vector<QWidget*> stripControls() const;
    void enterFullScreen();
    bool leaveFullScreen();
    // Escape undoes the first thing that applies.
    void escape();
    void copyPicture();

    QLineEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    QCheckBox* Check1 = nullptr;
    QTimer* Timer1 = nullptr;
    // When the record Timer1 is set for is due. The timer wakes a little
    // before it and the tick waits out the rest, which the event loop's
    // millisecond timers would overshoot by up to a millisecond or more.
    std::chrono::steady_clock::time_point timerDue{};
    // Over the visible picture: its focus, the position line, the timeline.
    Overlay* overlay = nullptr;
    KeyTable* keyTable = nullptr;
    // The seeks' keys, and the key table's, which take some of them over.
    std::vector<QShortcut*> navigationShortcuts;
    std::vector<QShortcut*> tableShortcuts;
    // Full screen, and where the client area was before it.
    bool fullScreen = false;
    QRect normalPlace;
    bool restoring = false;
    // A change of recording asked for inside another command, for when it returns.
    std::function<void()> pendingChange;
    // Over the picture: the rectangle the find looks in.
    RegionMark* regionMark = nullptr;

    std::string captionText;
    // A file name given as bytes that are no text the field can hold, and
    // what the field shows for it: Open reads the bytes while it shows that.
    std::string givenBytes;
    QString givenText;
    // The path given at start, opened when the window is first exposed, and
    // the time to show then.
    bool openWhenExposed = false;
    std::optional<std::int64_t> givenAtMs;
    bool waitingForFrame = false;
    // The path given at start opened before the window was shown, sized
    // for the frame the window manager said it would get: checked once the
    // window is framed.
    bool frameToCheck = false;
    // Set while the path given at start opens before the window is shown.
    bool showingForBox = false;
    // The size the window was last placed at.
    QSize placedSize;
    // Step FB had the focus when a step disabled it; the form holds it.
    bool stepHadFocus = false;
    // How deeply window events' commands are nested.
    int eventDepth = 0;
    Viewport viewport;
    PollPacing pacing;
    Player player{*this};
};

}  // namespace telmora
