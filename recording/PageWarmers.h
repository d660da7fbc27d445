#pragma once

// Threads that read ahead of the index scan on a cold disk. The scan follows
// one chain of record headers, each known only once the one before it is
// read, so on its own it can only stream the whole file. The warmers guess
// where the chain runs in later parts of the file and read those headers
// first, many at once, so that the scan finds them in the system's cache.
// They record nothing: what they read is only ever a guess, and the scan
// decides everything from what it reads itself.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "recording/RecordingFile.h"

namespace telmora {

// When warming pays, and how: a file of at least minFileBytes whose first
// sampleRecords records take minRecordBytes or more each on average, and in
// whose later half of them the scan found a restart. Warming leaves the
// pixels on the disk, where streaming brings them into the cache too: a far
// seek that has no restart near replays from far back, and then reads more
// of them cold than the quicker scan saves.
struct WarmingRule {
    // A smaller file streams from the disk in a fraction of a second.
    std::uint64_t minFileBytes = std::uint64_t{256} << 20;
    // One small read per header against streaming every byte breaks even
    // near 25 KB a record on a solid-state disk; and the scan reads through
    // gaps of up to 32 KiB rather than seeking (RecordingFile::seek), so
    // below that it reads every page anyway.
    std::uint64_t minRecordBytes = std::uint64_t{40} << 10;
    std::uint64_t sampleRecords = 256;
    // A solid-state disk serves small reads fastest with some 32 to 64 in
    // flight: 16 gave half the rate, 128 no more than 64.
    int threads = 48;
    // The warmers take the rest of the file in parts of this size, or of
    // partRecords average records where that is more, front to back. The scan waits on
    // the part it is in, warmed by one warmer alone, so parts are small; each
    // costs a look for its first header. A part found in the system's cache
    // is passed over.
    std::uint64_t partBytes = std::uint64_t{4} << 20;
    std::uint64_t partRecords = 64;
    bool passCachedParts = true;
    // For tests: warmers started, and those still running.
    struct Counts {
        std::atomic<int> started{0};
        std::atomic<int> running{0};
    };
    Counts* counts = nullptr;
};

// The warmers of one scan: started once the scan has read its sample, and
// stopped and joined when it ends, at the latest when this is destroyed.
class PageWarmers {
public:
    PageWarmers(RecordingFile& scanned, std::uint64_t recordsStart, const WarmingRule& rule);
    ~PageWarmers();
    PageWarmers(const PageWarmers&) = delete;
    PageWarmers& operator=(const PageWarmers&) = delete;

    // For the scan: record k ends at endOffset, and the latest restart it
    // found is at record latestRestart (0 for none). Starts the warmers
    // after the sample when the rule holds, and lets those whose part lies
    // behind the scan stop.
    void scanned(std::uint64_t k, std::uint64_t endOffset, std::uint64_t latestRestart);
    void stop();

private:
    // One warmer: takes parts of the file at `path`, while it is still the
    // scanned one, until none is left.
    void warm(const std::string& path, const FileIdentity& identity) noexcept;
    void warmPart(RecordingFile& own, Bytes& window, Bytes& buf, std::uint64_t from, std::uint64_t to);
    bool mayGoOn(std::uint64_t partEnd) const;

    RecordingFile& file;
    std::uint64_t recordsStart;
    WarmingRule rule;
    std::atomic<std::uint64_t> scanAt{0};
    // The parts lie from partsFrom to partsEnd; the next one not yet taken.
    std::uint64_t partsFrom = 0, partsEnd = 0, partBytes = 0;
    std::atomic<std::uint64_t> nextPart{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

}  // namespace telmora
