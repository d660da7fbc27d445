#include "window/Form1.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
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

#include "window/KeyTable.h"
#include "window/Overlay.h"
#include "window/RegionMark.h"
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
// How long the window manager has to say what frame it will put round the
// window before it is shown: those that answer do in a millisecond or two.
constexpr std::chrono::milliseconds frameAnswerWait{10};
// How long after full screen the window keeps to its size against what the
// window system restores.
constexpr std::chrono::milliseconds restoreWait{1000};

// The largest recorded screen Ctrl+C copies, in pixels: 128 MiB as an image.
constexpr long long mostPixelsCopied = 1LL << 25;

// What the Open button says when a recording is open already: both ways out.
const char refusal[] = "A recording is already open. Ctrl+W closes it; Ctrl+O, or a file dropped on "
                       "the window, opens another in its place.";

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
        {Qt::Key_PageDown, [](Player& p) { p.seekToNextMark(); }},
        {Qt::Key_PageUp, [](Player& p) { p.seekToPreviousMark(); }},
        {Qt::Key_BracketRight, [](Player& p) { p.setSpeed(p.speed() * 2); }},
        {Qt::Key_BracketLeft, [](Player& p) { p.setSpeed(p.speed() / 2); }},
        {Qt::Key_Backspace, [](Player& p) { p.setSpeed(1); }},
        {Qt::SHIFT | Qt::Key_Backspace, [](Player& p) { p.seekBack(); }},
        {Qt::Key_L, [](Player& p) { p.cycleLoop(); }},
        {Qt::Key_I, [](Player& p) { p.toggleIdleSkipping(); }},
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
    addFindKeys();
    acceptRecordingsFromOutside();
    addDesktopKeys();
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
    connect(Command1, &QPushButton::clicked, this, [this] {
        handle([this] {
            try {
                player.open();
            } catch (const RecordingError& error) {
                if (error.kind() != ErrorKind::FileAlreadyOpen)
                    throw;
                throw RecordingError(error.kind(), error.operation(), refusal);
            }
        });
    });
    // Return in the path field is Open; a recording opened so takes the keys.
    connect(Text1, &QLineEdit::returnPressed, this, [this] {
        const bool wasOpen = player.isOpen();
        Command1->click();
        if (!wasOpen && player.status().navigable)
            overlay->setFocus(Qt::OtherFocusReason);
    });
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
    // The overlay's double-click is the window's.
    keyTable = new KeyTable(this);
    overlay->installEventFilter(this);
    // The table lets the pointer through to the scroll bars, which would
    // take its wheel.
    for (QScrollBar* bar : findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
        bar->installEventFilter(this);
}

void Form1::addNavigationKeys()
{
    for (const NavigationKey& key : navigationKeys()) {
        navigationShortcuts.push_back(new QShortcut(QKeySequence(key.key), this));
        connect(navigationShortcuts.back(), &QShortcut::activated, this,
                [this, command = key.command] { navigate([this, &command] { command(player); }); });
    }
}

// F3 and Shift+F3 find the next and the previous change inside the
// rectangle marked with Shift+drag on the picture; Escape clears it (escape()).
void Form1::addFindKeys()
{
    regionMark = new RegionMark(overlay, viewport.picture());
    for (bool forward : {true, false})
        connect(new QShortcut(QKeySequence(forward ? Qt::Key_F3 : Qt::SHIFT | Qt::Key_F3), this),
                &QShortcut::activated, this, [this, forward] {
                    if (std::optional<Rectangle> region = regionMark->region())
                        navigate([this, region, forward] { player.seekToChange(*region, forward); });
                });
}

// Ways to reach a recording besides typing its path: each fills in the path
// field and clicks Open.
void Form1::acceptRecordingsFromOutside()
{
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated, this,
            [this] { chooseRecording(); });
    setAcceptDrops(true);
    // A file dragged onto the path field opens as anywhere else on the
    // window; dragged text still goes into the field.
    Text1->installEventFilter(this);
}

