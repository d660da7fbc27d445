#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace telmora {

// The player opens recordings by path, so each input goes through a file of
// this process's own.
inline const std::string& scratchPath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("telmora-fuzz-" + std::to_string(::getpid()) + ".qzt"))
            .string();
    return path;
}

// The scratch file holding exactly these bytes.
inline const std::string& scratchHolding(const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return scratchPath();
}

}  // namespace telmora
