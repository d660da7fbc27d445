#include "CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef TELMORA_VERSION
#error "TELMORA_VERSION comes from the project's version in CMake"
#endif

namespace telmora::cli {

Arguments parse(int argc, char** argv, const std::vector<Option>& options)
{
    Arguments args;
    auto find = [&](const std::string& arg) -> const Option* {
        for (const Option& option : options)
            if (arg == option.name || (option.shortName && arg == option.shortName))
                return &option;
        return nullptr;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            args.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            args.help = true;
            return args;
        } else if (arg == "--version") {
            args.version = true;
        } else if (const Option* option = find(arg)) {
            if (args.has(option->name)) {
                if (args.error.empty())
                    args.error = std::string(option->name) + " is given more than once.";
            } else if (!option->takesValue) {
                args.values[option->name] = "";
            } else if (i + 1 >= argc) {
                if (args.error.empty())
                    args.error = std::string(option->name) + " needs a value.";
            } else {
                args.values[option->name] = argv[++i];
            }
        } else if (args.error.empty()) {
            args.error = "unknown option " + arg + "; see --help.";
        }
    }
    if (args.error.empty() && !args.version) {
        if (args.files.empty())
            args.error = "no FILE given; see --help.";
        else if (args.files.size() > 1)
            args.error = "one FILE at a time, not " + std::to_string(args.files.size()) + ".";
    }
    return args;
}

bool wholeNumber(const std::string& option, const std::string& text, std::uint64_t min,
                 std::uint64_t max, std::uint64_t& value, std::string& error)
{
    std::uint64_t n = 0;
    bool fine = !text.empty() && text.size() <= 20;
    for (char c : text) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
            fine = false;
            break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!fine || n < min || n > max) {
        error = option + " " + text + ": must be a whole number from " + std::to_string(min) +
                " to " + std::to_string(max);
        return false;
    }
    value = n;
    return true;
}

int print(const char* program, const std::string& text)
{
    errno = 0;
    bool fine = std::fputs(text.c_str(), stdout) >= 0;
    int error = errno;
    if (std::fflush(stdout) != 0 && fine) {
        fine = false;
        error = errno;
    }
    if (fine)
        return Done;
    return fail(program,
                std::string("cannot write standard output: ") +
                    (error != 0 ? std::strerror(error) : "the write failed") + ".",
                NothingDone);
}

int fail(const char* program, const std::string& message, int status)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return status;
}

int printVersion(const char* program)
{
    return print(program, std::string(program) + " " + TELMORA_VERSION + "\n");
}

}  // namespace telmora::cli