void Form1::addDesktopKeys()
{
    const std::vector<std::pair<QKeySequence, std::function<void()>>> keys{
        {QKeySequence(Qt::Key_Question), [this] { toggleKeyTable(); }},
        {QKeySequence(Qt::Key_F1), [this] { toggleKeyTable(); }},
        {QKeySequence(Qt::Key_F11), [this] { toggleFullScreen(); }},
        {QKeySequence(Qt::Key_F), [this] { toggleFullScreen(); }},
        {QKeySequence(Qt::Key_Escape), [this] { escape(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_C), [this] { copyPicture(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_W), [this] { change([this] { player.close(); }); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { viewport.zoomBy(1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { viewport.zoomBy(1); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { viewport.zoomBy(-1); }},
    };
    for (const auto& [sequence, action] : keys)
        connect(new QShortcut(sequence, this), &QShortcut::activated, this, action);
    for (QKeyCombination key : KeyTable::scrollKeys()) {
        tableShortcuts.push_back(new QShortcut(QKeySequence(key), this));
        tableShortcuts.back()->setEnabled(false);
        connect(tableShortcuts.back(), &QShortcut::activated, this, [this, key] { keyTable->scrollByKey(key); });
    }
}

void Form1::toggleKeyTable()
{
    if (hideKeyTable())
        return;
    // The whole client area: a short picture leaves too little room.
    keyTable->showOver(rect());
    giveKeysToTable(true);
}

bool Form1::hideKeyTable()
{
    if (keyTable->isHidden())
        return false;
    keyTable->hide();
    giveKeysToTable(false);
    return true;
}

void Form1::giveKeysToTable(bool shown)
{
    // Of two enabled shortcuts of one key the toolkit runs neither.
    const std::vector<QKeyCombination> taken = KeyTable::scrollKeys();
    for (QShortcut* shortcut : navigationShortcuts) {
        const bool scrolls = std::any_of(taken.begin(), taken.end(),
                                         [&](QKeyCombination key) { return shortcut->key() == QKeySequence(key); });
        shortcut->setEnabled(!(shown && scrolls));
    }
    for (QShortcut* shortcut : tableShortcuts)
        shortcut->setEnabled(shown);
}

std::vector<QWidget*> Form1::stripControls() const
{
    return {Text1, Command1, Command2, Command3, Command4, Check1};
}

void Form1::toggleFullScreen()
{
    if (!leaveFullScreen())
        enterFullScreen();
}

void Form1::enterFullScreen()
{
    normalPlace = geometry();
    fullScreen = true;
    const bool stripHadFocus = focusWidget() && focusWidget() != overlay;
    for (QWidget* control : stripControls())
        control->hide();
    if (stripHadFocus)
        overlay->setFocus(Qt::OtherFocusReason);
    viewport.setFullScreen(true);
    showFullScreen();
}

bool Form1::leaveFullScreen()
{
    if (!fullScreen)
        return false;
    fullScreen = false;
    // Fixed in size again before the window manager frames it anew, which
    // frames a window it may resize otherwise. The toolkit drops the state
    // of a window given a size, but not the state of its native window.
    viewport.setFullScreen(false);
    showNormal();
    if (windowHandle())
        windowHandle()->setWindowStates(windowHandle()->windowStates() & ~Qt::WindowFullScreen);
    // Where it was, at the size the recording open now gives it.
    setGeometry(QRect(normalPlace.topLeft(), minimumSize()));
    // The window system may still hand back the size from before full
    // screen, which a recording opened meanwhile changed: for a moment, any
    // other size is set right again.
    restoring = true;
    QTimer::singleShot(restoreWait, this, [this] { restoring = false; });
    for (QWidget* control : stripControls())
        control->show();
    return true;
}

void Form1::escape()
{
    const std::function<bool()> undo[] = {
        [this] { return hideKeyTable(); },
        [this] { return leaveFullScreen(); },
        [this] { return regionMark->clear(); },
    };
    for (const std::function<bool()>& step : undo)
        if (step())
            return;
}

void Form1::copyPicture()
{
    const int width = player.recordedWidth(), height = player.recordedHeight();
    if (!player.status().navigable || width <= 0 || height <= 0)
        return;
    if (static_cast<long long>(width) * height > mostPixelsCopied) {
        showMessage(Notice::Error, "The recorded screen, " + std::to_string(width) + "x" + std::to_string(height) +
                                       ", is too large to copy: at most " + std::to_string(mostPixelsCopied) +
                                       " pixels are.");
        return;
    }
    QGuiApplication::clipboard()->setImage(viewport.picture().copy(QRect(0, 0, width, height)));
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
    if (!QGuiApplication::platformName().startsWith("wayland") || !isVisible() || fullScreen ||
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
    if (keyTable->isVisible())
        keyTable->scrollByWheel(*event);
    else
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
    if (pendingChange) {
        const std::function<void()> change = std::exchange(pendingChange, {});
        handle(change);
        return;
    }
    if (overlay)
        overlay->followPlayer();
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

// What Open leaves where its record does not paint: the window's own gray.
std::uint8_t Form1::startGray() { return viewport.picture().backgroundLevel(); }

void Form1::paintStart(int x, int y, std::size_t count, int rows)
{
    pacing.painted(viewport.picture().paintBackground(x, y - topStripHeight, count, rows));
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
    // A box from an open before the window was shown stands in front of
    // the window, as it does for one opened once shown.
    if (showingForBox && !isVisible())
        show();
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
    if ((openWhenExposed || frameToCheck) && windowHandle())
        windowHandle()->installEventFilter(this);
}

void Form1::openGivenPath()
{
    if (!openWhenExposed)
        return;
    openWhenExposed = false;
    windowHandle()->removeEventFilter(this);
    // From the event loop, as a click would come.
    QMetaObject::invokeMethod(this, [this] { openGiven(); }, Qt::QueuedConnection);
}

void Form1::openBeforeShown()
{
    // Without a window manager an X window gets no frame. Under one it is
    // sized for the frame the window manager says it will get; where it
    // does not say, the path opens once the window is framed. Elsewhere the
    // frame may come as the window is shown, even off the screen.
    if (!openWhenExposed || isVisible() || QGuiApplication::platformName() != "xcb")
        return;
    if (windowManagerFrames()) {
        winId();
        const auto until = std::chrono::steady_clock::now() + frameAnswerWait;
        const std::optional<QMargins> frame =
            askFrame(*windowHandle()) ? frameAnswered(*windowHandle(), until) : std::nullopt;
        if (!frame)
            return;
        // Said in the window system's pixels, counted in the window's,
        // rounded as the toolkit rounds the frame it reports.
        const qreal ratio = windowHandle()->devicePixelRatio();
        auto logical = [ratio](int pixels) { return qRound(pixels / ratio); };
        viewport.promiseFrame(QSize(logical(frame->left()) + logical(frame->right()),
                                    logical(frame->top()) + logical(frame->bottom())));
        frameToCheck = true;
    }
    openWhenExposed = false;
    showingForBox = true;
    openGiven();
    showingForBox = false;
    // The window manager places the window by the size it knows when the
    // window is shown; the toolkit would size a hidden window only then.
    if (frameToCheck && !isVisible())
        resize(minimumSize().expandedTo(size()).boundedTo(maximumSize()));
}

void Form1::checkFrame()
{
    if (!frameToCheck)
        return;
    frameToCheck = false;
    if (!openWhenExposed)
        windowHandle()->removeEventFilter(this);
    viewport.framed();
}

// The time asked for is shown once Open has painted the first record.
void Form1::openGiven()
{
    Command1->click();
    if (givenAtMs && player.isOpen())
        handle([this] { player.seekTo(*givenAtMs); });
    if (player.status().navigable)
        overlay->setFocus(Qt::OtherFocusReason);
}

void Form1::chooseRecording()
{
    QString chosen = QFileDialog::getOpenFileName(
        this, QString(), QFileInfo(Text1->text()).absolutePath(),
        QStringLiteral("TELMORA recordings (*.qzt);;All files (*)"));
    if (!chosen.isEmpty())
        openInPlace(chosen, {});
}

void Form1::change(std::function<void()> command)
{
    if (eventDepth == 0) {
        handle(command);
        return;
    }
    // Playback further up would read on from a recording pulled from under
    // it: it stops, and the change comes once it has returned.
    pendingChange = std::move(command);
    handle([this] { player.holdPlayback(); });
}

void Form1::openInPlace(const QString& path, const std::string& lostBytes)
{
    change([this, path, lostBytes] {
        const QString text = Text1->text(), wasGiven = givenText;
        const std::string bytes = givenBytes;
        auto restore = [&] {
            Text1->setText(text);
            givenBytes = bytes;
            givenText = wasGiven;
        };
        showPath(path, lostBytes);
        bool opened = false;
        try {
            opened = player.openInPlace();
        } catch (const std::exception&) {
            restore();
            throw;
        }
        if (opened)
            overlay->setFocus(Qt::OtherFocusReason);
        else
            restore();
    });
}

bool Form1::takeDrop(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QList<QUrl> urls = data && data->hasUrls() ? data->urls() : QList<QUrl>();
    // A move would let the source delete the file once dropped.
    if (!urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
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
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() > 1) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                showMessage(Notice::Error, "Only one recording opens at a time: drop a single file.");
            },
            Qt::QueuedConnection);
        return;
    }
    const QUrl url = urls.front();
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
    QMetaObject::invokeMethod(this, [this, path, lost] { openInPlace(path, lost); }, Qt::QueuedConnection);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && qobject_cast<QScrollBar*>(watched) && keyTable->isVisible()) {
        keyTable->scrollByWheel(*static_cast<QWheelEvent*>(event));
        return true;
    }
    if (watched == overlay) {
        // A double-click on the timeline is two seeks, not full screen.
        if (event->type() == QEvent::MouseButtonDblClick) {
            const auto* click = static_cast<QMouseEvent*>(event);
            if (click->button() == Qt::LeftButton && !overlay->onTimeline(click->position().toPoint()))
                toggleFullScreen();
        }
        return false;
    }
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
    if (watched == windowHandle() && frameToCheck && windowHandle()->isExposed()) {
        // Sized again once framed, if the frame is not the one it was sized for.
        if (frameGeometry().size() != size())
            checkFrame();
        else if (!waitingForFrame) {
            waitingForFrame = true;
            QTimer::singleShot(frameWait, this, [this] { checkFrame(); });
        }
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

void Form1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (keyTable && keyTable->isVisible())
        keyTable->setGeometry(rect());
    if (fullScreen)
        viewport.layout();
    else if (restoring && minimumSize() == maximumSize() && size() != minimumSize())
        resize(minimumSize());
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
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (fullScreen) {
        // The window manager ended full screen of its own accord.
        if (!(windowState() & Qt::WindowFullScreen))
            QTimer::singleShot(0, this, [this] {
                if (fullScreen && !(windowState() & Qt::WindowFullScreen))
                    leaveFullScreen();
            });
        return;
    }
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // Not from within the notice of the change, which the toolkit is still
    // delivering.
    QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    });
}

}  // namespace telmora
