#include <QApplication>
#include <QIcon>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "window/CommandLine.h"
#include "window/Form1.h"

namespace {

// Answers --help and --version, which need no window; false when the
// command line asks for neither.
bool answered(const telmora::CommandLine& line)
{
    using Action = telmora::CommandLine::Action;
    if (line.action == Action::Help)
        std::fputs(telmora::usage().c_str(), stdout);
    else if (line.action == Action::Version)
        std::printf("telmora %s\n", TELMORA_VERSION);
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // What follows "--" is a file name, never the toolkit's option.
    int toolkitArgc = argc;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            toolkitArgc = i;
            break;
        }
    const std::vector<std::string> afterOptions(argv + toolkitArgc, argv + argc);
    if (answered(telmora::readCommandLine({argv + 1, argv + argc}))) {
        if (std::fflush(stdout) == 0 && !std::ferror(stdout))
            return 0;
        std::fprintf(stderr, "telmora: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 2;
    }

    QApplication app(toolkitArgc, argv);
    // The menu entry this program is started from: its name gives the
    // Wayland app id, and the window's icon is the entry's.
    QGuiApplication::setDesktopFileName(TELMORA_APP_ID);
    // The toolkit's -qwindowicon, when given, has set one already.
    if (QApplication::windowIcon().isNull()) {
        QIcon icon;
        for (int size : {16, 32, 48, 64, 128})
            icon.addFile(QString(":/icons/%1.png").arg(size), QSize(size, size));
        QApplication::setWindowIcon(icon);
    }

    // What the toolkit left, its own options taken out.
    std::vector<std::string> args(argv + 1, argv + toolkitArgc);
    args.insert(args.end(), afterOptions.begin(), afterOptions.end());
    telmora::CommandLine line = telmora::readCommandLine(args);
    if (line.action == telmora::CommandLine::Action::Fail) {
        std::fprintf(stderr, "%s\n", line.error.c_str());
        return 2;
    }

    telmora::Form1 form;
    if (line.file)
        form.openWhenShown(*line.file);
    form.show();
    return app.exec();
}
