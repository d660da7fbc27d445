#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "player/WindowSize.h"
#include "testing/Examples.h"
#include "recording/Clock.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/ScreenNames.h"
#include "window/Arguments.h"
#include "window/Form1.h"
#include "window/KeyTable.h"
#include "window/Overlay.h"

using namespace telmora;

// Sizes in failure messages as sizes, not bytes.
void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Pixel counts at 96 dpi, 15 twips per pixel, rounded as the window rounds them.
QSize pixelsOf(double widthTwips, double heightTwips)
{
    return QSize(static_cast<int>(std::lround(widthTwips / twipsPerPixelAt96Dpi)),
                 static_cast<int>(std::lround(heightTwips / twipsPerPixelAt96Dpi)));
}
// The designed client area, exactly the control strip.
const QSize designedClient = pixelsOf(7935, 675);
// The outer size Open gives a 640 x 480 recording: 9700 x 8269 twips.
const QSize outer640x480 = pixelsOf(9700, 8269);

// A pixel as the tests compare it, printed as its gray level where it has one.
struct Pixel {
    QRgb rgb;
    bool operator==(const Pixel&) const = default;
};
void PrintTo(const Pixel& p, std::ostream* out)
{
    if (qRed(p.rgb) == qGreen(p.rgb) && qGreen(p.rgb) == qBlue(p.rgb))
        *out << "gray " << qRed(p.rgb);
    else
        *out << "rgb " << qRed(p.rgb) << ", " << qGreen(p.rgb) << ", " << qBlue(p.rgb);
}
Pixel gray(int level) { return {qRgb(level, level, level)}; }

// Where two images differ, or nothing when they do not.
std::string differences(const QImage& shown, const QImage& expected)
{
    if (shown.size() != expected.size())
        return "sizes differ";
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    const QImage b = expected.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && count++ == 0)
                first = " at (" + std::to_string(x) + ", " + std::to_string(y) + "), gray " +
                        std::to_string(qGray(a.pixel(x, y))) + " where " +
                        std::to_string(qGray(b.pixel(x, y))) + " belongs";
    return count == 0 ? "" : std::to_string(count) + " pixels differ, the first" + first;
}

// Lets the event loop wait, as it does after a command, which shows what was
// painted, and deliver the repaints.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Answers every message box the window opens, remembering what it said.
class MessageCatcher {
public:
    MessageCatcher()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.push_back(box->text().toStdString());
            titles.push_back(box->windowTitle().toStdString());
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            shown.push_back(label ? label->text().toStdString() : "");
            plain.push_back(box->textFormat() == Qt::PlainText && label &&
                            label->textFormat() == Qt::PlainText);
            buttons.push_back(static_cast<int>(box->buttons().size()));
            box->accept();
        });
        timer.start();
    }
    std::vector<std::string> texts, titles;
    std::vector<int> buttons;
    // What the box's label holds, and whether it shows it as plain text.
    std::vector<std::string> shown;
    std::vector<bool> plain;

private:
    QTimer timer;
};

class WindowTest : public ::testing::Test {
protected:
    template <class T>
    T* control(const char* name)
    {
        T* found = form.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A pixel of the recorded screen as painted.
    Pixel at(int x, int y) const { return {form.picture().pixel(x, y)}; }
    Pixel background() const { return {form.palette().color(QPalette::Window).rgb()}; }
    // Writes the recording under `name` and opens it as a click on Open does.
    std::string open(const RecordingBuilder& recording, const char* name)
    {
        std::string path = dir.file(name);
        recording.writeTo(path);
        control<QLineEdit>("Text1")->setText(QString::fromStdString(path));
        control<QPushButton>("Command1")->click();
        return path;
    }
    std::string focused() const
    {
        return form.focusWidget() ? form.focusWidget()->objectName().toStdString() : "nothing";
    }
    // The widget over the visible picture, and the position line it shows.
    QWidget* picture() { return control<QWidget>("Picture"); }
    std::string positionShown() { return picture()->accessibleDescription().toStdString(); }
    // What the window system was last given to show of the recorded screen.
    QImage shownScreen(QRect recorded) const
    {
        auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
        return shown ? shown->copy(recorded.translated(0, topStripHeight)) : QImage();
    }
    // Where the window system shows other than the recorded screen as
    // painted, over `recorded`, at any scale factor: each recorded pixel
    // covers the same whole number of device pixels, below the strip's last
    // device pixel.
    std::string drawnOver(QRect recorded) const
    {
        auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
        if (!shown)
            return "nothing shown";
        const qreal ratio = form.devicePixelRatioF();
        const int scale = std::max(1, static_cast<int>(std::lround(ratio)));
        const int top = static_cast<int>(std::ceil(topStripHeight * ratio - roundingSlack));
        const QImage painted = form.picture().copy(recorded).scaled(recorded.size() * scale);
        return differences(shown->copy(QRect(recorded.topLeft() * scale + QPoint(0, top), painted.size())), painted);
    }
    // The part of the recorded screen, seen or not, under a widget that
    // lies over it.
    QRect recordedUnder(const QWidget& over) const
    {
        const qreal ratio = form.devicePixelRatioF();
        const int scale = std::max(1, static_cast<int>(std::lround(ratio)));
        return QRect(0, 0, static_cast<int>(over.width() * ratio) / scale,
                     static_cast<int>(over.height() * ratio) / scale);
    }

    TempDir dir;
    Form1 form;
};

}  // namespace

TEST_F(WindowTest, StartsAsDesigned)
{
    form.show();
    EXPECT_EQ(form.windowTitle(), "TELMORA");
    EXPECT_EQ(form.twipsPerPixelX(), twipsPerPixelAt96Dpi);
    EXPECT_EQ(form.size(), designedClient);
    EXPECT_EQ(form.pathFieldHeight(), pathFieldHeightAt96Dpi);
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);

    struct Case {
        const char* name;
        QString text;
        QRect geometry;
    };
    for (const Case& c : {Case{"Text1", "test.qzt", {0, 0, 177, 19}},
                          Case{"Command1", "Open", {184, 0, 81, 17}},
                          Case{"Command4", "Close", {272, 0, 81, 17}},
                          Case{"Command2", "Step FB", {360, 0, 81, 17}},
                          Case{"Command3", "Play", {448, 0, 81, 17}},
                          Case{"Check1", "Obey update timing", {400, 24, 121, 17}}}) {
        SCOPED_TRACE(c.name);
        QWidget* w = control<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        QRect geometry = w->geometry();
        if (qobject_cast<QCheckBox*>(w))  // may grow leftwards to show its caption
            geometry.setLeft(std::max(geometry.left(), c.geometry.left()));
        EXPECT_EQ(geometry, c.geometry);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            EXPECT_EQ(edit->text(), c.text);
        else
            EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->text(), c.text);
    }
    EXPECT_FALSE(control<QPushButton>("Command2")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("Command1")->isEnabled());
    EXPECT_TRUE(control<QCheckBox>("Check1")->isChecked());
    EXPECT_FALSE(control<QTimer>("Timer1")->isActive());

    // The picture after the controls; Tab reaches it once it is shown.
    std::vector<QString> order;
    QWidget* w = control<QWidget>("Text1");
    for (int i = 0; i < 7; ++i, w = w->nextInFocusChain())
        order.push_back(w->objectName());
    EXPECT_EQ(order, (std::vector<QString>{"Text1", "Command1", "Command2", "Command3",
                                           "Command4", "Check1", "Picture"}));
    EXPECT_FALSE(control<QWidget>("Picture")->isVisible());
    EXPECT_EQ(form.focusWidget(), control<QWidget>("Text1"));
}

TEST_F(WindowTest, OpenPaintsTheFirstRecordAndSizesTheWindow)
{
    form.show();
    RecordingBuilder b;
    b.header("desk", 640, 480)
        .record("0.25", 10, 20, 2, 1, {0x00, 0xFF})
        .record("0.1", 0, 0, 1, 1, {0x80});
    MessageCatcher messages;
    open(b, "desk.qzt");

    EXPECT_EQ(form.windowTitle(), "TELMORA - [desk] 640x480");
    // Whatever frame the platform adds.
    EXPECT_EQ(form.frameGeometry().size(), outer640x480);
    EXPECT_EQ(at(10, 20), gray(0));
    EXPECT_EQ(at(11, 20), gray(255));
    EXPECT_TRUE(control<QPushButton>("Command2")->isEnabled());
    EXPECT_TRUE(messages.texts.empty());

    control<QPushButton>("Command2")->click();
    EXPECT_EQ(at(0, 0), gray(0x80));
    EXPECT_EQ(messages.texts, std::vector<std::string>{"end of file!"});
    EXPECT_EQ(messages.titles, std::vector<std::string>{""});
    EXPECT_EQ(messages.buttons, std::vector<int>{1});
    EXPECT_FALSE(control<QPushButton>("Command2")->isEnabled());
    // Painted pixels stay where they were.
    EXPECT_EQ(at(11, 20), gray(255));
}

TEST_F(WindowTest, ASmallRecordingNeverHidesTheControls)
{
    form.show();
    RecordingBuilder b;
    b.header("tiny", 8, 2).solid("", 0, 0, 8, 2, 30);
    MessageCatcher messages;
    open(b, "tiny.qzt");
    EXPECT_EQ(form.size().width(), designedClient.width());
    // 2 rows: 30 + 1000 + 19 + 50 twips.
    EXPECT_EQ(form.frameGeometry().height(), pixelsOf(0, 1099).height());
    EXPECT_EQ(at(7, 1), gray(30));
}

TEST_F(WindowTest, TimedPlayTicksOnTheWindowsTimer)
{
    form.show();
    RecordingBuilder b;
    b.header("t", 640, 480).solid("", 0, 0, 2, 2, 10).solid("0.06", 2, 0, 2, 2, 20);
    MessageCatcher messages;
    open(b, "t.qzt");
    control<QPushButton>("Command3")->click();
    auto* timer = control<QTimer>("Timer1");
    EXPECT_TRUE(timer->isActive());
    // A little before the record is due; the tick waits out the rest.
    EXPECT_LT(timer->interval(), 60);
    EXPECT_GE(timer->interval(), 55);
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(at(2, 0), background());

    EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.texts.empty(); }, 5000));
    EXPECT_EQ(at(2, 0), gray(20));
    EXPECT_EQ(messages.texts, std::vector<std::string>{"end of file!"});
    EXPECT_FALSE(timer->isActive());
}

TEST_F(WindowTest, TimedPlayNeverPaintsARecordBeforeItIsDue)
{
    form.show();
    constexpr int records = 8;
    RecordingBuilder b;
    b.header("t", 640, 480);
    for (int k = 0; k < records; ++k)
        b.solid("0.06", static_cast<unsigned>(2 * k), 0, 2, 2, static_cast<std::uint8_t>(10 + 10 * k));
    MessageCatcher messages;
    open(b, "t.qzt");
    auto* timer = control<QTimer>("Timer1");
    const auto play = std::chrono::steady_clock::now();
    // Runs after the window's own tick handler has painted.
    std::vector<double> early;
    int shown = 0;
    QObject::connect(timer, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        while (shown + 1 < records && at(2 * (shown + 1), 0) == gray(10 + 10 * (shown + 1)))
            ++shown;
        const auto due = play + std::chrono::milliseconds(60 * shown);
        if (now < due)
            early.push_back(std::chrono::duration<double, std::milli>(due - now).count());
    });
    control<QPushButton>("Command3")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.texts.empty(); }, 10000));
    EXPECT_EQ(shown, records - 1);
    EXPECT_TRUE(early.empty()) << early.size() << " records early, the first by " << early.front() << " ms";
}

TEST_F(WindowTest, EveryMessageComesInAModalBoxWithOneButtonAndNoTitle)
{
    form.show();
    RecordingBuilder notOne, badData, good;
    notOne.text("KASPUL0");
    badData.header("b", 8, 8).text("XYZ");
    good.header("g", 8, 8).solid("", 0, 0, 1, 1, 0).solid("", 0, 0, 1, 1, 0);
    const std::string gone = dir.file("gone.qzt");
    struct Case {
        RecordingBuilder* recording;  // none: the file is not there
        bool play, timed;
        std::vector<std::string> said;
    };
    for (const Case& c : {Case{&notOne, false, false, {"Not a KASPUL01 file!"}},
                          Case{&badData, false, false, {"BAD FRAMEBUFFER DATA!"}},
                          Case{&good, true, false, {"end of file!", "playback stopped."}},
                          Case{&good, true, true, {"end of file!"}},
                          // An error that escapes a command is shown the same way.
                          Case{nullptr, false, false,
                               {"Cannot open \"" + gone + "\": No such file or directory."}}}) {
        SCOPED_TRACE(c.said.front());
        std::string path = gone;
        if (c.recording) {
            path = dir.file("m.qzt");
            c.recording->writeTo(path);
        }
        control<QLineEdit>("Text1")->setText(QString::fromStdString(path));
        control<QCheckBox>("Check1")->setChecked(c.timed);
        MessageCatcher messages;
        control<QPushButton>("Command1")->click();
        if (c.play)
            control<QPushButton>("Command3")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return messages.texts.size() >= c.said.size(); }, 5000));
        EXPECT_EQ(messages.texts, c.said);
        EXPECT_EQ(messages.titles, std::vector<std::string>(c.said.size(), ""));
        EXPECT_EQ(messages.buttons, std::vector<int>(c.said.size(), 1));
    }
}

