// The row conversion the window paints with, whichever version this
// processor runs, against the plain loop and the pixel layout itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "window/GrayToRgb32.h"

using namespace telmora;

TEST(GrayToRgb32, PortableGivesOpaqueGrayForEveryValue)
{
    std::vector<std::uint8_t> grays(256);
    for (int g = 0; g < 256; ++g)
        grays[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(g);
    std::vector<std::uint32_t> out(256);
    grayToRgb32Portable(grays.data(), out.data(), grays.size());
    for (std::uint32_t g = 0; g < 256; ++g)
        EXPECT_EQ(out[g], 0xFF000000u | g << 16 | g << 8 | g) << "gray " << g;
}

TEST(GrayToRgb32, ChosenVersionEqualsPortableForEveryValueInEveryPosition)
{
    // Every gray at every position of a 32-pixel block, in both halves.
    std::vector<std::uint8_t> grays(256 * 33);
    for (std::size_t i = 0; i < grays.size(); ++i)
        grays[i] = static_cast<std::uint8_t>(i % 256 + i / 256);
    std::vector<std::uint32_t> chosen(grays.size()), portable(grays.size());
    grayToRgb32(grays.data(), chosen.data(), grays.size());
    grayToRgb32Portable(grays.data(), portable.data(), grays.size());
    EXPECT_EQ(chosen, portable) << "version " << grayToRgb32Version();
}

// The streaming stores take aligned pieces after a head of single pixels,
// so every start within a piece and every length across one is a case.
TEST(GrayToRgb32, ChosenVersionsEqualPortableForEveryShortLengthAndUnalignedStart)
{
    using Conversion = void (*)(const std::uint8_t*, std::uint32_t*, std::size_t);
    const std::pair<const char*, Conversion> conversions[] = {{"cached", grayToRgb32},
                                                              {"streaming", grayToRgb32Streaming}};
    constexpr std::size_t longest = 70, slack = 40, guard = 8;
    std::vector<std::uint8_t> grays(longest + slack);
    for (std::size_t i = 0; i < grays.size(); ++i)
        grays[i] = static_cast<std::uint8_t>(255 - i * 37);
    for (const auto& [name, convert] : conversions)
        for (std::size_t from = 0; from < 33; ++from)
            for (std::size_t to = 0; to < 9; ++to)
                for (std::size_t n = 0; n <= longest; ++n) {
                    // Both outputs start as the same marker, which nothing past
                    // the n-th pixel may overwrite.
                    std::vector<std::uint32_t> chosen(to + longest + guard, 0x12345678u);
                    std::vector<std::uint32_t> portable = chosen;
                    convert(grays.data() + from, chosen.data() + to, n);
                    finishStreaming();
                    grayToRgb32Portable(grays.data() + from, portable.data() + to, n);
                    ASSERT_EQ(chosen, portable) << name << ", length " << n << ", gray offset " << from
                                                << ", pixel offset " << to;
                    for (std::size_t i = to + n; i < chosen.size(); ++i)
                        ASSERT_EQ(chosen[i], 0x12345678u) << name << " wrote past the end, length " << n;
                }
}

TEST(GrayToRgb32, NamesItsVersion)
{
    std::string version = grayToRgb32Version();
    EXPECT_TRUE(version == "avx2" || version == "portable") << version;
}
