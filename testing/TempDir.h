#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace telmora {

// Tests name files in UTF-8, as the reader takes its paths.
inline std::filesystem::path pathFromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Every byte of the file at `path`; none when it cannot be read.
inline std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string readText(const std::string& path)
{
    std::vector<std::uint8_t> bytes = fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// A private folder for one test's files, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::random_device device;
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::mt19937_64 random((std::uint64_t{device()} << 32) ^ static_cast<std::uint64_t>(now));
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = base / ("telmora-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_))
                return;
        }
        throw std::runtime_error("cannot make a temporary folder");
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` (UTF-8) in the folder, in UTF-8.
    std::string file(const std::string& name) const
    {
        return utf8FromPath(path_ / pathFromUtf8(name));
    }

private:
    std::filesystem::path path_;
};

}  // namespace telmora
