#pragma once

// The peak of heap memory that a piece of work takes, counted through
// AddressSanitizer's allocator hooks; 0 in a build without it. The counts
// are plain, so the work must allocate on one thread.

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELMORA_COUNT_HEAP 1
#endif
#endif
#if !defined(TELMORA_COUNT_HEAP) && defined(__SANITIZE_ADDRESS__)
#define TELMORA_COUNT_HEAP 1
#endif

#if defined(TELMORA_COUNT_HEAP) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
#undef TELMORA_COUNT_HEAP
#endif

namespace telmora::fuzz {

#ifdef TELMORA_COUNT_HEAP
struct Heap {
    std::uint64_t now = 0;
    std::uint64_t peak = 0;
    bool on = false;
};

inline Heap heap;

inline void onMalloc(const volatile void*, std::size_t size)
{
    if (!heap.on)
        return;
    heap.now += size;
    if (heap.now > heap.peak)
        heap.peak = heap.now;
}

inline void onFree(const volatile void* p)
{
    if (!heap.on || !p)
        return;
    std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
    heap.now = size > heap.now ? 0 : heap.now - size;
}

struct Hooks {
    Hooks() { __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree); }
};
inline Hooks hooks;
#endif

}  // namespace telmora::fuzz

namespace telmora {

// The peak of heap memory that `run` takes above what was held before it.
template <class F>
std::uint64_t peakOf(F run)
{
#ifdef TELMORA_COUNT_HEAP
    fuzz::heap = fuzz::Heap{0, 0, true};
    run();
    fuzz::heap.on = false;
    return fuzz::heap.peak;
#else
    run();
    return 0;
#endif
}

}  // namespace telmora
