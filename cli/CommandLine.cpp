#include "cli/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "recording/WindowsApi.h"
#include <shellapi.h>
#endif

#ifndef TELMORA_VERSION
#error "TELMORA_VERSION comes from the project's version in CMake"
#endif

namespace telmora::cli {

namespace {

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    std::vector<std::string> all(argv, argv + argc);
#ifdef _WIN32
    // argv holds the names in the local code page, which cannot hold them all.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return all;
    all.clear();
    for (int i = 0; i < count; ++i) {
        int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 1 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1)
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
        all.push_back(text);
    }
    ::LocalFree(wide);
#endif
    return all;
}

}  // namespace

Arguments parse(int argc, char** argv, const std::vector<Option>& options)
{
    Arguments args;
    const std::vector<std::string> all = utf8Arguments(argc, argv);
    argc = static_cast<int>(all.size());
    auto find = [&](const std::string& arg) -> const Option* {
        for (const Option& option : options)
            if (arg == option.name || (option.shortName && arg == option.shortName))
                return &option;
        return nullptr;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string& arg = all[static_cast<std::size_t>(i)];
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
                args.values[option->name] = all[static_cast<std::size_t>(++i)];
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
                 std::uint64_t max, std::uint64_t& value, std::string& error,
                 const char* maxText)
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
                " to " + (maxText ? std::string(maxText) : std::to_string(max));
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

int answerCommon(const char* program, const Arguments& args, const std::string& usage)
{
    if (args.help)
        return print(program, usage);
    if (!args.error.empty())
        return fail(program, args.error, NothingDone);
    if (args.version)
        return printVersion(program);
    return -1;
}

}  // namespace telmora::cli