TEST_F(WindowTest, RowsAreClippedLikeSinglePixels)
{
    // The outer size for an empty recorded screen 522 pixels across: with no
    // frame, the client area is as wide as the strip and 71 pixels high
    // (1069 twips), 26 rows below the strip.
    const int width = designedClient.width(), rows = pixelsOf(0, 1069).height() - topStripHeight;
    form.setWindowWidth(outerWidthTwips(twipsPerPixelAt96Dpi, 522));
    form.setWindowHeight(outerHeightTwips(twipsPerPixelAt96Dpi, 0, pathFieldHeightAt96Dpi));
    ASSERT_EQ(form.picture().extent(), QSize(width, rows));
    // The player's coordinates: the drawing area, the strip's rows included.
    const int top = topStripHeight, last = top + rows - 1;
    const std::uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    form.paintRow(-2, top, row, 6);
    form.paintRow(width - 3, top + 1, row, 6);
    form.setPixel(0, last, 9);
    EXPECT_EQ(at(0, 0), gray(3));
    EXPECT_EQ(at(3, 0), gray(6));
    EXPECT_EQ(at(4, 0), background());
    EXPECT_EQ(at(width - 3, 1), gray(1));
    EXPECT_EQ(at(width - 1, 1), gray(3));
    EXPECT_EQ(at(0, rows - 1), gray(9));

    // An empty row, and rows and pixels wholly outside the picture, the
    // strip's rows included, change nothing at all.
    const QRect around(-5, -5, width + 10, rows + 10);
    const QImage before = form.picture().copy(around);
    const std::size_t held = form.picture().bytesHeld();
    form.paintRow(0, top + 2, row, 0);
    form.paintRow(0, last + 1, row, 6); // below the client area
    form.paintRow(0, top - 1, row, 6);  // above the recorded screen, in the strip
    form.paintRow(0, -1, row, 6);       // above the client area
    form.paintRow(-6, top + 3, row, 6); // left of it
    form.paintRow(width, top + 3, row, 6); // right of it
    form.setPixel(-1, top + 3, 9);
    form.setPixel(0, last + 1, 9);
    EXPECT_EQ(differences(form.picture().copy(around), before), "");
    EXPECT_EQ(form.picture().bytesHeld(), held);
}

// Repaints asked for while the player paints wait for the next flush; when
// playback ends, what it painted last has reached the window system.
TEST_F(WindowTest, ContinuousPlaybackLeavesItsLastRecordInTheWindowSystem)
{
    form.show();
    RecordingBuilder b;
    b.header("many", 640, 480);
    for (int i = 1; i <= 60; ++i)
        b.solid("", 0, 0, 640, 400, static_cast<std::uint8_t>(i * 4));
    control<QCheckBox>("Check1")->setChecked(false);
    MessageCatcher messages;
    open(b, "many.qzt");
    control<QPushButton>("Command3")->click();
    ASSERT_EQ(messages.texts, (std::vector<std::string>{"end of file!", "playback stopped."}));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();

    auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(at(639, 399), gray(240));
    const QRect screen(0, 0, 640, 400);
    EXPECT_EQ(differences(shown->copy(screen.translated(0, topStripHeight)), form.picture().copy(screen)),
              "");
}

// The box that says the recording ended comes up over its last record,
// already handed to the window system, whichever way playback got there.
TEST_F(WindowTest, TheLastRecordIsShownBeforeTheBoxThatSaysTheEnd)
{
    form.show();
    // What the window system holds of the recorded screen when a box is shown.
    struct BoxWatcher : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
                seen();
            return false;
        }
    } watcher;
    std::vector<Pixel> underBoxes;
    watcher.seen = [&] { underBoxes.push_back({shownScreen(QRect(0, 0, 64, 48)).pixel(63, 47)}); };
    qApp->installEventFilter(&watcher);
    struct Case {
        const char* what;
        bool play, timed;
    };
    for (const Case& c : {Case{"Step FB", false, false}, Case{"continuous Play", true, false},
                          Case{"timed Play", true, true}}) {
        SCOPED_TRACE(c.what);
        RecordingBuilder b;
        b.header("last", 64, 48).solid("", 0, 0, 64, 48, 10).solid("0.06", 0, 0, 64, 48, 200);
        control<QCheckBox>("Check1")->setChecked(c.timed);
        MessageCatcher messages;
        open(b, "last.qzt");
        settle();
        underBoxes.clear();
        control<QPushButton>(c.play ? "Command3" : "Command2")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.texts.empty(); }, 5000));
        ASSERT_FALSE(underBoxes.empty());
        EXPECT_EQ(messages.texts.front(), "end of file!");
        EXPECT_EQ(underBoxes.front(), gray(200));
    }
    qApp->removeEventFilter(&watcher);
}

TEST_F(WindowTest, CloseDoesNothing)
{
    form.show();
    MessageCatcher messages;
    QString before = form.windowTitle();
    control<QPushButton>("Command4")->click();
    control<QPushButton>("Command2")->click();  // disabled: ignored
    QApplication::processEvents();
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(form.windowTitle(), before);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowTest, TheCheckBoxShowsItsWholeCaptionAndTogglesAnywhereInItsDesignedBox)
{
    form.show();
    auto* box = control<QCheckBox>("Check1");
    ASSERT_NE(box, nullptr);
    const QRect designed(400, 24, 121, 17);
    const QRect placed = box->geometry();
    EXPECT_EQ(placed.right(), designed.right());
    EXPECT_EQ(placed.top(), designed.top());
    EXPECT_EQ(placed.height(), designed.height());
    EXPECT_LE(placed.left(), designed.left());
    EXPECT_GE(placed.left(), 0);
    for (const char* other : {"Text1", "Command1", "Command4", "Command2", "Command3"})
        EXPECT_FALSE(control<QWidget>(other)->geometry().intersects(placed)) << other;

    // Where the style puts the caption in the box as placed: the whole text fits.
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    EXPECT_GE(contents.width(), box->fontMetrics().horizontalAdvance(box->text()));
    EXPECT_LE(contents.right(), box->rect().right());

    std::string missed;
    for (int y = designed.top(); y <= designed.bottom(); ++y)
        for (int x = designed.left(); x <= designed.right(); ++x) {
            bool before = box->isChecked();
            QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(x, y));
            if (box->isChecked() == before)
                missed += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    EXPECT_EQ(missed, "") << "clicks that did not toggle the box";
}

TEST_F(WindowTest, SpaceOnStepFBStepsOnceEachTimeAndNeverReachesPlay)
{
    form.show();
    // Full-width records, each 40 rows of its own gray, one below the other.
    const int records = 6;
    RecordingBuilder b;
    b.header("keys", 640, 480);
    for (int i = 0; i < records; ++i)
        b.solid("", 0, static_cast<unsigned>(40 * i), 640, 40, static_cast<std::uint8_t>(10 + i));
    control<QCheckBox>("Check1")->setChecked(false);
    MessageCatcher messages;
    auto* step = control<QPushButton>("Command2");
    open(b, "keys.qzt");
    auto painted = [&](int record) { return at(5, 40 * record) == gray(10 + record); };
    ASSERT_TRUE(painted(0));

    // Where the focus is while a step paints, and what a Space then does.
    std::vector<QWidget*> focusWhilePainting;
    auto pressSpaceWhilePainting = [&] {
        QMetaObject::invokeMethod(
            &form,
            [&] {
                if (step->isEnabled())
                    return;
                focusWhilePainting.push_back(form.focusWidget());
                QTest::keyClick(form.windowHandle(), Qt::Key_Space);
            },
            Qt::QueuedConnection);
    };

    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, step->geometry().center());
    ASSERT_TRUE(painted(1));
    for (int record = 2; record < records; ++record) {
        SCOPED_TRACE(record);
        EXPECT_EQ(focused(), "Command2");
        EXPECT_FALSE(painted(record));
        // Long enough that the step looks at waiting events on its first row.
        QTest::qWait(2);
        QTest::keyPress(form.windowHandle(), Qt::Key_Space);
        pressSpaceWhilePainting();
        QTest::keyRelease(form.windowHandle(), Qt::Key_Space);  // the button clicks here
        EXPECT_TRUE(painted(record));
        if (record + 1 < records) {
            EXPECT_TRUE(messages.texts.empty());
        }
    }
    EXPECT_EQ(messages.texts, std::vector<std::string>{"end of file!"});
    EXPECT_FALSE(step->isEnabled());
    ASSERT_EQ(focusWhilePainting.size(), static_cast<std::size_t>(records - 2));
    for (QWidget* focused : focusWhilePainting)
        EXPECT_EQ(qobject_cast<QPushButton*>(focused), nullptr) << focused->objectName().toStdString();
    // Step FB stays disabled at the end: the focus goes to Open.
    EXPECT_EQ(focused(), "Command1");
}

TEST_F(WindowTest, AStepThatEndsInAnErrorLeavesTheFocusOnOpen)
{
    form.show();
    RecordingBuilder badMarker, badField;
    badMarker.header("b", 64, 48).solid("", 0, 0, 2, 2, 1).text("XYZ");
    badField.header("f", 64, 48).solid("", 0, 0, 2, 2, 1).solid("", 0, 0, 2, 2, 1);
    badField.bytes()[badField.size() - 4 - 5 - 3] = 0x80;  // x of the second record: 2nd byte >= 128
    for (RecordingBuilder* recording : {&badMarker, &badField}) {
        MessageCatcher messages;
        open(*recording, "e.qzt");
        auto* step = control<QPushButton>("Command2");
        ASSERT_TRUE(step->isEnabled());
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, step->geometry().center());
        ASSERT_EQ(messages.texts.size(), 1u);
        SCOPED_TRACE(messages.texts[0]);
        EXPECT_FALSE(step->isEnabled());
        EXPECT_EQ(focused(), "Command1");
    }
}

TEST_F(WindowTest, TheTitleBarShowsTheScreenNameAsRecorded)
{
    form.show();
    for (const ScreenNameCase& c : screenNameCases()) {
        SCOPED_TRACE(c.what);
        RecordingBuilder b;
        b.header(c.recorded, 640, 480).solid("", 0, 0, 1, 1, 7);
        MessageCatcher messages;
        open(b, "name.qzt");
        std::string caption = "TELMORA - [" + c.caption + "] 640x480";
        EXPECT_EQ(form.caption(), caption);
        // What the window system is given to show in the title bar, the
        // size at its end included.
        ASSERT_NE(form.windowHandle(), nullptr);
        EXPECT_EQ(form.windowHandle()->title().toStdString(), caption);
        EXPECT_EQ(messages.texts, std::vector<std::string>{"end of file!"});
    }
}

TEST_F(WindowTest, MessagesAreShownAsPlainText)
{
    form.show();
    std::string path = dir.file("<b>x</b>");
    control<QLineEdit>("Text1")->setText(QString::fromStdString(path));
    MessageCatcher messages;
    control<QPushButton>("Command1")->click();
    std::string said = "Cannot open \"" + path + "\": No such file or directory.";
    ASSERT_EQ(messages.texts, std::vector<std::string>{said});
    // Text the toolkit would otherwise take for markup.
    ASSERT_TRUE(Qt::mightBeRichText(QString::fromStdString(said)));
    EXPECT_EQ(messages.shown, std::vector<std::string>{said});
    EXPECT_EQ(messages.plain, std::vector<bool>{true});
}

