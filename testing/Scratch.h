#pragma once

#include <filesystem>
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

}  // namespace telmora
