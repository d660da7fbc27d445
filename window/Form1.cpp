#include "window/Form1.h"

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
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWheelEvent>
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

// Recorded pixels one notch of the wheel scrolls, per line it stands for.
constexpr int pixelsPerWheelLine = 20;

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
    horizontal = new QScrollBar(Qt::Horizontal, this);
    vertical = new QScrollBar(Qt::Vertical, this);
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

    // The scroll bars take no focus, so the tab order stays the controls'.
    for (QScrollBar* bar : {horizontal, vertical}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setSingleStep(pixelsPerWheelLine);
        bar->hide();
        connect(bar, &QScrollBar::valueChanged, this,
                [this] { canvas.setScroll(QPoint(horizontal->value(), vertical->value())); });
    }
    // The view keys belong to the window, whichever control has the focus.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this,
            [this] { setFit(true); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_1), this), &QShortcut::activated, this,
            [this] { setFit(false); });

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

    strip = toPixelsY(designedHeightTwips);
    client = QSize(toPixelsX(designedWidthTwips), strip);
    setFixedSize(client);
    layoutScreen();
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

std::string Form1::pathText()
{
    if (!givenBytes.empty() && Text1->text() == givenText)
        return givenBytes;
    return Text1->text().toStdString();
}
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

int Form1::pixelScale() const
{
    return std::max(1, static_cast<int>(std::lround(devicePixelRatioF())));
}

int Form1::shownWidth(int recordedPixels) const
{
    return static_cast<int>(std::ceil(recordedPixels * pixelScale() / devicePixelRatioF() - roundingSlack));
}

// The recorded screen starts on the first device pixel below the strip.
int Form1::shownHeight(int recordedPixels) const
{
    const double ratio = devicePixelRatioF();
    const double top = std::ceil(strip * ratio - roundingSlack);
    return static_cast<int>(std::ceil((top + recordedPixels * pixelScale()) / ratio - roundingSlack));
}

int Form1::scrollBarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

// The outer size includes the frame the window manager puts around us; a
// frame thicker than the player's sizes leave room for must not hide the
// recorded screen's last columns or rows. The window never grows beyond the
// screen it is on, and the client area never shrinks below the control
// strip, so no recording can hide the buttons. Where a recorded pixel is
// drawn larger or smaller than one logical pixel, or the strip is laid out
// taller, the window grows or shrinks by the difference.
int Form1::clientWidth(bool roomForBar)
{
    int frame = frameGeometry().width() - geometry().width();
    int needed = shownWidth(recorded.width()) + (roomForBar ? scrollBarExtent() : 0);
    int outer = toPixelsX(widthTwips) - recorded.width() + needed;
    return clientExtent(outer, frame, needed, toPixelsX(designedWidthTwips), availableSize().width());
}

int Form1::clientHeight(bool roomForBar)
{
    int frame = frameGeometry().height() - geometry().height();
    int needed = shownHeight(recorded.height()) + (roomForBar ? scrollBarExtent() : 0);
    int outer = toPixelsY(heightTwips) - recorded.height() - topStripHeight + needed;
    return clientExtent(outer, frame, needed, strip, availableSize().height());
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

void Form1::setWindowWidth(double twips)
{
    widthTwips = twips;
    recorded.setWidth(std::max(0, toPixelsX(twips - frameWidthTwips)));
    client.setWidth(clientWidth(false));
    setFixedWidth(client.width());
    layoutScreen();
}

// A side too short for the recorded screen scrolls; the scroll bar along it
// takes room the other side makes for it where the screen allows.
void Form1::setWindowHeight(double twips)
{
    heightTwips = twips;
    // What the player's outer size adds to the recorded screen for the frame
    // and the control strip, taken off again.
    recorded.setHeight(
        std::max(0, toPixelsY(twips - (frameHeightTwips + stripHeightTwips) - pathFieldHeight())));
    const bool across = client.width() < shownWidth(recorded.width());
    client.setHeight(clientHeight(across));
    setFixedHeight(client.height());
    const bool down = client.height() < shownHeight(recorded.height()) + (across ? scrollBarExtent() : 0);
    if (down && widthTwips > 0) {
        client.setWidth(clientWidth(true));
        setFixedWidth(client.width());
    }
    layoutScreen();
    placeOnOutput();
}

void Form1::layoutScreen()
{
    const int bar = scrollBarExtent();
    const QRect area(0, strip, client.width(), std::max(0, client.height() - strip));
    canvas.setView(area, devicePixelRatioF(), pixelScale());
    canvas.setExtent(recorded.expandedTo(canvas.capacity(area.size())));
    bool across = false, down = false;
    for (int pass = 0; pass < 2 && !canvas.fitting(); ++pass) {
        QSize room = canvas.capacity(QSize(area.width() - (down ? bar : 0), area.height() - (across ? bar : 0)));
        across = recorded.width() > room.width();
        down = recorded.height() > room.height();
    }
    const QRect view(area.topLeft(), QSize(std::max(0, area.width() - (down ? bar : 0)),
                                           std::max(0, area.height() - (across ? bar : 0))));
    canvas.setView(view, devicePixelRatioF(), pixelScale());
    const QSize visible = canvas.visible();
    const QSize extent = canvas.extent();
    horizontal->setGeometry(0, area.bottom() + 1 - bar, view.width(), bar);
    vertical->setGeometry(view.right() + 1, area.top(), bar, view.height());
    horizontal->setRange(0, across ? std::max(0, extent.width() - visible.width()) : 0);
    vertical->setRange(0, down ? std::max(0, extent.height() - visible.height()) : 0);
    horizontal->setPageStep(std::max(1, visible.width()));
    vertical->setPageStep(std::max(1, visible.height()));
    horizontal->setVisible(across);
    vertical->setVisible(down);
    canvas.setScroll(QPoint(horizontal->value(), vertical->value()));
    update();
}

void Form1::setFit(bool fit)
{
    canvas.setFit(fit);
    layoutScreen();
}

void Form1::wheelEvent(QWheelEvent* event)
{
    QPoint delta = event->angleDelta();
    // Shift turns the wheel sideways.
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0)
        delta = QPoint(delta.y(), 0);
    auto scroll = [](QScrollBar* bar, int angle) {
        if (bar->isHidden() || angle == 0)
            return;
        bar->setValue(bar->value() - angle * QApplication::wheelScrollLines() * bar->singleStep() / 120);
    };
    scroll(horizontal, delta.x());
    scroll(vertical, delta.y());
    event->accept();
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
    // The player paints below the strip as designed; the picture starts at
    // the recorded screen's first row, wherever the strip ends as laid out.
    pixelsSinceClockRead += canvas.paintRow(x, y - topStripHeight, grays, count);
}