TEST(ClientExtent, HoldsTheRecordedScreenWithinTheScreenAndNeverHidesTheStrip)
{
    struct Case {
        const char* what;
        int outer, frame, needed, least, available, client;
    };
    const QSize strip = designedClient;
    const int w640 = outer640x480.width(), h480 = outer640x480.height();
    for (const Case& c : {
             // 640 x 480: the recorded screen needs 640 x 525 of the client area.
             Case{"thin frame: the outer size stands, across", w640, 2, 640, strip.width(), 2560, 645},
             Case{"thin frame: the outer size stands, down", h480, 21, 525, strip.height(), 1600, 530},
             Case{"frame just as thick as allowed", w640, 7, 640, strip.width(), 2560, 640},
             Case{"thick frame: the client area still holds the screen, across", w640, 10, 640,
                  strip.width(), 2560, 640},
             Case{"thick frame: the client area still holds the screen, down", h480, 29, 525,
                  strip.height(), 1574, 525},
             Case{"a small recording keeps the strip", 127, 2, 120, strip.width(), 2560, strip.width()},
             Case{"a header of 32767 pixels, across", 491512, 2, 32767, strip.width(), 2560, 2558},
             Case{"a header of 32767 pixels, down", 492574, 29, 32812, strip.height(), 1574, 1545},
             Case{"a thick frame at the screen's edge", 2567, 10, 2560, strip.width(), 2560, 2550},
             Case{"just fits", 2560, 2, 2553, strip.width(), 2560, 2558},
             Case{"a screen smaller than the strip", w640, 2, 640, strip.width(), 400, strip.width()},
             Case{"no frame known yet", w640, 0, 640, strip.width(), 2560, w640},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(clientExtent(c.outer, c.frame, c.needed, c.least, c.available), c.client);
    }
}

// A seek rebuilds the whole screen, black where no record painted, and
// still holds memory only where a record painted something else.
TEST_F(WindowTest, ASeekOnAHeaderLargerThanTheScreenHoldsOnlyWhatWasPainted)
{
    form.show();
    QSize available = form.QWidget::screen()->availableGeometry().size();
    const int width = available.width() * 5, height = available.height() * 4;
    RecordingBuilder b;
    b.header("huge", width, height).solid("", width - 300, height - 300, 40, 40, 77).solid("", 0, 0, 4, 4, 30);
    open(b, "huge.qzt");
    ASSERT_EQ(at(width - 300, height - 300), gray(77));
    ASSERT_EQ(at(0, 0), background());
    const std::size_t held = form.picture().bytesHeld();
    for (Qt::Key key : {Qt::Key_End, Qt::Key_Home}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        control<QWidget>("Command1")->setFocus();
        QTest::keyClick(form.windowHandle(), key);
        EXPECT_EQ(at(width - 300, height - 300), gray(77));
        EXPECT_EQ(at(0, 0), key == Qt::Key_End ? gray(30) : background());
        EXPECT_EQ(at(width - 301, height - 300), background());
        EXPECT_EQ(at(width / 2, height / 2), background());
        EXPECT_LE(form.picture().bytesHeld(), held + (std::size_t{1} << 20));
    }
}

// Black that a seek left, held without memory, stays where the next
// recording's larger screen keeps what was painted.
TEST_F(WindowTest, BlackASeekLeftStaysWhenTheNextRecordingIsLarger)
{
    form.show();
    RecordingBuilder first;
    first.header("first", 600, 600)
        .solid("", 0, 0, 600, 590, 0)
        .solid("", 0, 0, 4, 4, 30)
        .solid("", 0, 0, 4, 4, 60);
    MessageCatcher messages;
    open(first, "first.qzt");
    control<QWidget>("Command1")->setFocus();
    QTest::keyClick(form.windowHandle(), Qt::Key_End);
    QTest::keyClick(form.windowHandle(), Qt::Key_Comma);
    ASSERT_EQ(at(0, 0), gray(30));
    ASSERT_EQ(at(10, 550), gray(0));
    ASSERT_EQ(at(10, 595), background());
    // Played to its end, so that another can be opened.
    control<QCheckBox>("Check1")->setChecked(false);
    control<QPushButton>("Command3")->click();
    RecordingBuilder second;
    second.header("second", 900, 800).solid("", 899, 799, 1, 1, 90);
    open(second, "second.qzt");
    EXPECT_EQ(messages.texts, (std::vector<std::string>{"end of file!", "playback stopped.", "end of file!"}));
    EXPECT_EQ(at(899, 799), gray(90));
    for (QPoint p : {QPoint(10, 300), QPoint(10, 550), QPoint(599, 589), QPoint(10, 10)})
        EXPECT_EQ(at(p.x(), p.y()), gray(0)) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(600, 550), QPoint(10, 600), QPoint(10, 595)})
        EXPECT_EQ(at(p.x(), p.y()), background()) << p.x() << "," << p.y();
}

// Whichever way a record is reached, the pixels no record up to it painted
// show what they showed when Open ran, as stepping to it leaves them.
TEST_F(WindowTest, ASeekLeavesWhatNoRecordPaintedAsOpenShowedIt)
{
    form.show();
    MessageCatcher messages;
    open(spotsByRecord(10), "spots.qzt");
    settle();
    struct Case {
        QKeyCombination key;
        int record;
    };
    for (const Case& c : {Case{Qt::Key_End, 10}, Case{Qt::Key_Home, 1}, Case{Qt::Key_Right, 6},
                          Case{Qt::Key_Comma, 5}, Case{Qt::Key_Left, 1}, Case{Qt::Key_9, 9},
                          Case{Qt::Key_3, 3}}) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        control<QWidget>("Command1")->setFocus();
        QTest::keyClick(form.windowHandle(), c.key.key(), c.key.keyboardModifiers());
        for (int k = 1; k <= 10; ++k)
            EXPECT_EQ(at(4 * (k - 1) + 1, 1), k <= c.record ? gray(k) : background()) << "spot " << k;
        EXPECT_EQ(at(20, 6), background());
    }
    // Stepping on from the last seek paints over the same screen.
    control<QPushButton>("Command2")->click();
    EXPECT_EQ(at(13, 1), gray(4));
    EXPECT_EQ(at(17, 1), background());
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

TEST_F(WindowTest, AHeaderLargerThanTheScreenMakesTheWindowAsLargeAsTheScreen)
{
    form.show();
    QSize available = form.QWidget::screen()->availableGeometry().size();
    const int width = available.width() * 5, height = available.height() * 4;
    RecordingBuilder b;
    // A record across the window's bottom-right corner and beyond.
    b.header("huge", width, height).solid("", available.width() - 20, available.height() - 80,
                                         40, 40, 77);
    MessageCatcher messages;
    open(b, "huge.qzt");

    EXPECT_EQ(form.windowTitle(), QString("TELMORA - [huge] %1x%2").arg(width).arg(height));
    EXPECT_EQ(form.frameGeometry().size(), available);
    // Every recorded pixel can be painted, while the picture holds only the
    // few tiles the record touched.
    EXPECT_EQ(form.picture().extent(), QSize(width, height));
    const int right = available.width() + 19, bottom = available.height() - 80 + 39;
    EXPECT_EQ(at(right, bottom), gray(77));
    EXPECT_EQ(at(right - 40, bottom), background());
    EXPECT_EQ(at(right + 1, bottom), background());
    EXPECT_LE(form.picture().bytesHeld(), std::size_t{1} << 20);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"end of file!"});
}

TEST_F(WindowTest, PaintingSurvivesWhateverSizesTheWindowSystemReports)
{
    form.show();
    RecordingBuilder b;
    b.header("grow", 700, 500)
        .solid("", 0, 0, 700, 500, 90)
        .solid("", 690, 490, 10, 10, 20)
        .solid("", 0, 0, 1, 1, 0);
    MessageCatcher messages;
    open(b, "grow.qzt");
    const QSize set = form.size();
    const QSize extent(set.width(), set.height() - topStripHeight);
    ASSERT_EQ(form.picture().extent(), extent);
    ASSERT_EQ(at(699, 499), gray(90));

    // What a window manager may answer on the way: the old strip, the new
    // width with the old height, or a size larger than asked for (one that
    // maximizes a window of fixed size).
    for (QSize reported : {designedClient, QSize(set.width(), topStripHeight), set + QSize(60, 40), set}) {
        SCOPED_TRACE(reported.height());
        form.windowHandle()->resize(reported);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.size() == reported; }, 5000));
        ASSERT_EQ(form.size(), reported);
        EXPECT_EQ(form.picture().extent(), extent);
        EXPECT_EQ(at(0, 0), gray(90));
        EXPECT_EQ(at(699, 499), gray(90));
        // Painting stays clipped to the client area the program set.
        form.setPixel(set.width(), topStripHeight + 5, 1);
        EXPECT_EQ(form.picture().extent(), extent);
        // And the window shows what was painted, whatever its size.
        QImage shown = form.grab().toImage();
        if (reported.height() > topStripHeight) {
            EXPECT_EQ(Pixel{shown.pixel(0, topStripHeight)}, gray(90));
        }
    }
    control<QPushButton>("Command2")->click();
    EXPECT_EQ(at(699, 499), gray(20));
    EXPECT_EQ(at(0, 0), gray(90));
    EXPECT_TRUE(messages.texts.empty());
}

namespace {

// The grays of the backing store's pixels below the strip and beside the
// scroll bars, and how many there are of each.
std::map<int, int> graysShown(const Form1& form)
{
    std::map<int, int> counts;
    auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
    if (!shown)
        return counts;
    QRegion bars;
    for (QScrollBar* bar : form.findChildren<QScrollBar*>())
        if (bar->isVisible())
            bars += bar->geometry();
    for (int y = topStripHeight; y < shown->height(); ++y)
        for (int x = 0; x < shown->width(); ++x) {
            if (bars.contains(QPoint(x, y)))
                continue;
            QRgb p = shown->pixel(x, y);
            if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p))
                ++counts[qRed(p)];
        }
    return counts;
}

// Whether the window's scroll bars are shown, when `shown`; or all hidden.
bool scrollBarsShown(const Form1& form, bool shown)
{
    int visible = 0;
    for (QScrollBar* bar : form.findChildren<QScrollBar*>())
        visible += bar->isVisible();
    return shown ? visible > 0 : visible == 0;
}

}  // namespace

// Run at several scale factors (QT_SCALE_FACTOR): a recorded pixel covers
// the whole number of device pixels nearest the ratio, the same for all.
TEST_F(WindowTest, EveryRecordedPixelIsAnEqualSquareOfWholeDevicePixels)
{
    form.show();
    const qreal ratio = form.devicePixelRatioF();
    const int scale = std::max(1, static_cast<int>(std::lround(ratio)));
    const int width = 64, height = 48;
    auto level = [](int x, int y) { return static_cast<std::uint8_t>((x + y) % 2 ? 220 : 20); };
    std::vector<std::uint8_t> board;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            board.push_back(level(x, y));
    RecordingBuilder b;
    b.header("board", width, height).record("", 0, 0, width, height, board).solid("", 0, 0, 1, 1, 20);
    MessageCatcher messages;
    open(b, "board.qzt");
    settle();

    auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    SCOPED_TRACE(ratio);
    // Below the strip, on the first device pixel wholly under it.
    const int top = static_cast<int>(std::ceil(topStripHeight * ratio - roundingSlack));
    ASSERT_GE(shown->width(), width * scale);
    ASSERT_GE(shown->height(), top + height * scale);
    QImage squares(width * scale, height * scale, QImage::Format_RGB32);
    for (int y = 0; y < squares.height(); ++y)
        for (int x = 0; x < squares.width(); ++x)
            squares.setPixel(x, y, gray(level(x / scale, y / scale)).rgb);
    EXPECT_EQ(differences(shown->copy(0, top, squares.width(), squares.height()), squares), "");
    // Nothing of it above or beside.
    EXPECT_EQ(Pixel{shown->pixel(0, top - 1)}, background());
    if (shown->width() > width * scale) {
        EXPECT_EQ(Pixel{shown->pixel(width * scale, top)}, background());
    }
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(WindowTest, FitShowsAllFourCornersAndOneToOneComesBack)
{
    form.show();
    QSize available = form.QWidget::screen()->availableGeometry().size();
    const int width = available.width() * 5 / 2, height = available.height() * 2;
    // A screen of gray 60 with a 64-pixel block of its own gray in each corner.
    const int corners[4] = {100, 150, 200, 250};
    RecordingBuilder b;
    b.header("fit", width, height)
        .solid("", 0, 0, width, height, 60)
        .solid("", 0, 0, 64, 64, 100)
        .solid("", width - 64, 0, 64, 64, 150)
        .solid("", 0, height - 64, 64, 64, 200)
        .solid("", width - 64, height - 64, 64, 64, 250)
        .solid("", width / 2 - 100, height / 2 - 100, 200, 200, 180)
        .solid("", 0, 0, 1, 1, 60);
    control<QCheckBox>("Check1")->setChecked(false);
    MessageCatcher messages;
    open(b, "fit.qzt");
    auto* step = control<QPushButton>("Command2");
    for (int i = 0; i < 4; ++i)
        step->click();
    settle();
    auto one = graysShown(form);
    EXPECT_GT(one[100], 0);
    for (int corner : {150, 200, 250})
        EXPECT_EQ(one[corner], 0) << corner << " in view one to one";

    QTest::keyClick(form.windowHandle(), Qt::Key_F, Qt::ControlModifier);
    settle();
    auto fitted = graysShown(form);
    // Scaled down, area-averaged: each block's inside keeps its gray.
    for (int corner : corners)
        EXPECT_GT(fitted[corner], 100) << corner << " not in the fitted view";
    EXPECT_EQ(fitted[180], 0);
    EXPECT_TRUE(scrollBarsShown(form, false));

    // Painting goes on in the fitted view.
    step->click();
    settle();
    EXPECT_GT(graysShown(form)[180], 100);

    QTest::keyClick(form.windowHandle(), Qt::Key_1, Qt::ControlModifier);
    settle();
    auto back = graysShown(form);
    EXPECT_EQ(back[100], one[100]);
    for (int corner : {150, 200, 250})
        EXPECT_EQ(back[corner], 0) << corner << " in view one to one";
    EXPECT_TRUE(scrollBarsShown(form, true));
    EXPECT_TRUE(messages.texts.empty());
}

TEST(PlayerArguments, TakesOneFileAfterTheOptionsAndNamesWhatIsWrong)
{
    using Action = PlayerArguments::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::optional<std::string> file;
        std::string error;
        std::optional<std::int64_t> atMs = std::nullopt;
        std::optional<std::int64_t> idleLimitMs = std::nullopt;
    };
    for (const Case& c : {
             Case{{}, Action::Run, std::nullopt, ""},
             Case{{"rec.qzt"}, Action::Run, "rec.qzt", ""},
             Case{{"a b/ü.qzt"}, Action::Run, "a b/ü.qzt", ""},
             Case{{"-"}, Action::Run, "-", ""},
             Case{{"--", "-x"}, Action::Run, "-x", ""},
             Case{{"--", "--help"}, Action::Run, "--help", ""},
             Case{{"--", "--"}, Action::Run, "--", ""},
             Case{{"--help"}, Action::Help, std::nullopt, ""},
             Case{{"-h"}, Action::Help, std::nullopt, ""},
             Case{{"--version"}, Action::Version, std::nullopt, ""},
             Case{{"-style", "fusion", "a", "b", "--help"}, Action::Help, std::nullopt, ""},
             // The toolkit's own options, with their values, are not files.
             Case{{"-style", "fusion", "a"}, Action::Run, "a", ""},
             Case{{"--platform", "offscreen", "-style=fusion", "-reverse", "a"}, Action::Run, "a", ""},
             Case{{"a", "-display", ":1"}, Action::Run, "a", ""},
             Case{{"--at", "1:02:03.5", "a"}, Action::Run, "a", "", 3723500},
             Case{{"a", "--at", "7.5"}, Action::Run, "a", "", 7500},
             Case{{"--idle-limit", "0.5"}, Action::Run, std::nullopt, "", std::nullopt, 500},
             Case{{"a", "--idle-limit", "30", "--at", "2"}, Action::Run, "a", "", 2000, 30000},
             Case{{"--idle-limit", "1:00"}, Action::Fail, std::nullopt,
                  "--idle-limit 1:00: must be a number of seconds from 0 to 1000000000"},
             Case{{"--idle-limit", "-1"}, Action::Fail, std::nullopt,
                  "--idle-limit -1: must be a number of seconds from 0 to 1000000000"},
             Case{{"a", "b"}, Action::Fail, std::nullopt, "one FILE at a time, not 2."},
             Case{{"a", "--", "b", "c"}, Action::Fail, std::nullopt, "one FILE at a time, not 3."},
             Case{{"-x"}, Action::Fail, std::nullopt, "unknown option -x; see --help."},
             Case{{"--frame", "a", "b"}, Action::Fail, std::nullopt,
                  "unknown option --frame; see --help."},
             Case{{"a", "-style"}, Action::Fail, std::nullopt, "-style needs a value."},
             Case{{"--at", "5"}, Action::Fail, std::nullopt, "--at 5 needs a FILE to show it in."},
             Case{{"--at", "1e2", "a"}, Action::Fail, std::nullopt,
                  "--at 1e2: must be a time from 0 to 1000000000 s, as seconds (7.5) or "
                  "[H:]M:SS[.fff] (1:02:03.5)"},
         }) {
        std::string all;
        for (const std::string& arg : c.args)
            all += " [" + arg + "]";
        SCOPED_TRACE(all);
        PlayerArguments line = readPlayerArguments(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.file, c.file);
        EXPECT_EQ(line.error, c.error);
        EXPECT_EQ(line.atMs, c.atMs);
        EXPECT_EQ(line.idleLimitMs, c.idleLimitMs);
    }
    // Usage names the program's form, the keys a user reaches a recording by
    // and those that show all of it.
    for (const char* named : {"Usage: telmora [OPTION]... [--] [FILE]\n", "--help", "--version",
                              "--at T", "--idle-limit S", "Ctrl+O", "drop", "Ctrl+F", "Ctrl+1", "Backspace",
                              "Shift+drag", "F3, Shift+F3", "Escape"})
        EXPECT_NE(usage().find(named), std::string::npos) << named;
}

