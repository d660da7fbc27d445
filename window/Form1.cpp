#include "window/Form1.h"

#include "window/GrayToRgb32.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace telmora {

namespace {

// The designed client area: exactly the control strip.
constexpr int designedWidthTwips = 7935;
constexpr int designedHeightTwips = 675;
constexpr int pathFieldHeightTwips = 285;

// Painting is shown at least this often while a long frame is drawn.
constexpr std::chrono::milliseconds flushInterval{16};

// Asking the window system for events costs a system call or more, and the
// player asks after every row of a frame; looking at most this often still
// delivers a waiting click or tick well within a millisecond.
constexpr std::chrono::microseconds eventSlice{250};

// Even reading the clock costs about as much as painting a few hundred
// pixels, so it is read only once this many pixels have been painted or this
// many calls have gone by: a few microseconds of work at most.
constexpr std::size_t pixelsPerClockRead = 8192;
constexpr int callsPerClockRead = 16;

// How long a window shown without a frame waits for one before the path
// given at start is opened.
constexpr std::chrono::milliseconds frameWait{500};

}  // namespace

Form1::Form1()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("Form1");
    setCaption("TELMORA");

    Text1 = new QLineEdit("test.qzt", this);
    Command1 = new QPushButton("Open", this);
    Command4 = new QPushButton("Close", this);
    Command2 = new QPushButton("Step FB", this);
    Command3 = new QPushButton("Play", this);
    Check1 = new QCheckBox("Obey update timing", this);
    Timer1 = new QTimer(this);
    Text1->setObjectName("Text1");
    Command1->setObjectName("Command1");
    Command2->setObjectName("Command2");
    Command3->setObjectName("Command3");
    Command4->setObjectName("Command4");
    Check1->setObjectName("Check1");
    Timer1->setObjectName("Timer1");
    Text1->setAccessibleName("Recording path");

    place(Text1, 0, 0, 2655, pathFieldHeightTwips);
    place(Command1, 2760, 0, 1215, 255);
    place(Command4, 4080, 0, 1215, 255);
    place(Command2, 5400, 0, 1215, 255);
    place(Command3, 6720, 0, 1215, 255);
    place(Check1, 6000, 360, 1815, 255);
    widenLeftwards(Check1);

    Command2->setEnabled(false);
    Check1->setChecked(true);
    Timer1->setTimerType(Qt::PreciseTimer);

    setTabOrder(Text1, Command1);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Command4);
    setTabOrder(Command4, Check1);
    Text1->setFocus();

    // Each event is an error boundary of its own.
    connect(Command1, &QPushButton::clicked, this, [this] { handle([this] { player.open(); }); });
    connect(Command2, &QPushButton::clicked, this, [this] { handle([this] { player.step(); }); });
    connect(Command3, &QPushButton::clicked, this, [this] { handle([this] { player.play(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { handle([this] { player.timerTick(); }); });

    // Ways to reach a recording besides typing its path: each fills in the
    // path field and clicks Open.
    auto* choose = new QShortcut(QKeySequence::Open, this);
    connect(choose, &QShortcut::activated, this, [this] { chooseRecording(); });
    setAcceptDrops(true);
    // A file dragged onto the path field opens as anywhere else on the
    // window; dragged text still goes into the field.
    Text1->installEventFilter(this);

    // Whatever a frame left unshown appears as soon as the program waits.
    // The first poll after a wait looks at the clock at once, so a timed
    // record's tick is seen as soon as it is due and keeps its timing.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            flush();
            callsSinceClockRead = callsPerClockRead;
        });
    // paintEvent covers every pixel it is asked for, so Qt need not clear
    // them first: a full frame's repaint would otherwise write it twice.
    setAttribute(Qt::WA_OpaquePaintEvent);

    setFixedSize(toPixelsX(designedWidthTwips), toPixelsY(designedHeightTwips));
    screen = QImage(size(), QImage::Format_RGB32);
    screen.fill(palette().color(QPalette::Window));
}

int Form1::toPixelsX(double twips) { return static_cast<int>(std::lround(twips / twipsPerPixelX())); }
int Form1::toPixelsY(double twips) { return static_cast<int>(std::lround(twips / twipsPerPixelY())); }

void Form1::place(QWidget* control, int left, int top, int width, int height)
{
    control->setGeometry(toPixelsX(left), toPixelsY(top), toPixelsX(width), toPixelsY(height));
}

// In the toolkit's font the check box's caption is wider than its designed
// box. The box grows leftwards on its otherwise empty row, keeping its right
// edge, as far as the style lays out its text and the frame drawn round the
// text when focused: that is also how far a click toggles it, so a click
// anywhere in the designed box still does.
void Form1::widenLeftwards(QCheckBox* box)
{
    const QRect designed = box->geometry();
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    option.iconSize = box->iconSize();
    option.rect = QRect(0, 0, std::max(box->sizeHint().width(), designed.width()), designed.height());
    int needed = box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box).right() + 1;
    int width = std::clamp(needed, designed.width(), designed.right() + 1);
    box->setGeometry(designed.right() + 1 - width, designed.top(), width, designed.height());
}

