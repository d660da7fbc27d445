#pragma once

// The recording as one web page that plays it: the page's template, the
// reader and player built for the browser (web/), and the recording itself,
// compressed, all in one file that fetches nothing.

#include <cstdint>
#include <string>

#include "export/Playback.h"
#include "export/Timeline.h"
#include "output/Output.h"

namespace telmora {

// The most a page takes unless the user allows more (--max-bytes).
constexpr std::uint64_t defaultMaxPageBytes = std::uint64_t{512} << 20;
// Browsers refuse a canvas larger than this on a side.
constexpr int maxPageSide = 16384;

struct PageOptions {
    // The speed the page starts at, the longest wait it plays (idleLimitMs,
    // on the recording's clock), the moment it opens at (fromMs) and where
    // playback stops (toMs).
    TimeOptions time;
    std::uint64_t maxBytes = defaultMaxPageBytes;
};

// Writes the page to `out`. A page larger than maxBytes, or of a screen
// larger than maxPageSide, is refused before anything is written.
ExportResult exportPage(const std::string& path, const PageOptions& options, const Destination& out);

// The bytes as a script element of a page read as windows-1252 holds them:
// NUL, CR, "<" and "=" become "=" and the byte plus 64, as neither the
// parser's line endings nor "</script" can touch them then.
std::string escapedForScript(const std::string& bytes);

}  // namespace telmora