// A file named at start is opened once the window is shown, as Open would:
// the same caption, size and first record, or the same box, and the window
// goes on as if the user had typed the path and clicked.
TEST_F(WindowTest, APathGivenAtStartIsOpenedOnceTheWindowIsShown)
{
    RecordingBuilder b;
    b.header("start", 640, 480).solid("", 0, 0, 640, 480, 66).solid("", 0, 0, 1, 1, 99);
    const std::string good = dir.file("start.qzt");
    b.writeTo(good);
    const std::string missing = dir.file("missing.qzt");
    // A file name that is no UTF-8: the field shows a replacement character,
    // and a file with that character in its name is another one.
    const std::string bytes = dir.file("\xff.qzt");
    b.writeTo(bytes);
    RecordingBuilder().header("other", 8, 8).solid("", 0, 0, 8, 8, 1).writeTo(dir.file("\xef\xbf\xbd.qzt"));
    struct Case {
        std::string path;
        QString caption;
        std::vector<std::string> said;
    };
    for (const Case& c : {Case{good, "TELMORA - [start] 640x480", {}},
                          Case{missing, "TELMORA",
                               {"Cannot open \"" + missing + "\": No such file or directory."}},
                          Case{bytes, "TELMORA - [start] 640x480", {}}}) {
        SCOPED_TRACE(c.path);
        MessageCatcher messages;
        Form1 started;
        started.openWhenShown(c.path);
        auto* field = started.findChild<QLineEdit*>("Text1");
        EXPECT_EQ(field->text(), QString::fromLocal8Bit(c.path));
        EXPECT_EQ(started.windowTitle(), "TELMORA");
        started.show();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return started.windowTitle() == c.caption && messages.texts.size() >= c.said.size(); },
            5000));
        EXPECT_EQ(started.windowTitle(), c.caption);
        EXPECT_EQ(messages.texts, c.said);
        EXPECT_EQ(field->text(), QString::fromLocal8Bit(c.path));
        auto* step = started.findChild<QPushButton*>("Command2");
        if (c.said.empty()) {
            EXPECT_EQ(started.frameGeometry().size(), outer640x480);
            EXPECT_EQ(Pixel{started.picture().pixel(639, 479)}, gray(66));
            EXPECT_TRUE(step->isEnabled());
        } else {
            EXPECT_EQ(started.size(), designedClient);
            EXPECT_FALSE(step->isEnabled());
            // The window stays, and Open works after.
            field->setText(QString::fromStdString(good));
            started.findChild<QPushButton*>("Command1")->click();
            EXPECT_EQ(started.windowTitle(), "TELMORA - [start] 640x480");
        }
        EXPECT_TRUE(started.isVisible());
        // Opened once only.
        settle();
        step->click();
        EXPECT_EQ(Pixel{started.picture().pixel(0, 0)}, gray(99));
    }
}

// Off the screen the window gets its frame as it is shown, so the path
// given at start waits for the showing as it would under a window manager:
// a window sized before it would come out a frame too large.
TEST_F(WindowTest, APathGivenAtStartWaitsForTheFrameWhereOneIsToCome)
{
    const std::string path = dir.file("later.qzt");
    RecordingBuilder().header("later", 640, 480).solid("", 0, 0, 640, 480, 66).solid("", 0, 0, 1, 1, 99).writeTo(path);
    MessageCatcher messages;
    Form1 started;
    started.openWhenShown(path);
    started.openBeforeShown();
    EXPECT_EQ(started.windowTitle(), "TELMORA");
    EXPECT_FALSE(started.isVisible());
    started.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return started.windowTitle() != "TELMORA"; }, 5000));
    settle();
    EXPECT_EQ(started.frameGeometry().size(), outer640x480);
    EXPECT_EQ(Pixel{started.picture().pixel(639, 479)}, gray(66));
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

// Ctrl+O asks the toolkit's file dialog for a recording, starting where the
// path in the field points; what is chosen there is opened as Open does.
TEST_F(WindowTest, CtrlOChoosesARecordingInTheFileDialog)
{
    form.show();
    RecordingBuilder b;
    b.header("chosen", 64, 48).solid("", 0, 0, 64, 48, 44).solid("", 0, 0, 1, 1, 0);
    const std::string inner = dir.file("inner");
    std::filesystem::create_directory(pathFromUtf8(inner));
    const std::string chosen = inner + "/chosen.qzt";
    b.writeTo(chosen);
    auto* field = control<QLineEdit>("Text1");
    const QString typed = QString::fromStdString(inner + "/not-there.qzt");
    struct Case {
        const char* what;
        bool accept;
        QString field, caption;
    };
    for (const Case& c : {Case{"Cancel", false, typed, "TELMORA"},
                          Case{"a file chosen", true, QString::fromStdString(chosen),
                               "TELMORA - [chosen] 64x48"}}) {
        SCOPED_TRACE(c.what);
        field->setText(typed);
        field->setFocus();
        QString folder;
        QStringList filters;
        bool seen = false;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || seen)
                return;
            seen = true;
            folder = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            if (c.accept) {
                dialog->selectFile(QString::fromStdString(chosen));
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        answer.start();
        MessageCatcher messages;
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(form.windowHandle(), Qt::Key_O, Qt::ControlModifier);
        EXPECT_TRUE(seen);
        EXPECT_EQ(folder.toStdString(), inner);
        EXPECT_EQ(filters, (QStringList{"TELMORA recordings (*.qzt)", "All files (*)"}));
        EXPECT_EQ(field->text(), c.field);
        EXPECT_EQ(form.windowTitle(), c.caption);
        EXPECT_EQ(messages.texts, std::vector<std::string>{});
    }
    EXPECT_EQ(at(63, 47), gray(44));
}

