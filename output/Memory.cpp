/*
 * Sets a default memory ceiling from the machine's physical memory and writes byte counts as short
 * text in binary units.
 */
#include "output/Memory.h"

#include <algorithm>
#include <cstdio>

#include "output/OutputPlatform.h"

namespace telmora {

std::uint64_t defaultMaxMemory()
{
    const std::uint64_t quarter = output::physicalMemory() / 4;
    const std::uint64_t most = std::uint64_t{4} << 30;
    // A quarter of 0 means the system did not say, so the 4 GiB ceiling stands alone.
    return quarter == 0 ? most : std::min(quarter, most);
}

std::string bytesText(std::uint64_t bytes)
{
    static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 is divided once and reads "1.5 KiB"; stopping at 6 keeps the index within the seven
    // names.
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace telmora