std::string Form1::pathText() { return Text1->text().toStdString(); }
std::string Form1::caption() { return captionText; }

void Form1::setCaption(const std::string& text)
{
    captionText = text;
    // The toolkit reads "[*]" in a title as the place of a modified mark and
    // shows "[*][*]" as "[*]"; a screen name is shown as it was recorded.
    QString title = QString::fromStdString(text);
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(title);
}

double Form1::twipsPerPixelX() { return 1440.0 / logicalDpiX(); }
double Form1::twipsPerPixelY() { return 1440.0 / logicalDpiY(); }
int Form1::pathFieldHeight() { return toPixelsY(pathFieldHeightTwips); }

int clientExtent(int outer, int frame, int needed, int least, int available)
{
    return std::max(least, std::min(std::max(outer - frame, needed), available - frame));
}

QSize Form1::availableSize()
{
    // Without any screen there is nothing to stay within.
    QScreen* on = QWidget::screen();
    return on ? on->availableGeometry().size() : QSize(INT_MAX / 2, INT_MAX / 2);
}

// The outer size includes the frame the window manager puts around us; a
// frame thicker than the player's sizes leave room for must not hide the
// recorded screen's last columns or rows. The window never grows beyond the
// screen it is on, and the client area never shrinks below the control
// strip, so no recording can hide the buttons.
void Form1::setWindowWidth(double twips)
{
    int frame = frameGeometry().width() - geometry().width();
    int client = clientExtent(toPixelsX(twips), frame, toPixelsX(twips - frameWidthTwips),
                              toPixelsX(designedWidthTwips), availableSize().width());
    setFixedWidth(client);
    resizeScreenImage(QSize(client, screen.height()));
}

void Form1::setWindowHeight(double twips)
{
    int frame = frameGeometry().height() - geometry().height();
    // What the player's outer size adds to the recorded screen for the frame
    // and the control strip, taken off again.
    int recorded =
        toPixelsY(twips - (frameHeightTwips + stripHeightTwips) - pathFieldHeight());
    int client = clientExtent(toPixelsY(twips), frame, recorded + topStripHeight,
                              toPixelsY(designedHeightTwips), availableSize().height());
    setFixedHeight(client);
    resizeScreenImage(QSize(screen.width(), client));
    placeOnOutput();
}

// A Wayland compositor keeps a window's top-left corner where it first put
// it, and the protocol lets no client place its own window: a window grown
// there may run off the output. Shown afresh, it is placed anew at the size
// it has now, the way the compositor places any new window.
void Form1::placeOnOutput()
{
    if (!QGuiApplication::platformName().startsWith("wayland") || !isVisible() ||
        size() == placedSize)
        return;
    placedSize = size();
    hide();
    show();
}