// A drop of one local file anywhere on the window, the path field included,
// opens it; several local files are taken, to say in a box that one opens at
// a time; any other drop is refused and changes nothing.
TEST_F(WindowTest, DroppingOneLocalFileOpensIt)
{
    RecordingBuilder b;
    b.header("dropped", 64, 48).solid("", 0, 0, 64, 48, 33).solid("", 0, 0, 1, 1, 0);
    const std::string path = dir.file("dropped.qzt");
    b.writeTo(path);
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(path));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control<QLineEdit>("Text1"))
                  ->text(QAccessible::Name),
              "Recording path");

    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString text;
        Qt::DropActions offered;

        bool onField;
        bool taken;
        bool opens;
    };
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const QUrl other = QUrl::fromLocalFile(QString::fromStdString(dir.file("other.qzt")));
    // A name that is no UTF-8 comes as its bytes in the address: the file
    // opened is that one, not another named by the text the field shows.
    const std::string bytes = dir.file("\xff.qzt");
    b.writeTo(bytes);
    RecordingBuilder().header("other", 8, 8).solid("", 0, 0, 8, 8, 1).writeTo(dir.file("\xef\xbf\xbd.qzt"));
    const QUrl byBytes =
        QUrl::fromEncoded("file://" + QByteArray::fromStdString(bytes).toPercentEncoding("/"));
    for (const Case& c : {
             Case{"two files", {file, other}, {}, all, false, true, false},
             Case{"two files on the field", {file, other}, {}, all, true, true, false},
             Case{"a web address", {QUrl("https://localhost/x.qzt")}, {}, all, false, false, false},
             Case{"text", {}, QString::fromStdString(path), all, false, false, false},
             Case{"a file that may only be moved", {file}, {}, Qt::MoveAction, false, false, false},
             Case{"one file", {file}, {}, all, false, true, true},
             Case{"one file on the field", {file}, {}, all, true, true, true},
             Case{"one file offered as a link", {file}, {}, Qt::LinkAction, false, true, true},
             Case{"one file named by bytes that are no UTF-8", {byBytes}, {}, Qt::CopyAction, false, true, true},
         }) {
        SCOPED_TRACE(c.what);
        Form1 window;
        window.show();
        auto* field = window.findChild<QLineEdit*>("Text1");
        QWidget* onto = c.onField ? static_cast<QWidget*>(field) : &window;
        QMimeData data;
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        // As a file manager offers a file: its path as text besides.
        data.setText(c.text.isEmpty() ? QString::fromStdString(path) : c.text);
        const QPoint centre = onto->rect().center();
        QDragEnterEvent enter(centre, c.offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(onto, &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken);
        if (c.taken) {
            // Never a move: the source would delete the file.
            EXPECT_NE(enter.dropAction(), Qt::MoveAction);
        }
        QDragMoveEvent move(centre, c.offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(onto, &move);
        EXPECT_EQ(move.isAccepted(), c.taken);
        QDropEvent drop(centre, c.offered, &data, Qt::LeftButton, Qt::NoModifier);
        MessageCatcher messages;
        QApplication::sendEvent(onto, &drop);
        EXPECT_EQ(drop.isAccepted(), c.taken);
        settle();
        EXPECT_EQ(field->text(), c.opens ? c.urls.front().toLocalFile() : "test.qzt");
        EXPECT_EQ(window.windowTitle(), c.opens ? "TELMORA - [dropped] 64x48" : "TELMORA");
        EXPECT_EQ(messages.texts, c.taken && !c.opens
                                      ? std::vector<std::string>{"Only one recording opens at a time: drop a single file."}
                                      : std::vector<std::string>{});
        if (c.opens)
            EXPECT_EQ(Pixel{window.picture().pixel(0, 0)}, gray(33));
        else
            EXPECT_EQ(window.size(), designedClient);
    }
}

namespace {

// A recording whose record k, from 1, covers the whole screen in gray 50 + k,
// a second after the record before it.
RecordingBuilder graysBySecond(int records)
{
    RecordingBuilder b;
    b.header("grays", 64, 48);
    for (int k = 1; k <= records; ++k)
        b.solid("1", 0, 0, 64, 48, static_cast<std::uint8_t>(50 + k));
    return b;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A recording named board whose first record covers its screen with a
// checkerboard of grays 30 and 200, where any shading shows.
RecordingBuilder checkerboard(int width, int height)
{
    std::vector<std::uint8_t> board;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            board.push_back(static_cast<std::uint8_t>((x + y) % 2 ? 200 : 30));
    RecordingBuilder b;
    b.header("board", width, height).record("", 0, 0, width, height, board);
    return b;
}

}  // namespace

TEST(PositionLine, SaysTheTimeTheLengthTheRecordAndWhatApplies)
{
    auto status = [](std::int64_t position, std::int64_t length, std::uint64_t record, std::uint64_t records) {
        PlaybackStatus s;
        s.open = s.navigable = s.recordsFinal = true;
        s.positionMs = position;
        s.lengthMs = length;
        s.record = record;
        s.records = records;
        return s;
    };
    PlaybackStatus paused = status(65300, 720000, 123, 900), fast = paused, slow = paused, scanning = paused,
                   skipping = paused;
    PlaybackStatus fromA = status(65300, 720000, 123, 900), looping = fromA;
    fromA.loopA = looping.loopA = 60000;
    looping.loopB = 70500;
    paused.paused = true;
    skipping.idleSkipping = true;
    skipping.skippedMs = 83450;
    skipping.speed = 2;
    fast.speed = 64;
    slow.speed = 0.125;
    slow.paused = true;
    scanning.recordsFinal = false;
    struct Case {
        PlaybackStatus status;
        std::string line;
    };
    for (const Case& c : {
             Case{status(65300, 720000, 123, 900), "1:05.3 / 12:00.0 \u00b7 record 123 of 900"},
             Case{status(0, 0, 1, 1), "0:00.0 / 0:00.0 \u00b7 record 1 of 1"},
             // Cut to the tenth, never rounded up past the length.
             Case{status(59999, 3723500, 2, 3), "0:59.9 / 1:02:03.5 \u00b7 record 2 of 3"},
             Case{paused, "1:05.3 / 12:00.0 \u00b7 record 123 of 900 \u00b7 paused"},
             Case{fast, "1:05.3 / 12:00.0 \u00b7 record 123 of 900 \u00b7 64\u00d7"},
             Case{slow, "1:05.3 / 12:00.0 \u00b7 record 123 of 900 \u00b7 paused \u00b7 1/8\u00d7"},
             Case{scanning, "1:05.3 / 12:00.0+ \u00b7 record 123 of 900+"},
             Case{fromA, "1:05.3 / 12:00.0 \u00b7 record 123 of 900 \u00b7 loop from 1:00.0"},
             Case{looping, "1:05.3 / 12:00.0 \u00b7 record 123 of 900 \u00b7 loop 1:00.0\u20131:10.5"},
             Case{skipping, "1:05.3 / 12:00.0 \u00b7 record 123 of 900 \u00b7 2\u00d7 \u00b7 skipping idle, 1:23.4 skipped"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(positionLine(c.status), c.line);
    }
}

// Record k of the recording shows gray 50 + k: each key's row names the
// control that has the focus and the record the key shows.
TEST_F(WindowTest, KeysMoveThroughTheRecordingWhicheverControlOfTheStripHasTheFocus)
{
    form.show();
    MessageCatcher messages;
    open(graysBySecond(100), "grays.qzt");
    ASSERT_EQ(at(0, 0), gray(51));
    struct Case {
        const char* focus;
        QKeyCombination key;
        int record;
        std::string shown;  // a part of the position line
    };
    const std::string of = " of 100";
    for (const Case& c : {
             Case{"Command1", Qt::Key_End, 100, "1:39.0 / 1:39.0 \u00b7 record 100" + of},
             Case{"Command3", Qt::Key_Home, 1, "0:00.0 / 1:39.0 \u00b7 record 1" + of},
             Case{"Command4", Qt::Key_Right, 6, "0:05.0 / 1:39.0 \u00b7 record 6" + of},
             Case{"Check1", Qt::SHIFT | Qt::Key_Right, 66, "1:05.0 / 1:39.0 \u00b7 record 66" + of},
             Case{"Picture", Qt::Key_Left, 61, "1:00.0 / 1:39.0 \u00b7 record 61" + of},
             Case{"Command2", Qt::SHIFT | Qt::Key_Left, 1, "0:00.0 / 1:39.0 \u00b7 record 1" + of},
             Case{"Picture", Qt::Key_Period, 2, "record 2" + of},
             Case{"Command1", Qt::Key_Period, 3, "record 3" + of},
             Case{"Check1", Qt::Key_Comma, 2, "record 2" + of},
             // Tenths of the length, 99 s.
             Case{"Picture", Qt::Key_5, 50, "0:49.5 / 1:39.0 \u00b7 record 50" + of},
             Case{"Command3", Qt::Key_0, 1, "0:00.0 / 1:39.0 \u00b7 record 1" + of},
             Case{"Command4", Qt::Key_9, 90, "1:29.1 / 1:39.0 \u00b7 record 90" + of},
             // Past the end: the last record.
             Case{"Picture", Qt::SHIFT | Qt::Key_Right, 100, "record 100" + of},
             Case{"Command1", Qt::Key_Comma, 99, "record 99" + of},
             Case{"Picture", Qt::Key_Left, 94, "1:33.0 / 1:39.0 \u00b7 record 94" + of},
             // The speed of timed playback, shown while it is not 1x.
             Case{"Check1", Qt::Key_BracketRight, 94, "record 94 of 100 \u00b7 2\u00d7"},
             Case{"Picture", Qt::Key_BracketRight, 94, "record 94 of 100 \u00b7 4\u00d7"},
             Case{"Command1", Qt::Key_BracketLeft, 94, "record 94 of 100 \u00b7 2\u00d7"},
             Case{"Command3", Qt::Key_Backspace, 94, "record 94 of 100"},
             // Idle skipping, on and off.
             Case{"Picture", Qt::Key_I, 94, "record 94 of 100 \u00b7 skipping idle, 0:00.0 skipped"},
             Case{"Check1", Qt::Key_I, 94, "record 94 of 100"},
         }) {
        SCOPED_TRACE(std::string(c.focus) + " " + QKeySequence(c.key).toString().toStdString());
        QWidget* target = control<QWidget>(c.focus);
        ASSERT_TRUE(target->isEnabled());
        target->setFocus();
        QTest::keyClick(form.windowHandle(), c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(focused(), c.focus);
        EXPECT_EQ(at(0, 0), gray(50 + c.record));
        EXPECT_TRUE(contains(positionShown(), c.shown)) << positionShown();
    }
    EXPECT_FALSE(contains(positionShown(), "\u00d7")) << positionShown();
    EXPECT_FALSE(contains(positionShown(), "skipping")) << positionShown();
    // A seek never shows a box.
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

TEST_F(WindowTest, ThePathFieldKeepsEveryKeyAndTheButtonsAndTheBoxTheirSpace)
{
    form.show();
    MessageCatcher messages;
    auto* box = control<QCheckBox>("Check1");
    box->setChecked(false);
    open(graysBySecond(20), "grays.qzt");
    auto* window = form.windowHandle();

    // In the path field every key edits the text.
    auto* field = control<QLineEdit>("Text1");
    field->setFocus();
    field->clear();
    for (Qt::Key key : {Qt::Key_P, Qt::Key_Period, Qt::Key_5, Qt::Key_BracketRight, Qt::Key_BracketLeft,
                        Qt::Key_Comma})
        QTest::keyClick(window, key);
    EXPECT_EQ(field->text(), "p.5][,");
    for (QKeyCombination key : {QKeyCombination(Qt::Key_Home), QKeyCombination(Qt::Key_Right),
                                Qt::SHIFT | Qt::Key_Right, QKeyCombination(Qt::Key_Backspace),
                                QKeyCombination(Qt::Key_End), QKeyCombination(Qt::Key_Left),
                                Qt::SHIFT | Qt::Key_Left, QKeyCombination(Qt::Key_Backspace)})
        QTest::keyClick(window, key.key(), key.keyboardModifiers());
    EXPECT_EQ(field->text(), "p5],");
    EXPECT_EQ(at(0, 0), gray(51));
    EXPECT_EQ(positionShown(), "");

    // Space on Step FB steps: after a seek, to the record after the one shown.
    picture()->setFocus();
    QTest::keyClick(window, Qt::Key_5);  // 9.5 s of 19
    ASSERT_EQ(at(0, 0), gray(60));
    control<QWidget>("Command2")->setFocus();
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(at(0, 0), gray(61));
    // On the check box Space ticks it, and that is all.
    box->setFocus();
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(at(0, 0), gray(61));

    // The picture comes after the check box with Tab, and takes the focus
    // when clicked.
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(focused(), "Picture");
    field->setFocus();
    QTest::mouseClick(window, Qt::LeftButton, {}, picture()->geometry().topLeft() + QPoint(300, 5));
    EXPECT_EQ(focused(), "Picture");
    EXPECT_EQ(at(0, 0), gray(61));
    // There Space plays, as Play does with nothing playing, and then pauses.
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(contains(positionShown(), "paused")) << positionShown();
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(contains(positionShown(), " of 20 \u00b7 paused")) << positionShown();
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

// What the overlay draws lies over the picture: once it is gone, the window
// shows exactly what was painted, here where the line was drawn.
TEST_F(WindowTest, ThePositionShowsOverThePictureForAWhileAndLeavesNoPixelChanged)
{
    form.show();
    const int width = 320, height = 64;
    RecordingBuilder b = checkerboard(width, height);
    for (int i = 0; i < 5; ++i)
        b.solid("1", 100, 50, 4, 4, static_cast<std::uint8_t>(i));
    MessageCatcher messages;
    open(b, "board.qzt");
    settle();
    const QRect screen(0, 0, width, height);
    ASSERT_EQ(differences(shownScreen(screen), form.picture().copy(screen)), "");

    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, picture()->geometry().topLeft() + QPoint(5, 5));
    QTest::keyClick(form.windowHandle(), Qt::Key_Period);
    settle();
    EXPECT_TRUE(contains(positionShown(), "record 2 of 6")) << positionShown();
    EXPECT_NE(differences(shownScreen(screen), form.picture().copy(screen)), "") << "nothing drawn over the picture";
    EXPECT_TRUE(QTest::qWaitFor([&] { return positionShown().empty(); }, 5000));
    // The timeline the seek brought up stays a second longer.
    (void)QTest::qWaitFor(
        [&] {
            settle();
            return differences(shownScreen(screen), form.picture().copy(screen)) == "";
        },
        5000);
    EXPECT_EQ(differences(shownScreen(screen), form.picture().copy(screen)), "");
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

// Run at fractional scale factors too, where the line's box and the bar
// start between two device pixels: once they are gone, every device pixel
// below the strip is as it was before the key, the picture being unchanged.
TEST_F(WindowTest, ThePositionAndTheTimelineLeaveEveryDevicePixelAsPainted)
{
    form.show();
    const int width = 320, height = 240;
    RecordingBuilder b = checkerboard(width, height);
    // Each later record paints the gray already there.
    for (int i = 0; i < 5; ++i)
        b.solid("1", 0, 0, 1, 1, 30);
    MessageCatcher messages;
    open(b, "board.qzt");
    settle();
    auto shown = [&] {
        auto* image = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
        const int top = static_cast<int>(std::ceil(topStripHeight * form.devicePixelRatioF() - roundingSlack));
        return image ? image->copy(0, top, image->width(), image->height() - top) : QImage();
    };
    const QImage painted = shown();
    ASSERT_FALSE(painted.isNull());
    auto* window = form.windowHandle();
    const QRect over = picture()->geometry();

    QTest::mouseClick(window, Qt::LeftButton, {}, over.topLeft() + QPoint(5, 5));
    QTest::keyClick(window, Qt::Key_Period);
    settle();
    ASSERT_TRUE(contains(positionShown(), "record 2 of 6")) << positionShown();
    EXPECT_NE(differences(shown(), painted), "") << "no position line drawn";
    EXPECT_TRUE(QTest::qWaitFor([&] { return positionShown().empty(); }, 5000));
    // The timeline the seek brought up stays a second longer.
    (void)QTest::qWaitFor(
        [&] {
            settle();
            return differences(shown(), painted) == "";
        },
        5000);
    EXPECT_EQ(differences(shown(), painted), "") << "left by the position line and the timeline";

    QTest::mouseMove(window, QPoint(over.center().x(), over.bottom() - 10));
    settle();
    EXPECT_NE(differences(shown(), painted), "") << "no timeline drawn";
    QTest::mouseMove(window, QPoint(over.center().x(), over.top() + 5));
    settle();
    EXPECT_EQ(differences(shown(), painted), "") << "left by the timeline";
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

// While the pointer rests over the bottom rows of the picture, a bar there
// shows the position, and a click on it seeks along the length.
TEST_F(WindowTest, TheTimelineAlongTheBottomEdgeSeeksWhereClicked)
{
    form.show();
    MessageCatcher messages;
    open(graysBySecond(11), "timeline.qzt");  // 10 s
    settle();
    auto* window = form.windowHandle();
    const QRect over = picture()->geometry();
    const QRect whole = recordedUnder(*picture());
    auto barShown = [&] { return drawnOver(whole) != ""; };
    const int y = over.bottom() - 10;
    auto x = [&](double fraction) { return over.left() + static_cast<int>(fraction * (over.width() - 1)); };

    QTest::mouseMove(window, QPoint(x(0.5), over.top() + 5));
    settle();
    EXPECT_FALSE(barShown()) << "a bar with the pointer above the bottom rows";
    QTest::mouseMove(window, QPoint(x(0.5), y));
    settle();
    EXPECT_TRUE(barShown());
    struct Case {
        double fraction;
        int record;
    };
    for (const Case& c : {Case{0.55, 6}, Case{1, 11}, Case{0, 1}, Case{0.25, 3}}) {
        SCOPED_TRACE(c.fraction);
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(x(c.fraction), y));
        EXPECT_EQ(at(0, 0), gray(50 + c.record));
    }
    // The pointer leaves for the strip: the bar goes, and nothing of it stays.
    QTest::mouseMove(window, QPoint(x(0.5), 5));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return !barShown();
        },
        5000));
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

TEST_F(WindowTest, ATimeGivenAtStartShowsItsRecordOnceOpened)
{
    const std::string path = dir.file("at.qzt");
    graysBySecond(5).writeTo(path);  // 4 s
    struct Case {
        std::optional<std::int64_t> atMs;
        int record;
    };
    for (const Case& c : {Case{std::nullopt, 1}, Case{0, 1}, Case{2500, 3}, Case{4000, 5},
                          Case{3'600'000, 5}}) {
        SCOPED_TRACE(c.atMs.value_or(-1));
        MessageCatcher messages;
        Form1 started;
        started.openWhenShown(path, c.atMs);
        started.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return started.windowTitle() != "TELMORA"; }, 5000));
        settle();
        EXPECT_EQ(Pixel{started.picture().pixel(0, 0)}, gray(50 + c.record));
        EXPECT_EQ(messages.texts, std::vector<std::string>{});
        // Keys go to the picture, not into the path field.
        ASSERT_NE(started.focusWidget(), nullptr);
        EXPECT_EQ(started.focusWidget()->objectName(), "Picture");
    }
}

namespace {

// A record's pixels: no two neighbours alike, so that a pixel painted from
// the wrong place shows.
std::vector<std::uint8_t> patterned(unsigned w, unsigned h, unsigned seed)
{
    std::vector<std::uint8_t> pixels(std::size_t{w} * h);
    for (unsigned r = 0; r < h; ++r)
        for (unsigned c = 0; c < w; ++c)
            pixels[std::size_t{r} * w + c] = static_cast<std::uint8_t>(c * 7 + r * 31 + seed);
    return pixels;
}

}  // namespace

// Records as wide as the recorded screen are read straight into the
// picture's memory, a block of rows at a time; others through a piece of
// rows. Either way the picture holds what painting every pixel would, as far
// as the file holds the record, wherever the file ends.
TEST_F(WindowTest, RecordsArePaintedAsFarAsTheFileHoldsThemWhereverItEnds)
{
    form.show();
    constexpr unsigned width = 3000, height = 300;
    const std::vector<std::uint8_t> under = patterned(width, height, 3);
    struct Case {
        const char* name;
        unsigned x, w;
        std::size_t held;  // bytes of the second record in the file
    };
    constexpr std::size_t all = std::size_t{width} * height;
    const Case cases[] = {
        {"as wide as the screen", 0, width, all},
        {"as wide as the screen, cut right after its header", 0, width, 0},
        {"as wide as the screen, cut after its first pixel", 0, width, 1},
        {"as wide as the screen, cut at the end of a row", 0, width, width},
        {"as wide as the screen, cut inside a later row", 0, width, std::size_t{width} * 127 + 10},
        {"as wide as the screen, cut where a block of rows ends", 0, width, std::size_t{width} * 128},
        {"as wide as the screen, cut after a block's first pixel", 0, width, std::size_t{width} * 128 + 1},
        {"as wide as the screen, one byte short", 0, width, all - 1},
        {"wider than the screen, cut inside a row", 0, width + 100, (width + 100) * std::size_t{150} + 2999},
        {"in the middle, cut inside a row", 1000, 1500, 1500 * std::size_t{200} + 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> over = patterned(c.w, height, 101);
        RecordingBuilder b;
        b.header("wide", width, height).record("", 0, 0, width, height, under);
        b.record("", c.x, 0, c.w, height, std::vector<std::uint8_t>(over.begin(), over.begin() + static_cast<std::ptrdiff_t>(c.held)));
        MessageCatcher messages;
        open(b, "wide.qzt");
        if (control<QPushButton>("Command2")->isEnabled())
            control<QPushButton>("Command2")->click();
        EXPECT_EQ(messages.texts, std::vector<std::string>{"end of file!"});

        const QSize extent = form.picture().extent();
        ASSERT_GE(extent.height(), static_cast<int>(height));
        QImage expected(extent, QImage::Format_RGB32);
        expected.fill(background().rgb);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                const std::uint8_t level = under[std::size_t{y} * width + x];
                expected.setPixel(static_cast<int>(x), static_cast<int>(y), qRgb(level, level, level));
            }
        for (std::size_t k = 0; k < c.held; ++k) {
            const int x = static_cast<int>(c.x + k % c.w), y = static_cast<int>(k / c.w);
            if (x < extent.width())
                expected.setPixel(x, y, qRgb(over[k], over[k], over[k]));
        }
        EXPECT_EQ(differences(form.picture().copy(QRect(QPoint(0, 0), extent)), expected), "");
    }
    // The full-width records took the picture's own memory.
    int rows = 10;
    EXPECT_NE(form.rowsInPlace(0, topStripHeight, width, rows), nullptr);
    EXPECT_EQ(form.rowsInPlace(1000, topStripHeight, 1500, rows), nullptr);
}

#ifdef __linux__
namespace {

// A line of this process's status, in kB.
long statusKilobytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

}  // namespace

// A small recorded screen whose one record claims all that a record can,
// 32767 x 32767 pixels, every one of them in the file: a gigabyte, sparse on
// disk. The window reads what it shows and skips the rest.
TEST_F(WindowTest, AGigabyteRecordOnASmallScreenCostsTheWindowLittle)
{
    form.show();
    RecordingBuilder b;
    b.header("small", 64, 48).record("0.1", 0, 0, 32767, 32767, {});
    const std::string path = dir.file("gigabyte.qzt");
    b.writeTo(path);
    std::filesystem::resize_file(pathFromUtf8(path), b.size() + std::uint64_t{32767} * 32767);
    settle();
    // The peak from here on: what this recording costs.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS:");
    ASSERT_GT(before, 0);
    MessageCatcher messages;
    control<QLineEdit>("Text1")->setText(QString::fromStdString(path));
    control<QPushButton>("Command1")->click();
    EXPECT_EQ(messages.texts, std::vector<std::string>{"end of file!"});
    EXPECT_LT(statusKilobytes("VmHWM:") - before, 64 * 1024);
    EXPECT_LE(form.picture().bytesHeld(), std::size_t{1} << 20);
    EXPECT_EQ(at(63, 47), gray(0));
}
#endif

namespace {

// A 64x48 recording named `name` whose first record paints its screen gray
// `gray` with a lighter spot at (10, 20), so that where a pixel lands shows.
RecordingBuilder spot(const std::string& name, std::uint8_t gray)
{
    std::vector<std::uint8_t> pixels(64 * 48, gray);
    pixels[20 * 64 + 10] = static_cast<std::uint8_t>(gray + 100);
    RecordingBuilder b;
    b.header(name, 64, 48).record("", 0, 0, 64, 48, pixels).solid("1", 63, 47, 1, 1, gray);
    return b;
}

// Drops local files on the window as a file manager does.
void dropFiles(QWidget& onto, const std::vector<std::string>& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data.setUrls(urls);
    const QPoint centre = onto.rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(centre, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&onto, &enter);
    QDropEvent drop(centre, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&onto, &drop);
    settle();
}

// Chooses `path` in the next file dialog the window opens.
class DialogAnswer {
public:
    explicit DialogAnswer(QString path)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
        timer.start();
    }

private:
    QTimer timer;
};

const std::string refusal =
    "A recording is already open. Ctrl+W closes it; Ctrl+O, or a file dropped on the window, opens another "
    "in its place.";

}  // namespace

// Each row acts on the window as it stands after the rows before it.
TEST_F(WindowTest, RecordingsAreSwitchedAndClosedWithoutEndingTheProgram)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const std::string first = dir.file("first.qzt"), second = dir.file("second.qzt");
    spot("first", 40).writeTo(first);
    spot("second", 80).writeTo(second);
    RecordingBuilder junk;
    junk.text("KASPUL02, no recording");
    const std::string notRecording = dir.file("junk.qzt");
    junk.writeTo(notRecording);
    const std::string folder = dir.file("folder.qzt");
    std::filesystem::create_directory(pathFromUtf8(folder));
    auto* field = control<QLineEdit>("Text1");
    auto* window = form.windowHandle();
    // A box just closed may leave the window inactive, which would keep the keys from it.
    auto key = [&](QKeyCombination k) {
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(window, k.key(), k.keyboardModifiers());
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string caption;
        int gray;  // at the spot's corner, (0, 0)
        std::string message;  // the start of the one box shown, if any
        const char* focus;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"Return in the path field", [&] { field->setFocus(), field->setText(QString::fromStdString(first)),
                                           key(Qt::Key_Return); },
         "TELMORA - [first] 64x48", 40, "", "Picture", first},
        {"the Open button while one is open", [&] { control<QPushButton>("Command1")->click(); },
         "TELMORA - [first] 64x48", 40, refusal, "Picture", first},
        {"a drop", [&] { dropFiles(form, {second}); }, "TELMORA - [second] 64x48", 80, "", "Picture", second},
        {"a drop of a file that is no recording", [&] { dropFiles(form, {notRecording}); },
         "TELMORA - [second] 64x48", 80, "Not a KASPUL01 file!", "Picture", second},
        {"a drop of a folder", [&] { dropFiles(form, {folder}); }, "TELMORA - [second] 64x48", 80,
         "Cannot open \"" + folder + "\": it is a folder, not a file.", "Picture", second},
        {"a drop of two files", [&] { dropFiles(form, {first, second}); }, "TELMORA - [second] 64x48", 80,
         "Only one recording opens at a time", "Picture", second},
        {"Ctrl+W", [&] { key(Qt::CTRL | Qt::Key_W); }, "TELMORA", 80, "", "Picture", second},
        {"a seek with nothing open", [&] { key(Qt::Key_End); }, "TELMORA", 80, "", "Picture", second},
        {"Open after Ctrl+W", [&] { control<QPushButton>("Command1")->click(); }, "TELMORA - [second] 64x48", 80,
         "", "Picture", second},
        {"Ctrl+O", [&] {
             DialogAnswer answer(QString::fromStdString(first));
             key(Qt::CTRL | Qt::Key_O);
         },
         "TELMORA - [first] 64x48", 40, "", "Picture", first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageCatcher messages;
        c.act();
        settle();
        EXPECT_EQ(form.windowTitle().toStdString(), c.caption);
        EXPECT_EQ(at(0, 0), gray(c.gray));
        std::vector<std::string> said;
        for (const std::string& text : messages.texts)
            said.push_back(text.substr(0, c.message.size()));
        EXPECT_EQ(said, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        EXPECT_EQ(focused(), c.focus);
        EXPECT_EQ(field->text().toStdString(), c.field);
        EXPECT_EQ(control<QPushButton>("Command2")->isEnabled(), c.caption != "TELMORA");
    }
}

// Many small records, so that playback is still under way when the key
// comes, at any speed: the change waits until playback has stopped, which
// it does without a box.
TEST_F(WindowTest, ASwitchDuringPlaybackWaitsForPlaybackToStop)
{
    RecordingBuilder longOne;
    longOne.header("long", 64, 48).solid("", 0, 0, 64, 48, 20);
    for (int k = 0; k < 200000; ++k)
        longOne.solid("", k % 64, 0, 1, 1, static_cast<std::uint8_t>(k % 7));
    const std::string other = dir.file("other.qzt");
    spot("other", 90).writeTo(other);
    struct Case {
        const char* what;
        std::function<void(Form1&)> act;
        std::string caption;
    };
    for (const Case& c : {
             Case{"Ctrl+W", [](Form1& f) { QTest::keyClick(f.windowHandle(), Qt::Key_W, Qt::ControlModifier); },
                  "TELMORA"},
             Case{"a drop", [&](Form1& f) { dropFiles(f, {other}); }, "TELMORA - [other] 64x48"},
         }) {
        SCOPED_TRACE(c.what);
        Form1 window;
        window.show();
        MessageCatcher messages;
        longOne.writeTo(dir.file("long.qzt"));
        window.findChild<QLineEdit*>("Text1")->setText(QString::fromStdString(dir.file("long.qzt")));
        window.findChild<QPushButton*>("Command1")->click();
        window.findChild<QCheckBox*>("Check1")->setChecked(false);
        // Had playback reached the end first, the boxes would say so.
        bool came = false;
        QTimer::singleShot(0, &window, [&] {
            came = true;
            c.act(window);
        });
        window.findChild<QPushButton*>("Command3")->click();
        settle();
        EXPECT_TRUE(came);
        EXPECT_EQ(window.windowTitle().toStdString(), c.caption);
        EXPECT_EQ(messages.texts, std::vector<std::string>{});
    }
}

// The keys that change how the window shows the picture, each row from the
// state the rows before it left: none of them changes the picture itself.
TEST_F(WindowTest, TheDesktopKeysChangeTheViewAndNeverThePicture)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    open(spot("spot", 60), "spot.qzt");
    // Keys such as ? and F are text in the path field.
    picture()->setFocus();
    settle();
    const QRect screen(0, 0, 64, 48);
    const QImage painted = form.picture().copy(screen);
    const QRect normal = form.geometry();
    const QSize whole = form.screen()->geometry().size();
    // The largest whole factor that fits the screen, centred.
    const int factor = std::min(whole.width() / 64, whole.height() / 48);
    const QPoint corner((whole.width() - 64 * factor) / 2, (whole.height() - 48 * factor) / 2);
    auto* window = form.windowHandle();
    QWidget* table = control<QWidget>("KeyTable");
    struct Case {
        QKeyCombination key;
        bool table, full;
        int zoom;
    };
    for (const Case& c : {
             Case{Qt::Key_F1, true, false, 1},
             Case{Qt::Key_F1, false, false, 1},
             Case{Qt::Key_Question, true, false, 1},
             Case{Qt::Key_F11, true, true, 1},
             // Escape takes the table away first, then full screen.
             Case{Qt::Key_Escape, false, true, 1},
             Case{Qt::Key_Escape, false, false, 1},
             Case{Qt::Key_Escape, false, false, 1},
             Case{Qt::Key_F, false, true, 1},
             Case{Qt::Key_F11, false, false, 1},
             Case{Qt::CTRL | Qt::Key_Equal, false, false, 2},
             Case{Qt::CTRL | Qt::Key_Equal, false, false, 3},
             Case{Qt::CTRL | Qt::Key_Minus, false, false, 2},
             Case{Qt::Key_F11, false, true, 2},
             Case{Qt::Key_F11, false, false, 2},
             Case{Qt::CTRL | Qt::Key_1, false, false, 1},
             Case{Qt::CTRL | Qt::Key_Minus, false, false, 1},
         }) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        QTest::keyClick(window, c.key.key(), c.key.keyboardModifiers());
        settle();
        EXPECT_EQ(table->isVisible(), c.table);
        EXPECT_EQ(form.isFullScreen(), c.full);
        EXPECT_EQ(form.zoom(), c.zoom);
        EXPECT_EQ(control<QLineEdit>("Text1")->isVisible(), !c.full);
        EXPECT_EQ(differences(form.picture().copy(screen), painted), "");
        auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
        ASSERT_NE(shown, nullptr);
        if (c.full) {
            EXPECT_EQ(form.size(), whole);
            EXPECT_EQ(Pixel{shown->pixel(2, 2)}, gray(0)) << "black round the picture";
            for (QPoint p : {QPoint(0, 0), QPoint(10, 20), QPoint(63, 47)})
                EXPECT_EQ(Pixel{shown->pixel(corner + p * factor + QPoint(factor / 2, factor / 2))},
                          at(p.x(), p.y()));
        } else {
            EXPECT_EQ(form.geometry(), normal) << "the window given back as it was";
            // Zoomed, the middle of the picture stays in the middle, scrolled to.
            QPoint scrolled;
            for (QScrollBar* bar : form.findChildren<QScrollBar*>())
                (bar->orientation() == Qt::Horizontal ? scrolled.rx() : scrolled.ry()) = bar->value();
            EXPECT_EQ(scrolled.y() > 0, c.zoom > 1);
            if (!c.table) {
                const QPoint spot = (QPoint(10, 20) - scrolled) * c.zoom + QPoint(0, topStripHeight);
                EXPECT_EQ(Pixel{shown->pixel(spot)}, at(10, 20));
            }
        }
    }
}

