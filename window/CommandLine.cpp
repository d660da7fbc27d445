/*
 * Turns the arguments into one decision: run with or without a file, print help or the version, or
 * fail with a message. A single pass gathers file names and the first error, and the action is
 * settled after it, except that help and version return at once. The usage text is separate from
 * the parsing, so a new option has to be added to both.
 */
#include "window/CommandLine.h"

namespace telmora {

CommandLine readCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& arg : args) {
        // Only the first -- is swallowed: after it, a second -- or even --help falls to the last
        // branch as a file.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            return {CommandLine::Action::Help, {}, {}};
        } else if (options && arg == "--version") {
            // A lone - has size 1, so it counts as a file, as does an empty argument.
            return {CommandLine::Action::Version, {}, {}};
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // The first unknown option is the one reported; the loop goes on because a later
            // --help still wins.
            if (line.error.empty())
                line.error = "telmora: unknown option " + arg +
                             " (a file of that name goes after --; see telmora --help)";
        } else {
            files.push_back(arg);
        }
    }
    // Checked after the loop so that the message has the full count: a b c gives "3 given".
    if (line.error.empty() && files.size() > 1)
        line.error = "telmora: one FILE at most, " + std::to_string(files.size()) +
                     " given (see telmora --help)";
    // Returns before the file is set, so a failure carries none.
    if (!line.error.empty()) {
        line.action = CommandLine::Action::Fail;
        return line;
    }
    if (!files.empty())
        line.file = files.front();
    return line;
}

std::string usage()
{
    return "Usage: telmora [OPTION]... [--] [FILE]\n"
           "Plays back a screen recording in a window. With FILE, the path field starts\n"
           "with it and the window opens it once shown, as a click on Open does.\n"
           "\n"
           "  -h, --help     print this help and exit\n"
           "      --version  print the version and exit\n"
           "  --             end of the options: a FILE that starts with - goes after it\n"
           "\n"
           "The toolkit's own options work as well, for instance -platform NAME,\n"
           "-style NAME and -display DISPLAY.\n"
           "\n"
           "Keys and mouse:\n"
           "  Ctrl+O         choose a recording in a file dialog and open it\n"
           "  drop a file    a recording dropped on the window is opened\n"
           "  Ctrl+F         fit the whole recorded screen into the window\n"
           "  Ctrl+1         one recorded pixel per pixel again\n"
           "  wheel          scroll a recorded screen larger than the window; Shift+wheel\n"
           "                 sideways\n";
}

}  // namespace telmora
