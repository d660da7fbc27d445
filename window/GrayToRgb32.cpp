/*
 * Spreads gray bytes over opaque 32-bit pixels, with a plain loop for any processor and an AVX2
 * version that takes 32 grays a round. The processor is queried once, on the first use, and the
 * answer fixes the ordinary and the streaming conversion together. The AVX2 code leaves its
 * leftover end, and when streaming its unaligned start, to the plain loop.
 */
#include "window/GrayToRgb32.h"

#include <algorithm>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TELMORA_GRAY_AVX2 1
#include <immintrin.h>
#endif

namespace telmora {

void grayToRgb32Portable(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    // The product copies the byte into three places without a carry, since 255 * 0x010101 is
    // 0xFFFFFF: gray 0x7F becomes 0xFF7F7F7F.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = 0xFF000000u | (static_cast<std::uint32_t>(gray[i]) * 0x010101u);
}

namespace {

#ifdef TELMORA_GRAY_AVX2
// Sixteen grays per load: each 128-bit half of a register holds them all, and
// a byte shuffle spreads four of them per half over blue, green and red.
template <bool streaming>
__attribute__((target("avx2"))) inline void store(__m256i* to, __m256i pixels)
{
    // The streaming store faults on an address that is not 32-byte aligned; the other takes any
    // address.
    if constexpr (streaming)
        _mm256_stream_si256(to, pixels);
    else
        _mm256_storeu_si256(to, pixels);
}

template <bool streaming>
__attribute__((target("avx2"))) void grayToRgb32Avx2Stores(const std::uint8_t* gray, std::uint32_t* out,
                                                           std::size_t n)
{
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i low = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1,  //
                                         4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
    // Adding 8 also turns each -1 into 7, so here the alpha byte receives a gray instead of zero;
    // the OR with alpha covers it.
    const __m256i high = _mm256_add_epi8(low, _mm256_set1_epi8(8));
    std::size_t i = 0;
    if constexpr (streaming) {
        // Stores that pass the caches by take whole aligned 32-byte pieces.
        const std::size_t head = (32 - reinterpret_cast<std::uintptr_t>(out) % 32) % 32 / sizeof *out;
        // With out 8 bytes past a boundary, head is (32 - 8) / 4 = 6 pixels; a shorter row ends
        // here.
        i = std::min(head, n);
        grayToRgb32Portable(gray, out, i);
    }
    // Each round writes 128 bytes, so an aligned start stays aligned. The test adds to i because n
    // - 32 would wrap for a short row.
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + i)));
        __m256i b = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + i + 16)));
        auto* o = reinterpret_cast<__m256i*>(out + i);
        store<streaming>(o, _mm256_or_si256(_mm256_shuffle_epi8(a, low), alpha));
        store<streaming>(o + 1, _mm256_or_si256(_mm256_shuffle_epi8(a, high), alpha));
        store<streaming>(o + 2, _mm256_or_si256(_mm256_shuffle_epi8(b, low), alpha));
        store<streaming>(o + 3, _mm256_or_si256(_mm256_shuffle_epi8(b, high), alpha));
    }
    // At most 31 pixels are left.
    grayToRgb32Portable(gray + i, out + i, n - i);
}

void grayToRgb32Avx2(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    grayToRgb32Avx2Stores<false>(gray, out, n);
}

void grayToRgb32Avx2Streaming(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    grayToRgb32Avx2Stores<true>(gray, out, n);
}
#endif

using Conversion = void (*)(const std::uint8_t*, std::uint32_t*, std::size_t);

struct Chosen {
    Conversion convert, streaming;
    const char* name;
};

Chosen choose()
{
#ifdef TELMORA_GRAY_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return {grayToRgb32Avx2, grayToRgb32Avx2Streaming, "avx2"};
#endif
    return {grayToRgb32Portable, grayToRgb32Portable, "portable"};
}

const Chosen& chosen()
{
    // A local static is initialised once, even if several threads get here together.
    static const Chosen once = choose();
    return once;
}

}  // namespace

void grayToRgb32(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    chosen().convert(gray, out, n);
}

void grayToRgb32Streaming(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    chosen().streaming(gray, out, n);
}

#ifdef TELMORA_GRAY_AVX2
// Streaming stores are ordered with nothing after them until fenced.
__attribute__((target("sse"))) void finishStreaming() { _mm_sfence(); }
#else
// The plain loop makes ordinary stores, which need no fence.
void finishStreaming() {}
#endif

const char* grayToRgb32Version() { return chosen().name; }

}  // namespace telmora