// On a recorded screen far shorter than the key table, the table takes the
// whole window and scrolls: by the wheel, the arrows and the Page keys every
// row comes into view, drawn where it says, while the keys that seek
// otherwise leave the player where it was; hidden, they seek again. Run at
// scale 1.5 too.
TEST_F(WindowTest, EveryRowOfTheKeyTableScrollsIntoViewOnATinyRecording)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    MessageCatcher messages;
    open(graysBySecond(11), "tiny.qzt");  // 64x48, 10 s, every record a mark
    picture()->setFocus();
    auto* window = form.windowHandle();
    QTest::keyClick(window, Qt::Key_5);
    const Pixel middle = gray(56);
    ASSERT_EQ(at(0, 0), middle);
    auto* table = dynamic_cast<KeyTable*>(control<QWidget>("KeyTable"));
    ASSERT_NE(table, nullptr);
    QTest::keyClick(window, Qt::Key_F1);
    settle();
    ASSERT_TRUE(table->isVisible());
    EXPECT_EQ(table->geometry(), form.rect()) << "the whole client area";
    EXPECT_GE(table->font().pointSizeF(), form.font().pointSizeF());
    const std::size_t rows = keyHelp().size();
    auto inView = [&](std::size_t row) { return table->rect().contains(table->rowRect(row)); };
    ASSERT_TRUE(inView(0));
    ASSERT_FALSE(inView(rows - 1)) << "the table fits: the recording is not short enough to show the fault";

    // A row in view is drawn there, itself and no other: its white text on
    // the table's dark box ends where its own action does, as far from the
    // row's left edge for every row and wherever it is scrolled to.
    std::optional<int> actionsStart;
    auto drawnAt = [&](std::size_t row) {
        auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
        if (!shown)
            return false;
        const double ratio = form.devicePixelRatioF();
        const QRect r = table->rowRect(row).translated(table->pos());
        int right = -1;
        for (int y = static_cast<int>(std::ceil(r.top() * ratio)); y < static_cast<int>(r.bottom() * ratio); ++y)
            for (int x = static_cast<int>(std::ceil(r.left() * ratio)); x < static_cast<int>(r.right() * ratio); ++x)
                if (qGray(shown->pixel(x, y)) >= 128)
                    right = std::max(right, x);
        if (right < 0)
            return false;
        const int start = static_cast<int>(std::lround((right + 1) / ratio)) - r.left() -
                          table->fontMetrics().horizontalAdvance(QString::fromUtf8(keyHelp()[row].action));
        if (!actionsStart)
            actionsStart = start;
        return std::abs(start - *actionsStart) <= 2;
    };
    auto press = [&](QKeyCombination key) {
        QTest::keyClick(window, key.key(), key.keyboardModifiers());
        settle();
    };
    // Handed on to the parent of each widget that leaves it, as the toolkit
    // hands on a turn of a real wheel.
    auto turnWheel = [&](int notches, QPoint at) {
        for (QWidget* w = form.childAt(at); w; w = w->parentWidget()) {
            QWheelEvent turn(w->mapFrom(&form, QPointF(at)), form.mapToGlobal(QPointF(at)), QPoint(),
                             QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &turn);
            if (turn.isAccepted())
                break;
        }
        settle();
    };
    struct Sweep {
        const char* how;
        std::function<void()> forward, back;
    };
    for (const Sweep& sweep : {
             Sweep{"Down / Up", [&] { press(Qt::Key_Down); }, [&] { press(Qt::Key_Up); }},
             Sweep{"Page Down / Page Up", [&] { press(Qt::Key_PageDown); }, [&] { press(Qt::Key_PageUp); }},
             Sweep{"End / Home", [&] { press(Qt::Key_End); }, [&] { press(Qt::Key_Home); }},
             Sweep{"the wheel", [&] { turnWheel(1, picture()->geometry().center()); },
                   [&] { turnWheel(-1, picture()->geometry().center()); }},
         }) {
        SCOPED_TRACE(sweep.how);
        std::set<std::size_t> seen;
        auto look = [&] {
            for (std::size_t row = 0; row < rows; ++row)
                if (inView(row)) {
                    seen.insert(row);
                    EXPECT_TRUE(drawnAt(row)) << "row " << row << " in view but not drawn there";
                }
        };
        look();
        for (std::size_t step = 0; step < 2 * rows && !inView(rows - 1); ++step) {
            sweep.forward();
            look();
        }
        EXPECT_TRUE(inView(rows - 1)) << "the last row never comes into view";
        for (std::size_t step = 0; step < 2 * rows && !inView(0); ++step) {
            sweep.back();
            look();
        }
        EXPECT_TRUE(inView(0)) << "the first row never comes back";
        if (std::string(sweep.how) != "End / Home") {
            EXPECT_EQ(seen.size(), rows) << "rows skipped";
        }
        EXPECT_EQ(at(0, 0), middle) << "the player moved";
        EXPECT_TRUE(table->isVisible());
    }
    // Zoomed in, the picture scrolls; the wheel on its scroll bar still
    // scrolls the table, and the picture stays.
    press(Qt::CTRL | Qt::Key_Equal);
    QScrollBar* down = nullptr;
    for (QScrollBar* bar : form.findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Vertical && bar->isVisible())
            down = bar;
    ASSERT_NE(down, nullptr);
    const int pictureScrolled = down->value();
    turnWheel(1, down->geometry().center());
    EXPECT_FALSE(inView(0)) << "the wheel on the scroll bar left the table";
    EXPECT_EQ(down->value(), pictureScrolled);
    press(Qt::Key_Home);
    press(Qt::CTRL | Qt::Key_1);
    ASSERT_EQ(form.zoom(), 1);

    // Sideways the table fits: the arrows move neither it nor the player.
    for (QKeyCombination key : {QKeyCombination(Qt::Key_Right), QKeyCombination(Qt::Key_Left),
                                Qt::SHIFT | Qt::Key_Right, Qt::SHIFT | Qt::Key_Left}) {
        press(key);
        EXPECT_EQ(at(0, 0), middle) << QKeySequence(key).toString().toStdString();
    }
    EXPECT_TRUE(inView(0));

    // Escape hides it, and the keys seek again.
    press(Qt::Key_Escape);
    EXPECT_FALSE(table->isVisible());
    struct Seek {
        Qt::Key key;
        int record;
    };
    for (const Seek& seek : {Seek{Qt::Key_End, 11}, Seek{Qt::Key_Home, 1}, Seek{Qt::Key_PageDown, 2},
                             Seek{Qt::Key_Right, 7}, Seek{Qt::Key_PageUp, 6}, Seek{Qt::Key_Left, 1}}) {
        SCOPED_TRACE(QKeySequence(seek.key).toString().toStdString());
        press(seek.key);
        EXPECT_EQ(at(0, 0), gray(50 + seek.record));
    }
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

