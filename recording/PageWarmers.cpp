#include "recording/PageWarmers.h"

#include <algorithm>
#include <string_view>

#include "recording/Format.h"
#include "recording/RecordWalker.h"

namespace telmora {

namespace {

// What a warmer reads at once while it looks for a header: about a record
// that warming pays for, so that one read or two mostly find one.
constexpr std::size_t lookingWindow = std::size_t{1} << 15;

}  // namespace

PageWarmers::PageWarmers(RecordingFile& scanned, std::uint64_t recordsStart, const WarmingRule& rule)
    : file(scanned), recordsStart(recordsStart), rule(rule)
{
}

PageWarmers::~PageWarmers() { stop(); }

void PageWarmers::stop()
{
    stopping.store(true);
    if (threads.empty())
        return;
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    // Whatever reads the file on, as the snapshot pass does from its start,
    // streams it again.
    if (file.isOpen())
        file.readAsOpened();
}

bool PageWarmers::mayGoOn(std::uint64_t partEnd) const
{
    return !stopping.load(std::memory_order_relaxed) && scanAt.load(std::memory_order_relaxed) < partEnd;
}

void PageWarmers::scanned(std::uint64_t k, std::uint64_t endOffset, std::uint64_t latestRestart)
{
    scanAt.store(endOffset, std::memory_order_relaxed);
#ifdef __EMSCRIPTEN__
    // A page has no threads to warm with.
    (void)k;
    (void)latestRestart;
    (void)recordsStart;
#else
    if (k != rule.sampleRecords || k == 0 || !threads.empty() || stopping.load())
        return;
    const std::uint64_t size = file.size();
    if (size < rule.minFileBytes || endOffset >= size || (endOffset - recordsStart) / k < rule.minRecordBytes ||
        2 * latestRestart <= k)
        return;
    partsFrom = endOffset;
    partsEnd = size;
    // A part costs a look for its first header, some half a record, so
    // parts hold many records.
    partBytes = std::max({rule.partBytes, rule.partRecords * ((endOffset - recordsStart) / k), std::uint64_t{1}});
    const std::uint64_t parts = (size - endOffset + partBytes - 1) / partBytes;
    const auto count = static_cast<std::uint64_t>(std::max(rule.threads, 1));
    for (std::uint64_t t = 0; t < std::min(count, parts); ++t) {
        try {
            threads.emplace_back([this, path = file.path(), identity = file.identity()] { warm(path, identity); });
        } catch (...) {
            break;  // fewer warmers take the parts
        }
    }
    // The scan now finds its headers in the cache, or reads a missing one
    // alone; streaming the file besides would only take the disk from the
    // warmers.
    if (!threads.empty())
        file.readScattered();
#endif
}

void PageWarmers::warm(const std::string& path, const FileIdentity& identity) noexcept
{
    if (rule.counts) {
        ++rule.counts->started;
        ++rule.counts->running;
    }
    try {
        RecordingFile own;
        own.open(path);
        if (own.identity() == identity) {
            own.readScattered();
            Bytes window, buf;
            // The parts go out front to back, so that what is warmed grows
            // from where the scan is at the pace of all the warmers together.
            for (std::uint64_t p = nextPart++; !stopping.load(std::memory_order_relaxed); p = nextPart++) {
                const std::uint64_t from = partsFrom + p * partBytes;
                if (from >= partsEnd)
                    break;
                warmPart(own, window, buf, from, std::min(from + partBytes, partsEnd));
            }
        }
    } catch (...) {
        // A guess that fails to read costs nothing but its own reads.
    }
    if (rule.counts)
        --rule.counts->running;
}

// Finds, from `from` on, the first place where a record header is playable
// as the walker sees it, and walks the chain from there until it passes
// `to`; a chain that breaks was a guess inside some record's pixels, and the
// looking goes on from one byte after where it began.
void PageWarmers::warmPart(RecordingFile& own, Bytes& window, Bytes& buf, std::uint64_t from, std::uint64_t to)
{
    // Where the file is in the cache already, as after it was read once,
    // warming would only take the processor from the scan.
    if (rule.passCachedParts && own.cached(from, std::min<std::uint64_t>(lookingWindow, to - from)))
        return;
    auto walkFrom = [&](std::uint64_t at) {
        RecordWalker walker(own, buf, {1, at, 0});
        while (walker.next())
            if (walker.current().end() >= to || !mayGoOn(to))
                return true;
        return !mayGoOn(to);
    };
    bool walked = false;
    for (std::uint64_t at = from; !walked && at < to && mayGoOn(to);) {
        own.seek(at);
        window.resize(lookingWindow);
        window.resize(own.readInto(window.data(), window.size()));
        if (window.size() < recordMarker.size())
            break;
        const std::string_view bytes(reinterpret_cast<const char*>(window.data()), window.size());
        for (std::size_t i = bytes.find(recordMarker); !walked && i != bytes.npos && at + i < to;
             i = bytes.find(recordMarker, i + 1))
            walked = walkFrom(at + i);
        // A marker cut by the window's end is looked at in the next.
        at += window.size() - (recordMarker.size() - 1);
    }
}

}  // namespace telmora
