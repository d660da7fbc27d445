#include "window/FreshPages.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace telmora {

#if defined(__linux__)

namespace {

// Linux 5.14; older headers do not name it, older kernels refuse it.
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

// Below this a single thread backs the pages quicker than threads start.
constexpr std::size_t worthThreads = std::size_t{1} << 20;
constexpr unsigned mostThreads = 4;

}  // namespace

void backPagesNow(const void* begin, std::size_t bytes)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (!begin || bytes == 0 || page == 0)
        return;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(begin) / page * page;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(begin) + bytes;
    auto back = [](std::uintptr_t a, std::uintptr_t b) {
        if (a < b)
            madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
    };
    const unsigned threads =
        bytes < worthThreads ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, mostThreads);
    const std::uintptr_t part = ((to - from) / threads + page - 1) / page * page;
    auto share = [&](unsigned i) { back(std::min(to, from + i * part), std::min(to, from + (i + 1) * part)); };
    std::vector<std::thread> helpers;
    unsigned next = 1;
    try {
        for (; next < threads; ++next)
            helpers.emplace_back(share, next);
    } catch (const std::system_error&) {
        // No thread to spare: the rest is backed here.
    }
    share(0);
    for (; next < threads; ++next)
        share(next);
    for (std::thread& helper : helpers)
        helper.join();
}

#else

void backPagesNow(const void*, std::size_t) {}

#endif

}  // namespace telmora
