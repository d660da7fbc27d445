/*
 * Turns a program's command line into checked values, and gives command-line programs one way to
 * print, fail and describe their options. The flow starts in run: parse walks the arguments,
 * takeOption matches each option against the table of Option rows, and take checks its value by
 * the row's kind. Mistakes are not thrown but kept as text in Arguments::error, so a caller has to
 * look there before it reads any value. Help, results and failures go out through print and fail,
 * whose return values serve as the exit status.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "recording/Decimal.h"
#include "recording/Format.h"

#ifdef _WIN32
#include "recording/WindowsApi.h"
#include <shellapi.h>
#endif

#ifndef TELMORA_VERSION
#error "TELMORA_VERSION comes from the project's version in CMake"
#endif

namespace telmora::cli {

namespace {

// The arguments as UTF-8, the program's name still first. Outside Windows the bytes of argv pass
// through as they are.
std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    std::vector<std::string> all(argv, argv + argc);
#ifdef _WIN32
    // argv holds the names in the local code page, which cannot hold them all.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // Falls back to the argv copy, which is why `all` is cleared only after this check.
    if (!wide)
        return all;
    all.clear();
    for (int i = 0; i < count; ++i) {
        int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // With a length of -1 the count includes the terminating null, so the string is one
        // shorter than n. An empty argument gives n = 1 and a failed conversion n = 0; both add an
        // empty string, so later arguments keep their places.
        std::string text(n > 1 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1)
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
        all.push_back(text);
    }
    ::LocalFree(wide);
#endif
    return all;
}

// Compares plain ASCII instead of calling std::isdigit, which is undefined for the negative values
// that UTF-8 bytes take where char is signed.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text)
{
    // all_of is true for an empty range, so emptiness has to be refused separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A number as a user writes it: whole when it is whole.
std::string numberText(double value)
{
    char text[40];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::optional<std::int64_t> secondsToMs(double seconds)
{
    // Far beyond every option's range; llround is undefined past int64.
    if (!(seconds <= 1e15))
        return std::nullopt;
    // Rounds instead of truncating, since a decimal fraction times 1000 can land just below the
    // whole millisecond meant.
    return std::llround(seconds * 1000);
}

// The words that follow "must be" in the message about a refused value. They are built from the
// same limits that take compares with, so the two have to change together.
std::string ruleOf(const Option& option)
{
    // Seconds and Time rows keep their limits in milliseconds but users type seconds: a limit of
    // 500 is shown as 0.5.
    auto ms = [](std::uint64_t value) { return numberText(static_cast<double>(value) / 1000); };
    const std::string max =
        !option.maxText.empty() ? option.maxText : std::to_string(option.max);
    switch (option.kind) {
    case Kind::Whole:
        return "a whole number from " + std::to_string(option.min) + " to " + max;
    case Kind::Decimal:
        return "a number from " + numberText(option.low) + " to " + numberText(option.high);
    case Kind::Seconds:
        return "a number of seconds from " + ms(option.min) + " to " + ms(option.max);
    case Kind::Time:
        return "a time from " + ms(option.min) + " to " + ms(option.max) +
               " s, as seconds (7.5) or [H:]M:SS[.fff] (1:02:03.5)";
    case Kind::Text:
    case Kind::Flag:
        break;
    }
    return option.rule;
}

// The value checked against its row; false when the row refuses it.
bool take(const Option& option, const std::string& text, Value& value)
{
    value.text = text;
    switch (option.kind) {
    case Kind::Flag:
        return true;
    case Kind::Text:
        return !option.accepts || option.accepts(text);
    case Kind::Whole: {
        // A failed parse leaves 0 in the value, but the result below still tells it from a typed
        // 0.
        std::optional<std::uint64_t> n = wholeNumber(text);
        value.number = n.value_or(0);
        return n && *n >= option.min && *n <= option.max;
    }
    case Kind::Decimal: {
        std::optional<double> x = decimalNumber(text);
        value.decimal = x.value_or(0);
        return x && *x >= option.low && *x <= option.high;
    }
    case Kind::Seconds:
    case Kind::Time: {
        std::optional<std::int64_t> ms;
        if (option.kind == Kind::Time) {
            ms = timeMs(text);
        } else if (std::optional<double> seconds = decimalNumber(text)) {
            // Text that is no decimal number skips this branch and leaves ms empty, as does a
            // number too large to convert.
            ms = secondsToMs(*seconds);
        }
        if (!ms)
            return false;
        // The cast loses nothing: the number syntax accepted here has no sign, so ms is not
        // negative. Arguments::ms casts it back.
        value.number = static_cast<std::uint64_t>(*ms);
        return value.number >= option.min && value.number <= option.max;
    }
    }
    return false;
}

// The row that `arg` names, and where its joined value starts (0 for none).
const Option* find(const std::vector<Option>& options, const std::string& arg, std::size_t& joinedAt)
{
    joinedAt = 0;
    for (const Option& option : options)
        for (const std::string& name : option.names) {
            if (arg == name)
                return &option;
            // The '=' must come right after the name, so --size does not match --sizes=3. For
            // --size=3 the value starts at 7; for --size= it starts at the end and is empty, which
            // still counts as a value given.
            if (option.joined && arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                arg[name.size()] == '=') {
                joinedAt = name.size() + 1;
                return &option;
            }
        }
    return nullptr;
}

// Writes the lowest `digits` hex digits of c, highest first: 0x202E with 4 digits shifts by 12, 8,
// 4 and 0 and gives 202e. Higher digits would be dropped, so the caller picks a width that fits.
void appendHex(std::string& out, const char* prefix, char32_t c, int digits)
{
    constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex[(c >> shift) & 0xF];
}

}  // namespace

// Values are stored under the first name in an option's row, so the lookups here have to use that
// name; another spelling of the same option finds nothing and returns the fallback.
std::string Arguments::text(const std::string& name, const std::string& otherwise) const
{
    auto it = values.find(name);
    return it == values.end() ? otherwise : it->second.text;
}

std::uint64_t Arguments::whole(const std::string& name, std::uint64_t otherwise) const
{
    auto it = values.find(name);
    return it == values.end() ? otherwise : it->second.number;
}

double Arguments::decimal(const std::string& name, double otherwise) const
{
    auto it = values.find(name);
    return it == values.end() ? otherwise : it->second.decimal;
}

// Meant for Seconds and Time rows, whose number is in milliseconds. Nothing here checks the kind.
std::optional<std::int64_t> Arguments::ms(const std::string& name) const
{
    auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return static_cast<std::int64_t>(it->second.number);
}

Arguments parse(int argc, char** argv, const std::vector<Option>& options, Files files)
{
    std::vector<std::string> all = utf8Arguments(argc, argv);
    // An empty argv is possible, and erasing begin() of an empty vector is undefined.
    if (!all.empty())
        all.erase(all.begin());
    return parse(all, options, files);
}

namespace {

// The first mistake is the one told.
void wrong(Arguments& args, const std::string& why)
{
    if (args.error.empty())
        args.error = why;
}

// Takes the option at all[i], and its value when it has one (moving i past it).
void takeOption(const std::vector<std::string>& all, std::size_t& i, const std::vector<Option>& options,
                Arguments& args)
{
    const std::string& arg = all[i];
    std::size_t joinedAt = 0;
    const Option* option = find(options, arg, joinedAt);
    if (!option)
        return wrong(args, "unknown option " + arg + "; see --help.");
    const std::string& name = option->names.front();
    std::string text;
    if (joinedAt > 0) {
        text = arg.substr(joinedAt);
    } else if (option->kind != Kind::Flag) {
        // The next argument is taken whatever it looks like, so a value may start with '-', and
        // --help in this place is a value too.
        if (i + 1 >= all.size())
            return wrong(args, name + " needs a value.");
        text = all[++i];
    }
    // The name is the row's first one, so giving an option once by its short and once by its long
    // name also counts as twice. The value has been consumed by now and is not mistaken for a
    // FILE.
    if (args.has(name))
        return wrong(args, name + " is given more than once.");
    Value value;
    if (!take(*option, text, value))
        wrong(args, name + " " + text + ": must be " + ruleOf(*option));
    // A refused value is stored as well; only args.error tells that it must not be used.
    args.values[name] = value;
    args.given.push_back(name);
}

}  // namespace

Arguments parse(const std::vector<std::string>& all, const std::vector<Option>& options, Files files)
{
    Arguments args;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& arg = all[i];
        // A lone "-" and an empty argument count as files, as does everything after "--", even a
        // second "--".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            args.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returns at once, so later arguments and the number of files go unchecked. An error
            // found earlier stays in args, and run looks at help and version before it.
            args.help = true;
            return args;
        } else if (arg == "--version") {
            args.version = true;
            return args;
        } else {
            takeOption(all, i, options, args);
        }
    }
    if (files == Files::One && args.files.empty())
        wrong(args, "no FILE given; see --help.");
    else if (args.files.size() > 1)
        wrong(args, "one FILE at a time, not " + std::to_string(args.files.size()) + ".");
    return args;
}

std::optional<std::uint64_t> wholeNumber(std::string_view text)
{
    if (!allDigits(text))
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, since unsigned arithmetic would wrap silently. For
        // 18446744073709551615 the last step has n = 1844674407370955161 and digit 5, exactly at
        // the limit; a last digit of 6 lowers the limit by one and is refused.
        if (n > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::optional<double> decimalNumber(std::string_view text)
{
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const bool digitsOnly = std::all_of(whole.begin(), whole.end(), isDigit) &&
                            std::all_of(fraction.begin(), fraction.end(), isDigit);
    // Refuses signs, exponents, "inf" and "nan" before the conversion could see them, and a lone
    // "." for having no digit. A second point fails too, as it falls in the fraction.
    if (!digitsOnly || whole.size() + fraction.size() == 0)
        return std::nullopt;
    double value = 0;
    auto [end, error] = decimalFromChars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Without a colon the text is plain seconds of any size. Otherwise it is split from the right:
// 1:02:03.5 gives seconds 03.5, minutes 02 and hours 1, so 3600 + 120 + 3.5 = 3723.5 s, or 3723500
// ms.
std::optional<std::int64_t> timeMs(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        std::optional<double> seconds = decimalNumber(text);
        return seconds ? secondsToMs(*seconds) : std::nullopt;
    }
    // SS[.fff]: two digits below 60, then a fraction or none.
    const std::string_view secondsPart = text.substr(colon + 1);
    // The seconds need both digits, so 5:7 is refused, and a point needs a digit after it, so
    // 1:05. is refused too.
    if (secondsPart.size() < 2 || !allDigits(secondsPart.substr(0, 2)) || secondsPart[0] > '5' ||
        (secondsPart.size() > 2 && (secondsPart[2] != '.' || !allDigits(secondsPart.substr(3)))))
        return std::nullopt;
    std::optional<double> seconds = decimalNumber(secondsPart);
    // M, or H:MM with minutes below 60.
    const std::string_view before = text.substr(0, colon);
    const std::size_t hourColon = before.find(':');
    const std::string_view hoursPart =
        hourColon == std::string_view::npos ? std::string_view() : before.substr(0, hourColon);
    const std::string_view minutesPart =
        hourColon == std::string_view::npos ? before : before.substr(hourColon + 1);
    std::optional<std::uint64_t> hours = hoursPart.empty() ? 0 : wholeNumber(hoursPart);
    std::optional<std::uint64_t> minutes = wholeNumber(minutesPart);
    // Minutes are limited to 59 only when hours are given: 90:00 is an hour and a half, but
    // 1:90:00 is refused. An empty hours part was read as 0 above, so a leading colon, as in
    // :02:03, has to be caught here. Further colons stay in the minutes part and fail as
    // non-digits.
    if (!seconds || !hours || !minutes || (hourColon != std::string_view::npos &&
                                           (hoursPart.empty() || minutesPart.size() > 2 || *minutes >= 60)))
        return std::nullopt;
    // Keeps the whole-number sum below from wrapping: at these limits it is about 3.66e12 seconds.
    if (*hours > 1'000'000'000 || *minutes > 1'000'000'000)
        return std::nullopt;
    return secondsToMs(static_cast<double>(*hours * 3600 + *minutes * 60) + *seconds);
}

std::string optionsHelp(const std::vector<Option>& options)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Option& option : options) {
        // A row without help text is still parsed; it is just not listed.
        if (option.help.empty())
            continue;
        // A letter's name first, as in -h, --help.
        std::vector<std::string> names = option.names;
        // Sorts a copy, because the first name in the row itself is the key its value is stored
        // under.
        std::stable_partition(names.begin(), names.end(),
                              [](const std::string& name) { return name.size() == 2; });
        std::string left;
        for (const std::string& name : names)
            left += (left.empty() ? "" : ", ") + name;
        if (!option.value.empty())
            left += " " + option.value;
        rows.push_back({left, option.help});
    }
    rows.push_back({"-h, --help", "this text"});
    rows.push_back({"--version", "the program's version"});
    rows.push_back({"--", "ends the options, for a FILE whose name starts with -"});
    std::size_t column = 0;
    for (const auto& row : rows)
        column = std::max(column, row.first.size());
    // Two for the indent and two for the gap after the longest left side.
    column += 4;
    std::string text;
    for (const auto& [left, help] : rows) {
        std::string line = "  " + left;
        std::size_t from = 0;
        // Each line of a help text after the first starts from an emptied `line`, which resize
        // fills with spaces up to the column.
        for (std::size_t end; (end = help.find('\n', from)) != std::string::npos; from = end + 1) {
            line.resize(column, ' ');
            text += line + help.substr(from, end - from) + "\n";
            line.clear();
        }
        line.resize(column, ' ');
        text += line + help.substr(from) + "\n";
    }
    return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Makes text from outside, such as a file name, printable without it steering the terminal: an
// escape character becomes \x1b and a newline \x0a. Other characters pass unchanged.
std::string escapedForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = utf8At(text, i);
        if (length == 0) {
            // A length of 0 marks a byte that does not decode; it is shown by its value, and
            // stepping one byte keeps the loop moving.
            appendHex(out, "\\x", static_cast<std::uint8_t>(text[i]), 2);
            ++i;
            continue;
        }
        // Control characters, including the second block from 0x80 to 0x9F. The next range holds
        // the Unicode controls for text direction, which can make text display in another order
        // than it is stored.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            appendHex(out, "\\x", c, 2);
        else if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            appendHex(out, "\\u", c, 4);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

int print(const char* program, const std::string& text)
{
    // Cleared so that an old error is not reported as the reason for this write.
    errno = 0;
    bool fine = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    int error = errno;
    // Output is buffered, so a full disk may show only at the flush. When fwrite has already
    // failed, its error is kept.
    if (std::fflush(stdout) != 0 && fine) {
        fine = false;
        error = errno;
    }
    if (fine)
        return Done;
    // The reader has closed the pipe, as head does once it has enough: no message, only the
    // status. This is reached only with SIGPIPE ignored, as run arranges; by default the signal
    // ends the process first.
    if (error == EPIPE)
        return NothingDone;
    return fail(program,
                std::string("cannot write standard output: ") +
                    (error != 0 ? std::strerror(error) : "the write failed") + ".",
                NothingDone);
}

// Escapes the message here, so callers pass arguments and file names as they came. Returning the
// status lets a caller report and leave in one statement.
int fail(const char* program, const std::string& message, int status)
{
    std::fprintf(stderr, "%s: %s\n", program, escapedForTerminal(message).c_str());
    return status;
}

int printVersion(const char* program)
{
    return print(program, std::string(program) + " " + TELMORA_VERSION + "\n");
}

int run(const char* program, int argc, char** argv, const std::vector<Option>& options,
        const std::string& usage, const std::function<int(const Arguments&)>& body)
{
#ifdef SIGPIPE
    // Set before anything is printed, so that a closed pipe comes back to print as EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const Arguments args = parse(argc, argv, options);
    // Help and version come before the error, so a command line with an earlier mistake still gets
    // them. The body runs only when parse found no mistake.
    if (args.help)
        return print(program, usage);
    if (args.version)
        return printVersion(program);
    if (!args.error.empty())
        return fail(program, args.error, NothingDone);
    return body(args);
}

}  // namespace telmora::cli
