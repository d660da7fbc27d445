#pragma once

#include <optional>
#include <string>
#include <vector>

namespace telmora {

// What the player's own arguments ask for: `telmora [OPTION]... [--] [FILE]`.
struct CommandLine {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    // The recording to open once the window is shown, as given.
    std::optional<std::string> file;
    // For Fail: one line for standard error, without its newline.
    std::string error;
};

// Reads the arguments after the program's name. Help and the version win
// over any mistake before them, so they can be answered before the toolkit
// has taken its own options out.
CommandLine readCommandLine(const std::vector<std::string>& args);

// The text --help prints.
std::string usage();

}  // namespace telmora
