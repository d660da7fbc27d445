// Takes the input as a recording and plays it through the real window on
// Qt's offscreen platform, as a user would: Open, then continuous Play, every
// message box answered at once, then Open again. The window and the image it
// paints into stay within the screen, the title bar shows the caption the
// player set, every message is plain text, and playback leaves nothing open.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "testing/RecordingBuilder.h"
#include "testing/Scratch.h"
#include "window/Form1.h"

using namespace telmora;

namespace {

[[noreturn]] void fail(const char* what, QSize size = QSize())
{
    if (size.isValid())
        std::fprintf(stderr, "invariant broken: %s (%d x %d)\n", what, size.width(), size.height());
    else
        std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

QtMessageHandler standardHandler = nullptr;

// Every window says this on the offscreen platform; it would flood the log.
void quietSizeHints(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!message.contains(QStringLiteral("propagateSizeHints")))
        standardHandler(type, context, message);
}

void startApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_window";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        // The offscreen platform, with a screen of its own configuration
        // when one is given.
        if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QStringLiteral("offscreen")))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        standardHandler = qInstallMessageHandler(quietSizeHints);
        return new QApplication(argc, argv);
    }();
    (void)application;
}

bool fits(QSize inner, QSize outer)
{
    return inner.width() <= outer.width() && inner.height() <= outer.height();
}

// Stops at a window larger than the screen before anything is painted or
// allocated at that size.
class ScreenBound : public QObject {
public:
    explicit ScreenBound(QSize screen) : screen(screen) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            QSize size = static_cast<QResizeEvent*>(event)->size();
            if (!fits(size, screen))
                fail("the window is larger than the screen", size);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QSize screen;
};

void checkWindow(Form1& form, QSize screen)
{
    if (!fits(form.frameGeometry().size(), screen))
        fail("the window is larger than the screen", form.frameGeometry().size());
    // The picture reaches no further than a header can claim, or the client area.
    if (!fits(form.picture().extent(), QSize(32767, 32767).expandedTo(form.size())))
        fail("the picture is larger than any recorded screen", form.picture().extent());
    if (form.windowHandle()->title() != QString::fromStdString(form.caption()))
        fail("the title bar does not show the caption");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    startApplication();
    RecordingBuilder input;
    input.bytes().assign(data, data + size);
    input.writeTo(scratchPath());
    {
        Form1 form;
        form.show();
        const QSize screen = form.windowHandle()->screen()->geometry().size();
        ScreenBound bound(screen);
        form.installEventFilter(&bound);

        std::vector<std::string> said;
        QTimer answer;
        answer.setInterval(0);
        QObject::connect(&answer, &QTimer::timeout, [&said] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (box->textFormat() != Qt::PlainText)
                fail("a message box takes its text for markup");
            said.push_back(box->text().toStdString());
            box->accept();
        });
        answer.start();

        auto* path = form.findChild<QLineEdit*>("Text1");
        auto* open = form.findChild<QPushButton*>("Command1");
        auto* step = form.findChild<QPushButton*>("Command2");
        auto* play = form.findChild<QPushButton*>("Command3");
        auto* timing = form.findChild<QCheckBox*>("Check1");
        auto* timer = form.findChild<QTimer*>("Timer1");
        path->setText(QString::fromStdString(scratchPath()));
        timing->setChecked(false);

        open->click();
        checkWindow(form, screen);
        play->click();
        checkWindow(form, screen);
        if (step->isEnabled() || timer->isActive())
            fail("continuous playback ended with something left to do");

        said.clear();
        open->click();
        checkWindow(form, screen);
        for (const std::string& text : said)
            if (text.rfind("A recording is already open", 0) == 0)
                fail("playback left the recording open");
    }
    ::unlink(scratchPath().c_str());
    return 0;
}
