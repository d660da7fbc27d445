#pragma once

// What an export writes, by name: the choice that every writer, the command
// line and the output's extension share.

#include <optional>
#include <string>

namespace telmora {

enum class Format { Gif, Mp4, Webm, Mkv, Y4m, Png };

// "gif", "mp4", "webm", "mkv", "y4m" and "png", in that order.
const char* formatName(Format format);
std::optional<Format> formatNamed(const std::string& name);
// The known names as a list for messages, each after `before`: "gif, mp4,
// webm, mkv, y4m, png", or with "." ".gif, .mp4, ...".
std::string formatNames(const char* before = "");
// The format an output's name asks for: its extension, case aside. Empty
// for standard output and for a name with an unknown extension.
std::optional<Format> formatOfOutput(const std::string& out);

}  // namespace telmora
