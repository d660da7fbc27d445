#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "player/Player.h"
#include "window/Canvas.h"

class QCheckBox;
class QLineEdit;
class QMimeData;
class QPushButton;
class QScrollBar;
class QTimer;

namespace telmora {

// The client area's extent along one side, in pixels, for the outer extent
// the player asked for: what the frame leaves of it, widened to hold `needed`,
// narrowed so that the window with its frame fits in `available`, and never
// below `least`.
int clientExtent(int outer, int frame, int needed, int least, int available);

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
    void showMessage(Notice notice, const std::string& text) override;
    void processPendingEvents() override;
    bool timingChecked() override;
    void setTimerInterval(int ms) override;
    void enableTimer() override;
    void disableTimer() override;
    void endProgram() override;

    // Puts `path`, a file name as the system gives it, into the path field
    // and opens it as a click on Open does, once the window is on the screen
    // with its frame; then shows the record at `atMs` of the recording's
    // clock, when given, as a seek does.
    void openWhenShown(const std::string& path, std::optional<std::int64_t> atMs = std::nullopt);

    // What has been painted, in recorded pixels, and how it is shown.
    const Canvas& picture() const { return canvas; }
    // Client-area rows above the recorded screen: the control strip as laid out.
    int stripHeight() const { return strip; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Has the window system place the window again after it changed size,
    // where it cannot be moved by the program.
    void placeOnOutput();
    // Opens the path given at start, once.
    void openGivenPath();
    // Lets the user pick a recording in the toolkit's file dialog.
    void chooseRecording();
    // Puts a path into the field; where its text lost bytes of the file's
    // name, `lostBytes` holds the name, which Open reads while the field
    // shows that text.
    void showPath(const QString& text, const std::string& lostBytes);
    // Puts a path into the field and clicks Open.
    void openPath(const QString& path, const std::string& lostBytes = {});
    // Whether a drag carries exactly one local file, and takes it as a copy.
    static bool takeDrop(QDropEvent* event);

    // Places a control by its designed twips.
    void place(QWidget* control, int left, int top, int width, int height);
    void widenLeftwards(QCheckBox* box);
    int toPixelsX(double twips);
    int toPixelsY(double twips);
    // Runs a window event's command behind its error boundary.
    void handle(const std::function<void()>& command);
    // Hands what was painted since the last time to the window system.
    void flush();
    // The room on the screen the window is on, frame included.
    QSize availableSize();
    // Device pixels across one recorded pixel: a whole number, nearest the
    // device pixel ratio, so that every recorded pixel is drawn alike.
    int pixelScale() const;
    // Logical pixels that hold this many recorded pixels across, and down
    // together with the strip.
    int shownWidth(int recordedPixels) const;
    int shownHeight(int recordedPixels) const;
    // The client extents for the outer size the player asked for, with room
    // for a scroll bar along the other side when asked.
    int clientWidth(bool roomForBar);
    int clientHeight(bool roomForBar);
    int scrollBarExtent() const;
    // Places the recorded screen and its scroll bars in the client area the
    // program set.
    void layoutScreen();
    void setFit(bool fit);

    QLineEdit* Text1;
    QPushButton* Command1;
    QPushButton* Command2;
    QPushButton* Command3;
    QPushButton* Command4;
    QCheckBox* Check1;
    QTimer* Timer1;
    QScrollBar* horizontal = nullptr;
    QScrollBar* vertical = nullptr;

    std::string captionText;
    // A file name given as bytes that are no text the field can hold, and
    // what the field shows for it: Open reads the bytes while it shows that.
    std::string givenBytes;
    QString givenText;
    // The path given at start, opened when the window is first exposed.
    bool openWhenExposed = false;
    bool waitingForFrame = false;
    // The size the window was last placed at.
    QSize placedSize;
    // Step FB had the focus when a step disabled it; the form holds it.
    bool stepHadFocus = false;
    // How deeply window events' commands are nested.
    int eventDepth = 0;
    Canvas canvas{*this};
    int strip = topStripHeight;
    // The recorded screen's size as the player's outer sizes give it, and
    // the client area the program set.
    QSize recorded{0, 0};
    QSize client;
    double widthTwips = 0, heightTwips = 0;
    std::chrono::steady_clock::time_point lastFlush;
    std::chrono::steady_clock::time_point lastEvents;
    std::size_t pixelsSinceClockRead = 0;
    int callsSinceClockRead = 0;
    Player player{*this};
};

}  // namespace telmora
