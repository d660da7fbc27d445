#pragma once

// Running the companion commands as a user would, for the tests that check
// what they say and how they end. POSIX only.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/TempDir.h"

namespace telmora {

struct Ran {
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string out, err;
};

// `text` quoted for the shell.
inline std::string q(const std::string& text) { return "'" + text + "'"; }

// Runs `script` with bash (pipefail set) in `folder`, or where the tests
// run, its standard output and error caught in files of `dir`.
inline Ran shell(const TempDir& dir, const std::string& script, const std::string& folder = "")
{
    std::string out = dir.file("stdout"), err = dir.file("stderr"), file = dir.file("script.sh");
    {
        std::ofstream s(pathFromUtf8(file));
        if (!folder.empty())
            s << "cd " << q(folder) << " || exit 99\n";
        s << "set -o pipefail\n(" << script << ") >" << q(out) << " 2>" << q(err) << "\n";
    }
    int raw = std::system(("bash " + q(file)).c_str());
    Ran r;
    // bash reports a child killed by signal n as 128 + n.
    if (WIFEXITED(raw) && WEXITSTATUS(raw) < 128)
        r.status = WEXITSTATUS(raw);
    r.out = readText(out);
    r.err = readText(err);
    return r;
}

// Runs `argv` (argv[0] a path) and returns its peak resident memory in
// kilobytes; `exited` tells whether it ended with status 0.
inline long peakKilobytes(const std::vector<std::string>& argv, bool& exited)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    exited = false;
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return usage.ru_maxrss;
}

// Runs `argv` on a terminal of its own; `out` is all the terminal showed.
// `meanwhile` is given the program's process while it runs, before the
// terminal is read.
inline Ran onTerminal(const std::vector<std::string>& argv,
                      const std::function<void(pid_t)>& meanwhile = {})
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
    if (meanwhile)
        meanwhile(child);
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
