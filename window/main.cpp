#include <QApplication>
#include <QEvent>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "window/Arguments.h"
#include "window/FontWarmup.h"
#include "window/Form1.h"

namespace {

const char program[] = "telmora";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Where the window is to go: what the user chose, and what the environment
// names. The toolkit ends the program with a page of its own when none of
// it leads to a display; this says it in one line.
struct Destination {
    std::string platform;  // -platform, or else QT_QPA_PLATFORM
    std::string display;   // -display, or else DISPLAY
    std::string wayland;   // WAYLAND_DISPLAY

    explicit Destination(const telmora::PlayerArguments& line)
        : platform(line.platform.value_or(environment("QT_QPA_PLATFORM"))),
          display(line.display.value_or(environment("DISPLAY"))),
          wayland(environment("WAYLAND_DISPLAY"))
    {
    }

    bool named() const
    {
#if defined(__unix__) && !defined(__APPLE__)
        return !platform.empty() || !display.empty() || !wayland.empty();
#else
        // The system's own windows need no name.
        return true;
#endif
    }

    std::string unreachable() const
    {
        auto shown = [](const std::string& value) {
            return value.empty() ? std::string("not set") : "\"" + value + "\"";
        };
        if (!platform.empty())
            return "the window cannot start on the platform \"" + platform + "\".";
        return "no display to show the window on: neither DISPLAY (" + shown(display) +
               ") nor WAYLAND_DISPLAY (" + shown(wayland) + ") names one that can be reached.";
    }
};

// The toolkit's messages while it starts are held back, so that a failure
// to reach a display is the one line of `unreachable` instead of the
// toolkit's page; once it has started they go out as they would have. A
// message handler is a plain function, so what it needs is kept here.
class ToolkitStart {
public:
    explicit ToolkitStart(std::string failure)
    {
        why() = std::move(failure);
        previous = qInstallMessageHandler(hold);
    }
    ~ToolkitStart()
    {
        qInstallMessageHandler(previous);
        for (const std::string& message : held())
            std::fputs(message.c_str(), stderr);
        held().clear();
    }
    ToolkitStart(const ToolkitStart&) = delete;
    ToolkitStart& operator=(const ToolkitStart&) = delete;

private:
    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtFatalMsg) {
            telmora::cli::fail(program, why(), telmora::cli::Stopped);
            std::_Exit(telmora::cli::Stopped);
        }
        held().push_back(qFormatLogMessage(type, context, text).toStdString() + "\n");
    }
    static std::string& why()
    {
        static std::string text;
        return text;
    }
    static std::vector<std::string>& held()
    {
        static std::vector<std::string> messages;
        return messages;
    }

    QtMessageHandler previous = nullptr;
};

// Decoding the icon's pictures loads the toolkit's image plugins, which
// takes milliseconds: the window's first picture does not wait for them.
// The window manager takes the icon up when it comes, as it does any change.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget& window, std::function<void()> then) : then(std::move(then))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Once the paint and its flush are done.
            QMetaObject::invokeMethod(this, then, Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> then;
};

}  // namespace

int main(int argc, char** argv)
{
    namespace cli = telmora::cli;
    using Action = telmora::PlayerArguments::Action;
    // Read whole before the toolkit starts, so that a mistake is one line
    // whether or not there is a display.
    const telmora::PlayerArguments line = telmora::readPlayerArguments(argc, argv);
    if (line.action == Action::Help)
        return cli::print(program, telmora::usage());
    if (line.action == Action::Version)
        return cli::printVersion(program);
    if (line.action == Action::Fail)
        return cli::fail(program, line.error, cli::NothingDone);
    const Destination destination(line);
    if (!destination.named())
        return cli::fail(program, destination.unreachable(), cli::Stopped);

    // What follows "--" is a file name, never the toolkit's option.
    int toolkitArgc = argc;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            toolkitArgc = i;
            break;
        }
    std::optional<ToolkitStart> starting(std::in_place, destination.unreachable());
    telmora::FontWarmup fonts;
    QApplication app(toolkitArgc, argv);
    starting.reset();
    fonts.wait();
    // The menu entry this program is started from: its name gives the
    // Wayland app id, and the window's icon is the entry's.
    QGuiApplication::setDesktopFileName(TELMORA_APP_ID);

    telmora::Form1 form;
    // The toolkit's -qwindowicon, when given, has set one already.
    AfterFirstPaint icon(form, [] {
        if (!QApplication::windowIcon().isNull())
            return;
        QIcon icon;
        for (int size : {16, 32, 48, 64, 128})
            icon.addFile(QString(":/icons/%1.png").arg(size), QSize(size, size));
        QApplication::setWindowIcon(icon);
    });
    if (line.idleLimitMs)
        form.setIdleLimit(*line.idleLimitMs);
    if (line.file) {
        form.openWhenShown(*line.file, line.atMs);
        form.openBeforeShown();
    }
    form.show();
    return app.exec();
}
