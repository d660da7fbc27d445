/*
 * parseStream walks the bytes once, the header line first and then frames of a fixed size, and
 * sets wellFormed only when the last frame ends exactly where the input does.
 */
#pragma once

// Splits a YUV4MPEG2 stream of gray frames into its header line and frames.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace telmora {

struct Stream {
    std::string header;  // without the newline
    std::vector<std::vector<std::uint8_t>> frames;
    bool wellFormed = false;
};

inline Stream parseStream(const std::vector<std::uint8_t>& bytes, std::size_t frameSize)
{
    Stream s;
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] != '\n')
        s.header += static_cast<char>(bytes[at++]);
    if (at == bytes.size())
        return s;
    ++at;
    const std::string frame = "FRAME\n";
    while (at < bytes.size()) {
        // The subtraction cannot wrap, as at is below bytes.size() here; checking the length first
        // keeps both copies inside the buffer.
        if (bytes.size() - at < frame.size() + frameSize ||
            std::string(bytes.begin() + at, bytes.begin() + at + frame.size()) != frame)
            return s;
        at += frame.size();
        s.frames.emplace_back(bytes.begin() + at, bytes.begin() + at + frameSize);
        at += frameSize;
    }
    s.wellFormed = true;
    return s;
}

}  // namespace telmora
