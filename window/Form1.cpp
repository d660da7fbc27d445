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
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "window/Overlay.h"
#include "window/Twips.h"
#include "window/WindowManager.h"

namespace telmora {

namespace {

// The designed client area: exactly the control strip.
constexpr int designedWidthTwips = 7935;
constexpr int designedHeightTwips = 675;
constexpr int pathFieldHeightTwips = 285;

// How long a window shown without a frame waits for one before the path
// given at start is opened.
constexpr std::chrono::milliseconds frameWait{500};

QSize designedClientArea(const QWidget& window)
{
    return QSize(Twips::toPixelsX(window, designedWidthTwips), Twips::toPixelsY(window, designedHeightTwips));
}

// The keys that move through a recording, whichever control of the strip
// has the focus. The path field takes every key it edits with before they
// come here; Space and Return are not among them, so a focused button or the
// check box keeps them.
struct NavigationKey {
    QKeyCombination key;
    std::function<void(Player&)> command;
};

std::vector<NavigationKey> navigationKeys()
{
    constexpr std::int64_t step = 5000, stride = 60000;
    std::vector<NavigationKey> keys{
        {Qt::Key_P, [](Player& p) { p.togglePause(); }},
        {Qt::Key_Right, [](Player& p) { p.seekBy(step); }},
        {Qt::Key_Left, [](Player& p) { p.seekBy(-step); }},
        {Qt::SHIFT | Qt::Key_Right, [](Player& p) { p.seekBy(stride); }},
        {Qt::SHIFT | Qt::Key_Left, [](Player& p) { p.seekBy(-stride); }},
        {Qt::Key_Period, [](Player& p) { p.seekRecords(1); }},
        {Qt::Key_Comma, [](Player& p) { p.seekRecords(-1); }},
        {Qt::Key_Home, [](Player& p) { p.seekToFirst(); }},
        {Qt::Key_End, [](Player& p) { p.seekToLast(); }},
        {Qt::Key_BracketRight, [](Player& p) { p.setSpeed(p.speed() * 2); }},
        {Qt::Key_BracketLeft, [](Player& p) { p.setSpeed(p.speed() / 2); }},
        {Qt::Key_Backspace, [](Player& p) { p.setSpeed(1); }},
    };
    for (int tenths = 0; tenths <= 9; ++tenths)
        keys.push_back({Qt::Key(Qt::Key_0 + tenths), [tenths](Player& p) { p.seekToFraction(tenths); }});
    return keys;
}

}  // namespace

Form1::Form1()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      viewport(*this, designedClientArea(*this))
{
    setObjectName("Form1");
    setCaption("TELMORA");
    createControls();
    placeControls();
    startAsDesigned();
    bindCommands();
    addViewKeys();
    addPicture();
    addNavigationKeys();
    acceptRecordingsFromOutside();
    paceFlushes();
}

void Form1::createControls()
{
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
}

void Form1::placeControls()
{
    place(Text1, 0, 0, 2655, pathFieldHeightTwips);
    place(Command1, 2760, 0, 1215, 255);
    place(Command4, 4080, 0, 1215, 255);
    place(Command2, 5400, 0, 1215, 255);
    place(Command3, 6720, 0, 1215, 255);
    place(Check1, 6000, 360, 1815, 255);
    widenLeftwards(Check1);
}

void Form1::startAsDesigned()
{
    Command2->setEnabled(false);
    Check1->setChecked(true);
    Timer1->setTimerType(Qt::PreciseTimer);
    setTabOrder(Text1, Command1);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Command4);
    setTabOrder(Command4, Check1);
    Text1->setFocus();
}

// Each event is an error boundary of its own.
void Form1::bindCommands()
{
    connect(Command1, &QPushButton::clicked, this, [this] { handle([this] { player.open(); }); });
    connect(Command2, &QPushButton::clicked, this, [this] { handle([this] { player.step(); }); });
    connect(Command3, &QPushButton::clicked, this, [this] { handle([this] { player.play(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] {
        waitOutTimer();
        handle([this] { player.timerTick(); });
    });
}

// The view keys belong to the window, whichever control has the focus.
void Form1::addViewKeys()
{
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this,
            [this] { viewport.setFit(true); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_1), this), &QShortcut::activated, this,
            [this] { viewport.setFit(false); });
}

// The picture comes after the strip's controls in the tab order.
void Form1::addPicture()
{
    overlay = new Overlay(this, player, [this](const std::function<void()>& command) { handle(command); });
    setTabOrder(Check1, overlay);
    viewport.setCover(overlay);
}

void Form1::addNavigationKeys()
{
    for (const NavigationKey& key : navigationKeys())
        connect(new QShortcut(QKeySequence(key.key), this), &QShortcut::activated, this,
                [this, command = key.command] { navigate([this, &command] { command(player); }); });
}

// Ways to reach a recording besides typing its path: each fills in the path
// field and clicks Open.
void Form1::acceptRecordingsFromOutside()
{
    connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this,
            [this] { chooseRecording(); });
    setAcceptDrops(true);
    // A file dragged onto the path field opens as anywhere else on the
    // window; dragged text still goes into the field.
    Text1->installEventFilter(this);
}

