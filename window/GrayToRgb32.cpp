#include "GrayToRgb32.h"

namespace telmora {

void grayToRgb32Portable(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = 0xFF000000u | (static_cast<std::uint32_t>(gray[i]) * 0x010101u);
}

void grayToRgb32(const std::uint8_t* gray, std::uint32_t* out, std::size_t n)
{
    grayToRgb32Portable(gray, out, n);
}

const char* grayToRgb32Version() { return "portable"; }

}  // namespace telmora