void Form1::flush()
{
    lastFlush = std::chrono::steady_clock::now();
    if (canvas.flush()) {
        // Qt still counts the held request as on its way; deliver it now,
        // which paints everything waiting, what was just asked for included.
        QEvent request(QEvent::UpdateRequest);
        QWidget::event(&request);
    }
}

bool Form1::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest && canvas.holdUpdateRequest())
        return true;
    // On a screen of another device pixel ratio a recorded pixel covers
    // another whole number of device pixels; the window keeps its size.
    if (event->type() == QEvent::ScreenChangeInternal && vertical)
        layoutScreen();
    return QWidget::event(event);
}

void Form1::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    canvas.paint(painter, event->region());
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
    // A picture slow to repaint (the fit view rescales what was painted) is
    // shown less often, so that painting keeps two thirds of the time.
    const auto repaintCost = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(3 * canvas.repaintSecondsSinceFlush()));
    bool flushing = now - lastFlush >= std::max<std::chrono::steady_clock::duration>(flushInterval, repaintCost);
    if (flushing)
        flush();
    // Restored afterwards: a command run in here may paint and poll in turn.
    bool outer = canvas.holding();
    canvas.setHolding(!flushing);
    QCoreApplication::processEvents();
    canvas.setHolding(outer);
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

void Form1::openWhenShown(const std::string& path, std::optional<std::int64_t> atMs)
{
    // The seek to `atMs` belongs to the window's keys and timeline.
    static_cast<void>(atMs);
    const QString text = QString::fromLocal8Bit(path);
    showPath(text, text.toLocal8Bit().toStdString() == path ? std::string() : path);
    openWhenExposed = true;
}

void Form1::showPath(const QString& text, const std::string& lostBytes)
{
    Text1->setText(text);
    givenBytes = lostBytes;
    givenText = text;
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

void Form1::openPath(const QString& path, const std::string& lostBytes)
{
    showPath(path, lostBytes);
    Command1->click();
}

bool Form1::takeDrop(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QList<QUrl> urls = data && data->hasUrls() ? data->urls() : QList<QUrl>();
    // A move would let the source delete the file once dropped.
    if (urls.size() == 1 && urls.front().isLocalFile())
        for (Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction})
            if (event->possibleActions() & action) {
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
    const QUrl url = event->mimeData()->urls().front();
    const QString path = url.toLocalFile();
    std::string lost;
#ifndef Q_OS_WIN
    // The address holds the name's bytes, which need not be text.
    if (url.host().isEmpty()) {
        lost = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
        if (path.toStdString() == lost)
            lost.clear();
    }
#endif
    QMetaObject::invokeMethod(this, [this, path, lost] { openPath(path, lost); }, Qt::QueuedConnection);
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

// Some window managers maximize or fill the screen with a window of fixed
// size all the same (fluxbox from its window menu); the window hands the
// state back at once, so that it keeps the size the recording gives it.
void Form1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange ||
        !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // Not from within the notice of the change, which the toolkit is still
    // delivering.
    QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    });
}

}  // namespace telmora
