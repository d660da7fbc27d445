/*
 * Expands gray bytes into opaque 32-bit pixels, 32 at a time where build and processor offer AVX2,
 * otherwise one by one. The first conversion or version query picks the routine, and later calls
 * reuse that choice. The AVX2 routine leaves its remainder to the portable loop, so both must
 * produce identical pixels.
 */
#include "window/GrayToRgb32.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TELMORA_GRAY_AVX2 1
#include <immintrin.h>
#endif

namespace telmora {

void grayToRgb32Portable(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    // The multiplication copies the gray into three bytes without carries: 0x7F becomes 0x7F7F7F,
    // then 0xFF7F7F7F with alpha.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = 0xFF000000u | (static_cast<std::uint32_t>(gray[i]) * 0x010101u);
}

namespace {

#ifdef TELMORA_GRAY_AVX2
// Sixteen grays per load: each 128-bit half of a register holds them all, and
// a byte shuffle spreads four of them per half over blue, green and red.
__attribute__((target("avx2"))) void grayToRgb32Avx2(const std::uint8_t* gray,
                                                     std::uint32_t* out, std::size_t n)
{
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i low = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1,  //
                                         4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
    // Adding 8 turns indices 0..7 into 8..15, but also each zeroing -1 into 7. The top byte then
    // picks up a gray, which the OR with alpha overwrites with 0xFF.
    const __m256i high = _mm256_add_epi8(low, _mm256_set1_epi8(8));
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + i)));
        __m256i b = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + i + 16)));
        auto* o = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(o, _mm256_or_si256(_mm256_shuffle_epi8(a, low), alpha));
        _mm256_storeu_si256(o + 1, _mm256_or_si256(_mm256_shuffle_epi8(a, high), alpha));
        _mm256_storeu_si256(o + 2, _mm256_or_si256(_mm256_shuffle_epi8(b, low), alpha));
        _mm256_storeu_si256(o + 3, _mm256_or_si256(_mm256_shuffle_epi8(b, high), alpha));
    }
    // For n = 70 the loop stops at i = 64 and this converts the last 6.
    grayToRgb32Portable(gray + i, out + i, n - i);
}
#endif

using Conversion = void (*)(const std::uint8_t*, std::uint32_t*, std::size_t);

struct Chosen {
    Conversion convert;
    const char* name;
};

Chosen choose()
{
#ifdef TELMORA_GRAY_AVX2
    __builtin_cpu_init();
    // The target attribute compiles AVX2 code regardless of the processor; calling it unchecked
    // could raise an illegal instruction.
    if (__builtin_cpu_supports("avx2"))
        return {grayToRgb32Avx2, "avx2"};
#endif
    return {grayToRgb32Portable, "portable"};
}

const Chosen& chosen()
{
    // Initialized once, even when threads race to the first call.
    static const Chosen once = choose();
    return once;
}

}  // namespace

void grayToRgb32(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    chosen().convert(gray, out, n);
}

const char* grayToRgb32Version() { return chosen().name; }

}  // namespace telmora