// Only the program sets the image's size: the window manager may report
// other sizes on the way to the one asked for, or force a larger one, and
// neither may drop what was painted. Painting stays clipped to this image.
void Form1::resizeScreenImage(QSize size)
{
    if (screen.size() == size)
        return;
    QImage resized(size, QImage::Format_RGB32);
    resized.fill(palette().color(QPalette::Window));
    QPainter painter(&resized);
    painter.drawImage(0, 0, screen);
    painter.end();
    screen = std::move(resized);
    dirty = dirty.intersected(screen.rect());
}

void Form1::setStepEnabled(bool enabled)
{
    if (!enabled && focusWidget() == Command2) {
        // The toolkit would hand the focus of a button being disabled on to
        // the next one, Play, and the next Space would start playback. The
        // form itself holds it meanwhile; it takes no keys.
        stepHadFocus = true;
        setFocus(Qt::OtherFocusReason);
    }
    Command2->setEnabled(enabled);
    if (enabled && stepHadFocus) {
        stepHadFocus = false;
        if (focusWidget() == this)
            Command2->setFocus(Qt::OtherFocusReason);
    }
}

void Form1::handle(const std::function<void()>& command)
{
    ++eventDepth;
    runEvent(*this, command);
    if (--eventDepth > 0)
        return;
    // Back in the main loop with Step FB still disabled: the recording has
    // ended, so the focus the step held goes to Open, never to Play.
    if (stepHadFocus && !Command2->isEnabled()) {
        stepHadFocus = false;
        if (focusWidget() == this)
            Command1->setFocus(Qt::OtherFocusReason);
    }
}

void Form1::setPixel(int x, int y, std::uint8_t gray) { paintRow(x, y, &gray, 1); }

void Form1::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    if (y < 0 || y >= screen.height() || count == 0)
        return;
    long long first = std::max<long long>(x, 0);
    long long last = std::min<long long>(static_cast<long long>(x) + static_cast<long long>(count),
                                         screen.width());
    if (first >= last)
        return;
    QRgb* out = reinterpret_cast<QRgb*>(screen.scanLine(y)) + first;
    const std::size_t n = static_cast<std::size_t>(last - first);
    grayToRgb32(grays + (first - x), out, n);
    pixelsSinceClockRead += n;
    // Grown by hand: the general union is a call per row.
    const int left = static_cast<int>(first), right = static_cast<int>(last) - 1;
    if (dirty.isEmpty())
        dirty.setCoords(left, y, right, y);
    else
        dirty.setCoords(std::min(dirty.left(), left), std::min(dirty.top(), y),
                        std::max(dirty.right(), right), std::max(dirty.bottom(), y));
}

void Form1::flush()
{
    lastFlush = std::chrono::steady_clock::now();
    if (!dirty.isEmpty()) {
        update(dirty);
        dirty = QRect();
    }
    if (repaintHeld) {
        // Qt still counts the held request as on its way; deliver it now,
        // which paints everything waiting, what was just asked for included.
        repaintHeld = false;
        QEvent request(QEvent::UpdateRequest);
        QWidget::event(&request);
    }
}

bool Form1::event(QEvent* event)
{
    // While the player paints, a repaint of the window costs a round trip to
    // the window system, and the Step button changes state with every record:
    // such repaints wait for the next flush, at most one flush interval.
    if (event->type() == QEvent::UpdateRequest && holdingRepaints) {
        repaintHeld = true;
        return true;
    }
    return QWidget::event(event);
}

void Form1::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRegion& asked = event->region();
    for (const QRect& rect : asked)
        painter.drawImage(rect, screen, rect);
    // Nothing was painted beyond the image; show it as the bare window.
    for (const QRect& rect : asked.subtracted(screen.rect()))
        painter.fillRect(rect, palette().color(QPalette::Window));
}