// A recording larger than the screen is fitted in full screen.
TEST_F(WindowTest, FullScreenFitsARecordingLargerThanTheScreen)
{
    const QSize whole = form.screen()->geometry().size();
    RecordingBuilder b;
    b.header("large", whole.width() * 2, whole.height() * 2)
        .solid("", 0, 0, whole.width() * 2, whole.height() * 2, 120)
        .solid("1", 0, 0, 1, 1, 120);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    MessageCatcher messages;
    open(b, "large.qzt");
    QTest::keyClick(form.windowHandle(), Qt::Key_F11);
    settle();
    auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    for (QPoint p : {QPoint(2, 2), QPoint(whole.width() - 3, whole.height() - 3)})
        EXPECT_EQ(Pixel{shown->pixel(p)}, gray(120));
    EXPECT_TRUE(messages.texts.empty());
}

// In full screen the timeline lies along the bottom of the picture, where
// it lies now, and seeks there.
TEST_F(WindowTest, TheTimelineSeeksInFullScreen)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    MessageCatcher messages;
    open(graysBySecond(11), "timeline.qzt");  // 10 s
    picture()->setFocus();
    QTest::keyClick(form.windowHandle(), Qt::Key_F11);
    settle();
    ASSERT_TRUE(form.isFullScreen());
    const QRect over = picture()->geometry();
    EXPECT_GT(over.top(), 0) << "centred";
    auto* window = form.windowHandle();
    const int y = over.bottom() - 10;
    auto x = [&](double fraction) { return over.left() + static_cast<int>(fraction * (over.width() - 1)); };
    QTest::mouseMove(window, QPoint(x(0.5), y));
    settle();
    for (auto [fraction, record] : {std::pair{0.55, 6}, std::pair{1.0, 11}, std::pair{0.0, 1}}) {
        SCOPED_TRACE(fraction);
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(x(fraction), y));
        EXPECT_EQ(at(0, 0), gray(50 + record));
    }
    // A double-click on the timeline seeks and stays in full screen; above
    // it, it leaves.
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(x(0.55), y));
    EXPECT_EQ(at(0, 0), gray(56));
    EXPECT_TRUE(form.isFullScreen());
    QTest::mouseDClick(window, Qt::LeftButton, {}, over.center());
    settle();
    EXPECT_FALSE(form.isFullScreen());
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

