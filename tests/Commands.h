#pragma once

// Running the companion commands as a user would, for the tests that check
// what they say and how they end. POSIX only.

#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/Y4m.h"

namespace telmora {

struct Ran {
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string out, err;
};

inline std::string readText(const std::string& path)
{
    auto bytes = fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// `text` quoted for the shell.
inline std::string q(const std::string& text) { return "'" + text + "'"; }

// Runs `argv` on a terminal of its own; `out` is all the terminal showed.
inline Ran onTerminal(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    Ran ran;
    int terminal = -1;
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return ran;
    if (child == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    char buffer[256];
    pollfd wait{terminal, POLLIN, 0};
    while (::poll(&wait, 1, 10000) > 0) {
        ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;
        ran.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    if (WIFEXITED(status))
        ran.status = WEXITSTATUS(status);
    return ran;
}

}  // namespace telmora