void Form1::showMessage(Notice, const std::string& text)
{
    flush();
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    // A message may quote a typed path, which is not markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void Form1::processPendingEvents()
{
    if (++callsSinceClockRead < callsPerClockRead && pixelsSinceClockRead < pixelsPerClockRead)
        return;
    callsSinceClockRead = 0;
    pixelsSinceClockRead = 0;
    auto now = std::chrono::steady_clock::now();
    if (now - lastEvents < eventSlice)
        return;
    lastEvents = now;
    bool flushing = now - lastFlush >= flushInterval;
    if (flushing)
        flush();
    // Restored afterwards: a command run in here may paint and poll in turn.
    bool outer = holdingRepaints;
    holdingRepaints = !flushing;
    QCoreApplication::processEvents();
    holdingRepaints = outer;
}

bool Form1::timingChecked() { return Check1->isChecked(); }

void Form1::setTimerInterval(int ms) { Timer1->setInterval(ms); }

void Form1::enableTimer()
{
    if (!Timer1->isActive())
        Timer1->start();
}

void Form1::disableTimer() { Timer1->stop(); }

void Form1::endProgram()
{
    // At once, from however deep in nested event processing: no handler,
    // destructor or event may run after this.
    std::fflush(nullptr);
    std::_Exit(0);
}

void Form1::openWhenShown(const QString& path)
{
    Text1->setText(path);
    openWhenExposed = true;
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Open sizes the window by its frame, which the window manager has put
    // round it by the time the window is first exposed.
    if (openWhenExposed && windowHandle())
        windowHandle()->installEventFilter(this);
}

void Form1::openGivenPath()
{
    if (!openWhenExposed)
        return;
    openWhenExposed = false;
    windowHandle()->removeEventFilter(this);
    // From the event loop, as a click would come.
    QMetaObject::invokeMethod(Command1, &QPushButton::click, Qt::QueuedConnection);
}

void Form1::chooseRecording()
{
    QString chosen = QFileDialog::getOpenFileName(
        this, QString(), QFileInfo(Text1->text()).absolutePath(),
        QStringLiteral("TELMORA recordings (*.qzt);;All files (*)"));
    if (!chosen.isEmpty())
        openPath(chosen);
}

void Form1::openPath(const QString& path)
{
    Text1->setText(path);
    Command1->click();
}

bool Form1::takeDrop(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QList<QUrl> urls = data && data->hasUrls() ? data->urls() : QList<QUrl>();
    // A move would let the source delete the file once dropped.
    for (Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction})
        if (urls.size() == 1 && urls.front().isLocalFile() && (event->possibleActions() & action)) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    event->ignore();
    return false;
}

void Form1::dragEnterEvent(QDragEnterEvent* event) { takeDrop(event); }
void Form1::dragMoveEvent(QDragMoveEvent* event) { takeDrop(event); }

void Form1::dropEvent(QDropEvent* event)
{
    if (!takeDrop(event))
        return;
    // Opened once the drop is over, so that the drag's source is not kept
    // waiting while the first record is painted.
    QString path = event->mimeData()->urls().front().toLocalFile();
    QMetaObject::invokeMethod(this, [this, path] { openPath(path); }, Qt::QueuedConnection);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Text1) {
        const QMimeData* data = nullptr;
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
            event->type() == QEvent::Drop)
            data = static_cast<QDropEvent*>(event)->mimeData();
        if (!data || !data->hasUrls())
            return false;
        if (event->type() == QEvent::Drop)
            dropEvent(static_cast<QDropEvent*>(event));
        else
            takeDrop(static_cast<QDropEvent*>(event));
        return true;
    }
    if (watched == windowHandle() && openWhenExposed && windowHandle()->isExposed()) {
        // Some window managers show the window first and frame it after;
        // without any there is no frame to wait for.
        if (frameGeometry().size() != size())
            openGivenPath();
        else if (!waitingForFrame) {
            waitingForFrame = true;
            QTimer::singleShot(frameWait, this, [this] { openGivenPath(); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    event->accept();
    runEvent(*this, [this] { player.unload(); });
}

}  // namespace telmora
