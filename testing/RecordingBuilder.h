#pragma once

// Writes recordings byte for byte, for tests, fuzz seeds, benchmarks and the
// demo. Corrupt variants are made by editing bytes() afterwards.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recording/Format.h"
#include "testing/TempDir.h"

namespace telmora {

class RecordingBuilder {
public:
    // Header with the magic; raw values allow fields the reader rejects.
    RecordingBuilder& header(const std::string& name, unsigned width, unsigned height)
    {
        text(std::string(magic));
        byte(static_cast<std::uint8_t>(name.size()));
        text(name);
        field16(width);
        field16(height);
        return *this;
    }

    // A frame record; `pixels` may be shorter or longer than w*h to make a
    // broken record.
    RecordingBuilder& record(const std::string& delay, unsigned x, unsigned y, unsigned w,
                             unsigned h, const std::vector<std::uint8_t>& pixels)
    {
        // Room made at once, still doubling: no false overflow warning from
        // GCC 12 on an empty delay.
        const std::size_t needed =
            bytes_.size() + std::string_view(recordMarker).size() + 12 + delay.size() + pixels.size();
        if (needed > bytes_.capacity())
            bytes_.reserve(std::max(needed, 2 * bytes_.capacity()));
        text(std::string(recordMarker));
        byte(static_cast<std::uint8_t>(delay.size()));
        text(delay);
        byte(0);
        field16(x);
        field16(y);
        field16(w);
        field16(h);
        byte(0);
        bytes_.insert(bytes_.end(), pixels.begin(), pixels.end());
        return *this;
    }

    // A record whose every pixel is `gray`.
    RecordingBuilder& solid(const std::string& delay, unsigned x, unsigned y, unsigned w,
                            unsigned h, std::uint8_t gray)
    {
        return record(delay, x, y, w, h, std::vector<std::uint8_t>(std::size_t{w} * h, gray));
    }

    RecordingBuilder& text(const std::string& s)
    {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    RecordingBuilder& byte(std::uint8_t b)
    {
        bytes_.push_back(b);
        return *this;
    }
    // Little-endian; values above 0xFFFF are cut to 16 bits.
    RecordingBuilder& field16(unsigned value)
    {
        byte(static_cast<std::uint8_t>(value & 0xFF));
        byte(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        return *this;
    }

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    // `path` is UTF-8, as the reader takes it, on every platform.
    void writeTo(const std::string& path) const
    {
        std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    // Writes the recording as `name` in `dir`; returns its path.
    std::string writeIn(const TempDir& dir, const std::string& name = "r.qzt") const
    {
        std::string path = dir.file(name);
        writeTo(path);
        return path;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// A row of a table of inputs: its name, its bytes and what is said of them.
struct NamedBytes {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string said;

    // Writes the bytes as `file` in `dir`; returns its path.
    std::string writeIn(const TempDir& dir, const std::string& file) const
    {
        RecordingBuilder recording;
        recording.bytes() = bytes;
        return recording.writeIn(dir, file);
    }
};

}  // namespace telmora
