/*
 * Turns the command line into a PlayerArguments that says what to do and with which values. Both
 * readPlayerArguments() overloads build the option table with playerOptions(), let cli::parse()
 * read the arguments against it with at most one file allowed, and pass the result to
 * whatIsAsked(), which picks one action and copies the values over. usage() prints its option list
 * from the same table, so an option added there reaches the parser and the help text together.
 * Nothing is kept between calls.
 */
#include "window/Arguments.h"

#include "cli/CommandLine.h"

namespace telmora {

namespace {

using cli::Kind;

// The toolkit takes these out of the arguments itself, with a single or a
// double dash; they are rows here so that every other argument is known
// before the toolkit starts. Those with a value and whether NAME=VALUE
// works, as the toolkit reads them.
struct ToolkitOption {
    // Stored without dashes; playerOptions() puts the single and the double dash in front.
    const char* name;
    bool value;
    bool joined;
};
constexpr ToolkitOption toolkitOptions[] = {
    {"platform", true, false},     {"platformpluginpath", true, false},
    {"platformtheme", true, false}, {"plugin", true, false},
    {"qwindowgeometry", true, false}, {"qwindowicon", true, false},
    {"qwindowtitle", true, false},  {"geometry", true, false},
    {"title", true, false},         {"icon", true, false},
    {"session", true, false},       {"display", true, false},
    {"name", true, false},          {"visual", true, false},
    {"style", true, true},          {"stylesheet", true, true},
    {"qmljsdebugger", true, true},  {"reverse", false, false},
    {"testability", false, false},  {"widgetcount", false, false},
    {"qdevel", false, false},       {"qdebug", false, false},
    {"dograb", false, false},       {"nograb", false, false},
};

// Builds the table afresh on each call: the player's own two options first, with their help text,
// then one row for each toolkit option, without any.
std::vector<cli::Option> playerOptions()
{
    std::vector<cli::Option> options = {
        {.names = {"--at"},
         .kind = Kind::Time,
         .value = "T",
         .help = "once FILE is open, show the record due at T: seconds (7.5) or\n"
                 "[H:]M:SS[.fff] (1:02:03.5); past the end, the last one",
         .max = cli::longestMs},
        {.names = {"--idle-limit"},
         .kind = Kind::Seconds,
         .value = "S",
         .help = "while idle skipping is on (the i key), timed playback waits at\n"
                 "most S seconds where a record asks for more (2 unless given)",
         .max = cli::longestMs},
    };
    for (const ToolkitOption& toolkit : toolkitOptions) {
        // One row gives one option with two spellings. For instance, style becomes -style and
        // --style, of kind Text because it takes a value, and joined, so that -style=NAME is
        // accepted as well; nograb becomes a plain Flag.
        const std::string name = toolkit.name;
        options.push_back({.names = {"-" + name, "--" + name},
                           .kind = toolkit.value ? Kind::Text : Kind::Flag,
                           .joined = toolkit.joined});
    }
    return options;
}

// The order of the tests is the order of precedence: help wins over version, version over a parse
// error, and a parse error over the check that --at has a file. A line for which the parser
// reports both help and a mistake therefore still asks for help.
PlayerArguments whatIsAsked(const cli::Arguments& parsed)
{
    PlayerArguments line;
    using Action = PlayerArguments::Action;
    if (parsed.help) {
        line.action = Action::Help;
    } else if (parsed.version) {
        line.action = Action::Version;
    } else if (!parsed.error.empty()) {
        line.action = Action::Fail;
        line.error = parsed.error;
    } else if (parsed.has("--at") && parsed.files.empty()) {
        // The parser sees nothing wrong with --at alone, as the rule ties an option to a file; it
        // has to be checked here, after parsing.
        line.action = Action::Fail;
        line.error = "--at " + parsed.text("--at") + " needs a FILE to show it in.";
    }
    // For Help, Version and Fail the file, times and toolkit values stay unset, so a caller has to
    // look at the action before anything else.
    if (line.action != Action::Run)
        return line;
    // The parser was told to take at most one file, so the first is the only one. Without a file
    // the field stays empty.
    if (!parsed.files.empty())
        line.file = parsed.files.front();
    line.atMs = parsed.ms("--at");
    line.idleLimitMs = parsed.ms("--idle-limit");
    // Asking has() first keeps the field unset when the option is absent, so that a caller can
    // tell this from a value that was given.
    if (parsed.has("-platform"))
        line.platform = parsed.text("-platform");
    if (parsed.has("-display"))
        line.display = parsed.text("-display");
    return line;
}

}  // namespace

PlayerArguments readPlayerArguments(const std::vector<std::string>& args)
{
    return whatIsAsked(cli::parse(args, playerOptions(), cli::Files::AtMostOne));
}

PlayerArguments readPlayerArguments(int argc, char** argv)
{
    return whatIsAsked(cli::parse(argc, argv, playerOptions(), cli::Files::AtMostOne));
}

std::string usage()
{
    // Only the option list comes from the table. The keys and the idle limit's 2 s are plain text
    // here, and the 2 s stands in the help of --idle-limit too, so a change to either has to be
    // carried over by hand.
    return "Usage: telmora [OPTION]... [--] [FILE]\n"
           "Plays back a screen recording in a window. With FILE, the path field starts\n"
           "with it and the window opens it once shown, as a click on Open does.\n"
           "\n" +
           cli::optionsHelp(playerOptions()) +
           "\n"
           "The toolkit's own options work as well, for instance -platform NAME,\n"
           "-style NAME and -display DISPLAY.\n"
           "\n"
           "Keys and mouse:\n"
           "  P, Space       pause timed playback; again: go on (Space while the picture\n"
           "                 has the focus)\n"
           "  Right, Left    5 s forward, back\n"
           "  Shift+Right, Shift+Left\n"
           "                 60 s forward, back\n"
           "  . and ,        one record forward, back\n"
           "  Home, End      the first record, the last playable record\n"
           "  0 ... 9        0 % ... 90 % of the recording's length\n"
           "  ] and [        double, halve the speed of timed playback (1/8x to 64x)\n"
           "  Backspace      the speed back to 1x\n"
           "  I              idle skipping on or off: no wait of timed playback longer\n"
           "                 than the idle limit (--idle-limit, 2 s)\n"
           "  Shift+drag     mark a rectangle on the picture for F3 and Shift+F3\n"
           "  F3, Shift+F3   the next, the previous record that changes a pixel inside\n"
           "                 the rectangle\n"
           "  Escape         clear the rectangle\n"
           "  Ctrl+O         choose a recording in a file dialog and open it\n"
           "  drop a file    a recording dropped on the window is opened\n"
           "  Ctrl+F         fit the whole recorded screen into the window\n"
           "  Ctrl+1         one recorded pixel per pixel again\n"
           "  wheel          scroll a recorded screen larger than the window; Shift+wheel\n"
           "                 sideways\n";
}

}  // namespace telmora