// A recording opened in full screen is shown there, and leaving gives the
// window the size that recording gives it.
TEST_F(WindowTest, ARecordingOpenedInFullScreenStaysThereAndSizesTheWindowOnLeaving)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    MessageCatcher messages;
    open(spot("small", 30), "small.qzt");
    picture()->setFocus();
    QTest::keyClick(form.windowHandle(), Qt::Key_F11);
    settle();
    const QSize whole = form.size();
    RecordingBuilder larger;
    larger.header("larger", 600, 400).solid("", 0, 0, 600, 400, 77).solid("1", 0, 0, 1, 1, 77);
    const std::string path = dir.file("larger.qzt");
    larger.writeTo(path);
    dropFiles(form, {path});
    EXPECT_EQ(form.windowTitle(), "TELMORA - [larger] 600x400");
    EXPECT_TRUE(form.isFullScreen());
    EXPECT_EQ(form.size(), whole);
    auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(Pixel{shown->pixel(whole.width() / 2, whole.height() / 2)}, gray(77));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(form.isFullScreen());
    Form1 opened;
    opened.show();
    opened.findChild<QLineEdit*>("Text1")->setText(QString::fromStdString(path));
    opened.findChild<QPushButton*>("Command1")->click();
    settle();
    EXPECT_EQ(form.size(), opened.size()) << "as when opened outside full screen";
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

TEST_F(WindowTest, CtrlCCopiesTheRecordedScreenWithoutWhatIsDrawnOverIt)
{
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    MessageCatcher messages;
    open(checkerboard(64, 48).solid("1", 0, 0, 1, 1, 30), "board.qzt");
    picture()->setFocus();
    auto* window = form.windowHandle();
    QTest::keyClick(window, Qt::Key_F1);
    QTest::keyClick(window, Qt::Key_Period);  // shows the position line
    QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(64, 48));
    EXPECT_EQ(differences(copied, form.picture().copy(QRect(0, 0, 64, 48))), "");
    EXPECT_EQ(qGray(copied.pixel(0, 0)), 30);
    EXPECT_EQ(qGray(copied.pixel(1, 0)), 200);
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Shift+drag marks the rectangle that F3 and Shift+F3 look in for the next
// and the previous change; its outline lies over the picture, never in it,
// and Escape takes it away.
TEST_F(WindowTest, AShiftDragMarksTheRegionThatF3AndShiftF3FindChangesIn)
{
    form.show();
    MessageCatcher messages;
    open(twoRegions(), "regions.qzt");
    settle();
    QWidget* cover = picture();
    auto pointOf = [&](int x, int y) {
        return form.picture().shownAt(QRect(x, y, 1, 1)).center() - cover->pos();
    };
    auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(cover, Qt::LeftButton, Qt::ShiftModifier, pointOf(from.x(), from.y()));
        QTest::mouseMove(cover, pointOf(to.x(), to.y()));
        QTest::mouseRelease(cover, Qt::LeftButton, Qt::ShiftModifier, pointOf(to.x(), to.y()));
    };
    auto shown = [&](int x, int y) { return Pixel{shownScreen(QRect(x, y, 1, 1)).pixel(0, 0)}; };
    struct Case {
        QKeyCombination key;
        int record;
    };
    auto press = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
            control<QWidget>("Command1")->setFocus();
            QTest::keyClick(form.windowHandle(), c.key.key(), c.key.keyboardModifiers());
            EXPECT_TRUE(contains(positionShown(), "record " + std::to_string(c.record) + " of 10"))
                << positionShown();
        }
    };
    // No rectangle yet: F3 finds nothing to look in.
    press({{Qt::Key_Home, 1}, {Qt::Key_F3, 1}});
    drag({32, 0}, {63, 31});
    settle();
    // The outline just outside the rectangle, over what the picture holds;
    // the position line may shade both alike.
    EXPECT_EQ(at(31, 10), gray(10));
    EXPECT_EQ(at(30, 10), gray(10));
    EXPECT_EQ(shown(31, 10), Pixel{qRgb(255, 210, 0)});
    EXPECT_EQ(shown(30, 10), gray(20));
    EXPECT_EQ(shown(32, 10), shown(28, 10));
    press({{Qt::Key_F3, 5},
           {Qt::Key_F3, 9},
           {Qt::Key_F3, 9},
           {Qt::SHIFT | Qt::Key_F3, 5},
           {Qt::SHIFT | Qt::Key_F3, 1},
           {Qt::Key_End, 10},
           {Qt::SHIFT | Qt::Key_F3, 9}});
    // The left half, dragged the other way; a null point would be the
    // widget's centre to the test's mouse.
    drag({31, 31}, {0, 1});
    press({{Qt::Key_Home, 1}, {Qt::Key_F3, 3}, {Qt::Key_F3, 7}, {Qt::SHIFT | Qt::Key_F3, 3}});
    settle();
    EXPECT_EQ(shown(32, 10), Pixel{qRgb(255, 210, 0)});
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(shown(32, 10), shown(28, 10));
    press({{Qt::Key_F3, 3}});
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

namespace {

// A 320x240 screen: a record over all of it at 0, a spot every 0.25 s to
// 10 s, then nothing until a record over all of it at 20 s and a spot at
// 20.25 s. Marks at 0 and 20 s; idle from 10 to 20 s.
RecordingBuilder activeThenIdle()
{
    RecordingBuilder b;
    b.header("activity", 320, 240).solid("", 0, 0, 320, 240, 60);
    for (int k = 0; k < 40; ++k)
        b.solid("0.25", 10, 10, 1, 1, 90);
    b.solid("10", 0, 0, 320, 240, 70).solid("0.25", 10, 10, 1, 1, 90);
    return b;
}

// The timeline's bar in the picture: 8 px in from the sides and from the
// bottom, 10 px high.
QRect barIn(const QRect& picture)
{
    return QRect(picture.left() + 8, picture.bottom() + 1 - 8 - 10, picture.width() - 16, 10);
}

}  // namespace

TEST_F(WindowTest, TheTimelineShowsActivityIdleStretchesMarksAndTheHandle)
{
    form.show();
    MessageCatcher messages;
    open(activeThenIdle(), "activity.qzt");
    auto* window = form.windowHandle();
    const QRect bar = barIn(picture()->geometry());
    const std::int64_t length = 20250;
    // The handle's place for a time, and the column whose stretch holds it.
    auto xOf = [&](std::int64_t ms) { return bar.left() + static_cast<int>(ms * (bar.width() - 1) / length); };
    auto columnOf = [&](std::int64_t ms) { return bar.left() + static_cast<int>(ms * bar.width() / length); };
    // Once the scan is done the length has no "+".
    QTest::mouseClick(window, Qt::LeftButton, {}, picture()->geometry().topLeft() + QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::keyClick(window, Qt::Key_End);
            return contains(positionShown(), "0:20.2 \u00b7");
        },
        5000))
        << positionShown();
    QTest::mouseMove(window, QPoint(xOf(5000), bar.center().y()));
    settle();
    auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    auto pixel = [&](int x, int y) { return Pixel{qRgb(qRed(shown->pixel(x, y)), qGreen(shown->pixel(x, y)), qBlue(shown->pixel(x, y)))}; };
    const int top = bar.top(), bottom = bar.bottom();
    const int tick = bar.top() - 3 - 4 + 1;
    const Pixel track{qRgb(80, 80, 80)}, idle{qRgb(30, 30, 30)}, active{qRgb(110, 175, 235)},
        mark{qRgb(250, 205, 60)}, white{qRgb(255, 255, 255)};
    struct Case {
        const char* name;
        int x;
        Pixel top, bottom, tick;
    };
    for (const Case& c : {
             // The whole screen painted: the full height.
             Case{"the first record", columnOf(0), active, active, mark},
             // A spot: a pixel of the bar, no more.
             Case{"spots", columnOf(5000), track, active, Pixel{0}},
             Case{"between spots", columnOf(5100), track, track, Pixel{0}},
             Case{"idle", columnOf(15000), idle, idle, Pixel{0}},
             Case{"the record after the wait", columnOf(20000), active, active, mark},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixel(c.x, top), c.top);
        EXPECT_EQ(pixel(c.x, bottom), c.bottom);
        if (c.tick == mark)
            EXPECT_EQ(pixel(c.x, tick), mark);
        else
            EXPECT_NE(pixel(c.x, tick), mark);
    }
    EXPECT_EQ(pixel(xOf(length), bar.top() - 2), white) << "the handle at the position";
    // At scale 1 the timeline is at least 24 px high: the times above the bar.
    EXPECT_GE(bar.bottom() - tick, 10 + 4);
    auto* overlay = dynamic_cast<Overlay*>(picture());
    ASSERT_NE(overlay, nullptr);
    for (int x : {bar.left(), bar.left() + bar.width() / 3, bar.right()}) {
        QTest::mouseMove(window, QPoint(x, bar.center().y()));
        const double fraction = static_cast<double>(x - bar.left()) / (bar.width() - 1);
        EXPECT_EQ(overlay->pointerTime().toStdString(), clockTextTenths(std::llround(fraction * length)));
    }
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

TEST_F(WindowTest, TheTimelineShowsWhilePausedAndAWhileAfterASeekAndADragShowsItsTarget)
{
    form.show();
    MessageCatcher messages;
    open(graysBySecond(11), "timeline.qzt");  // 10 s
    auto* overlay = dynamic_cast<Overlay*>(picture());
    ASSERT_NE(overlay, nullptr);
    auto* window = form.windowHandle();
    const QRect over = picture()->geometry();
    const QRect bar = barIn(over);
    settle();
    EXPECT_FALSE(overlay->timelineIsShown()) << "with nothing to show it for";
    // A seek brings it up for a while.
    QTest::mouseClick(window, Qt::LeftButton, {}, over.topLeft() + QPoint(5, 5));
    QTest::keyClick(window, Qt::Key_Period);
    EXPECT_TRUE(overlay->timelineIsShown());
    EXPECT_EQ(overlay->pointerTime(), "") << "no pointer over it";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->timelineIsShown(); }, 5000));
    // Paused, it stays.
    QTest::keyClick(window, Qt::Key_Space);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(contains(positionShown(), "paused")) << positionShown();
    EXPECT_TRUE(overlay->timelineIsShown());
    QTest::qWait(3500);
    EXPECT_TRUE(overlay->timelineIsShown()) << "gone while paused";
    QTest::keyClick(window, Qt::Key_Home);
    // A drag shows the time it seeks to, and shows its record.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(bar.left(), bar.center().y()));
    // Just past 7 s, at 70 % of the bar.
    const int end = bar.left() + (bar.width() - 1) * 7 / 10 + 1;
    for (int x = bar.left(); x < end; x += 20)
        QTest::mouseMove(window, QPoint(x, bar.center().y()));
    QTest::mouseMove(window, QPoint(end, bar.center().y()));
    EXPECT_EQ(overlay->pointerTime(), "0:07.0");
    EXPECT_EQ(at(0, 0), gray(58));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(end, bar.center().y()));
    EXPECT_TRUE(contains(positionShown(), "0:07.0 /")) << positionShown();
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}

TEST_F(WindowTest, ThePreviewShowsTheScreenUnderThePointerAndMovesNothing)
{
    form.show();
    MessageCatcher messages;
    // Record k, from 1, covers the screen in gray 50 + k at k - 1 s.
    RecordingBuilder b;
    b.header("grays", 320, 240);
    for (int k = 1; k <= 11; ++k)
        b.solid("1", 0, 0, 320, 240, static_cast<std::uint8_t>(50 + k));
    open(b, "grays.qzt");
    auto* overlay = dynamic_cast<Overlay*>(picture());
    ASSERT_NE(overlay, nullptr);
    auto* window = form.windowHandle();
    const QRect over = picture()->geometry();
    const QRect bar = barIn(over);
    struct Case {
        double fraction;
        int record;
    };
    for (const Case& c : {Case{0.55, 6}, Case{0.95, 10}, Case{0.05, 1}}) {
        SCOPED_TRACE(c.fraction);
        const int x = bar.left() + static_cast<int>(std::lround(c.fraction * (bar.width() - 1)));
        QTest::mouseMove(window, QPoint(x, bar.center().y()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->previewRecord() == static_cast<std::uint64_t>(c.record); },
                                    5000))
            << overlay->previewRecord();
        const QImage& preview = overlay->previewShown();
        EXPECT_GE(preview.width() * 3, over.width());
        EXPECT_NEAR(preview.height(), preview.width() * 240.0 / 320, 1);
        EXPECT_EQ(Pixel{preview.pixel(preview.width() / 2, preview.height() / 2)}, gray(50 + c.record));
        // Drawn above the bar, and the position is where it was.
        settle();
        auto* shown = dynamic_cast<QImage*>(form.backingStore()->paintDevice());
        ASSERT_NE(shown, nullptr);
        const QRgb above = shown->pixel(std::clamp(x, over.left() + preview.width() / 2, over.right() - preview.width() / 2),
                                        bar.top() - 30);
        EXPECT_EQ(qGray(above), 50 + c.record);
        EXPECT_EQ(at(0, 0), gray(51));
    }
    // Gone when the pointer leaves the bar.
    QTest::mouseMove(window, QPoint(over.center().x(), over.top() + 5));
    EXPECT_TRUE(overlay->previewShown().isNull());
    QTest::mouseClick(window, Qt::LeftButton, {}, over.topLeft() + QPoint(5, 5));
    QTest::keyClick(window, Qt::Key_Period);
    EXPECT_EQ(at(0, 0), gray(52)) << "the position moved";
    EXPECT_EQ(messages.texts, std::vector<std::string>{});
}
