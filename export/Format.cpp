/*
 * Converts between formats and their names through one table, and reads a format off an output's
 * extension by lowercasing it and looking it up there.
 */
#include "export/Format.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <filesystem>

#include "output/Output.h"

namespace telmora {

namespace {

// Same order as the enumerators of Format: formatName() indexes by enumerator and formatNamed()
// casts the index back.
constexpr std::array<const char*, 6> names = {"gif", "mp4", "webm", "mkv", "y4m", "png"};

}  // namespace

const char* formatName(Format format) { return names[static_cast<std::size_t>(format)]; }

std::optional<Format> formatNamed(const std::string& name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return static_cast<Format>(i);
    return std::nullopt;
}

std::string formatNames(const char* before)
{
    std::string list;
    for (const char* name : names)
        list += (list.empty() ? "" : ", ") + std::string(before) + name;
    return list;
}

std::optional<Format> formatOfOutput(const std::string& out)
{
    std::string extension = std::filesystem::path(out).extension().string();
    // The extension keeps its dot, so a size below 2 means none or a bare dot, as in "clip.".
    if (namesStandardOutput(out) || extension.size() < 2)
        return std::nullopt;
    std::string lower;
    for (char c : extension.substr(1))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return formatNamed(lower);
}

}  // namespace telmora