void Form1::paceFlushes()
{
    // Whatever a frame left unshown appears as soon as the program waits.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            flush();
            pacing.waiting();
        });
    // paintEvent covers every pixel it is asked for, so Qt need not clear
    // them first: a full frame's repaint would otherwise write it twice.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Form1::place(QWidget* control, int left, int top, int width, int height)
{
    control->setGeometry(Twips::toPixelsX(*this, left), Twips::toPixelsY(*this, top),
                         Twips::toPixelsX(*this, width), Twips::toPixelsY(*this, height));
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

double Form1::twipsPerPixelX() { return Twips::perPixelX(*this); }
double Form1::twipsPerPixelY() { return Twips::perPixelY(*this); }
int Form1::pathFieldHeight() { return Twips::toPixelsY(*this, pathFieldHeightTwips); }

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

void Form1::setWindowWidth(double twips) { viewport.setOuterWidth(twips); }

void Form1::setWindowHeight(double twips)
{
    viewport.setOuterHeight(twips, pathFieldHeight());
    placeOnOutput();
}

void Form1::wheelEvent(QWheelEvent* event)
{
    viewport.scroll(*event);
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

void Form1::navigate(const std::function<void()>& command)
{
    handle(command);
    overlay->showPosition();
}

void Form1::setPixel(int x, int y, std::uint8_t gray) { paintRow(x, y, &gray, 1); }

void Form1::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    // The player paints below the strip as designed; the picture starts at
    // the recorded screen's first row, wherever the strip ends as laid out.
    pacing.painted(viewport.picture().paintRow(x, y - topStripHeight, grays, count));
}

// The picture's extent, below the strip as the player paints it.
AreaSize Form1::drawingArea()
{
    const QSize extent = viewport.picture().extent();
    return {extent.width(), topStripHeight + extent.height()};
}

std::uint8_t* Form1::rowsInPlace(int x, int y, int width, int& rows)
{
    return viewport.picture().rowsInPlace(x, y - topStripHeight, width, rows);
}

void Form1::paintedInPlace(int x, int y, std::size_t count)
{
    pacing.painted(viewport.picture().paintedInPlace(x, y - topStripHeight, count));
}

void Form1::paintBlack(int x, int y, std::size_t count, int rows)
{
    pacing.painted(viewport.picture().paintBlack(x, y - topStripHeight, count, rows));
}

void Form1::flush(bool deliverNow)
{
    pacing.flushed();
    // Qt still counts a held request as on its way; delivering one now
    // paints everything waiting, what was just asked for included.
    if (viewport.picture().flush() || deliverNow) {
        QEvent request(QEvent::UpdateRequest);
        QWidget::event(&request);
    }
}

bool Form1::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest && viewport.picture().holdUpdateRequest())
        return true;
    // On a screen of another device pixel ratio a recorded pixel covers
    // another whole number of device pixels; the window keeps its size.
    if (event->type() == QEvent::ScreenChangeInternal)
        viewport.layout();
    return QWidget::event(event);
}

void Form1::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    viewport.picture().paint(painter, event->region());
}

void Form1::showMessage(Notice, const std::string& text)
{
    // The box would otherwise be built and shown before the repaint asked
    // for last, which keeps the last record off the screen meanwhile.
    flush(true);
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    // A message may quote a typed path, which is not markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void Form1::processPendingEvents()
{
    PollPacing::Clock::time_point now;
    if (!pacing.pollDue(now))
        return;
    Canvas& canvas = viewport.picture();
    const bool flushing = pacing.flushDue(now, canvas.repaintSecondsSinceFlush());
    if (flushing)
        flush();
    // Restored afterwards: a command run in here may paint and poll in turn.
    const bool outer = canvas.holding();
    canvas.setHolding(!flushing);
    QCoreApplication::processEvents();
    canvas.setHolding(outer);
}

bool Form1::timingChecked() { return Check1->isChecked(); }

void Form1::setTimerDue(std::chrono::steady_clock::time_point due) { timerDue = due; }

void Form1::setTimerInterval(int ms) { Timer1->setInterval(std::max(0, ms - timerWakeEarlyMs)); }

void Form1::waitOutTimer()
{
    // Only the little the timer was set early by: a timer that fires far
    // too early leaves the player to set it again, rather than blocking
    // the window's events.
    const auto now = std::chrono::steady_clock::now();
    if (now < timerDue && timerDue - now <= std::chrono::milliseconds(timerWakeEarlyMs + 1))
        std::this_thread::sleep_until(timerDue);
}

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
    const QString text = QString::fromLocal8Bit(path);
    showPath(text, text.toLocal8Bit().toStdString() == path ? std::string() : path);
    openWhenExposed = true;
    givenAtMs = atMs;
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
    // From the event loop, as a click would come; the time asked for is
    // shown once Open has painted the first record.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Command1->click();
            if (givenAtMs && player.isOpen())
                handle([this] { player.seekTo(*givenAtMs); });
        },
        Qt::QueuedConnection);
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
        if (frameGeometry().size() != size() || !windowManagerFrames())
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
