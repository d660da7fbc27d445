#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telmora {

// What the player's arguments ask for: `telmora [--at T] [OPTION]... [--] [FILE]`.
struct PlayerArguments {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    // The recording to open once the window is shown, as given.
    std::optional<std::string> file;
    // The time of the record to show once it is open, in ms.
    std::optional<std::int64_t> atMs;
    // The longest wait of timed playback while idle skipping is on, in ms.
    std::optional<std::int64_t> idleLimitMs;
    // The toolkit's -platform and -display, which name where the window goes.
    std::optional<std::string> platform, display;
    // For Fail: why, in one line, without the program's name.
    std::string error;
};

// Reads the arguments after the program's name, the toolkit's own options
// among them, so that a mistake is told before the toolkit starts, with a
// display or without.
PlayerArguments readPlayerArguments(const std::vector<std::string>& args);
PlayerArguments readPlayerArguments(int argc, char** argv);

// The text --help prints.
std::string usage();

}  // namespace telmora
