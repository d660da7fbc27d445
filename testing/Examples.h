#pragma once

// Inputs that several suites share.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"

namespace telmora {

// The whole 37-byte recording: screen "desk" 640x480, one 2x1 record at
// (10, 20), delay "0.25", pixels 00 FF.
inline constexpr std::array<std::uint8_t, 37> smallRecordingBytes = {
    0x4B, 0x41, 0x53, 0x50, 0x55, 0x4C, 0x30, 0x31, 0x04, 0x64, 0x65, 0x73, 0x6B,
    0x80, 0x02, 0xE0, 0x01, 0x52, 0x45, 0x43, 0x04, 0x30, 0x2E, 0x32, 0x35, 0x00,
    0x0A, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF};

// A path that names nothing the reader can open, and the reason it gives.
struct UnopenablePath {
    std::string name;
    std::string path;
    std::string reason;
};

// Every kind of path that is no readable file, made in `dir`: none, missing,
// a folder, a device, a FIFO, and (unless run as root) a file nobody may read.
inline std::vector<UnopenablePath> unopenablePaths(const TempDir& dir)
{
    std::string folder = dir.file("folder");
    std::filesystem::create_directory(pathFromUtf8(folder));
    std::vector<UnopenablePath> paths = {
        {"empty path", "", "no path was given"},
        {"missing file", dir.file("missing.qzt"), "No such file or directory"},
        {"missing folder", dir.file("missing/r.qzt"), "No such file or directory"},
        {"folder", folder, "it is a folder, not a file"},
#ifdef _WIN32
        {"device", "NUL", "it is not a regular file"},
#else
        {"device", "/dev/zero", "it is not a regular file"},
#endif
    };
#ifndef _WIN32
    std::string fifo = dir.file("fifo");
    ::mkfifo(fifo.c_str(), 0600);
    paths.push_back({"FIFO without a writer", fifo, "it is not a regular file"});
    std::string locked = dir.file("locked.qzt");
    {
        RecordingBuilder().text(std::string(magic)).writeTo(locked);
    }
    ::chmod(locked.c_str(), 0);
    if (::geteuid() != 0)
        paths.push_back({"unreadable file", locked, "Permission denied"});
#endif
    return paths;
}

// A recording named spots, 4 x `records` pixels wide and 8 high, whose
// record k, a second after the one before, paints a 4 x 4 spot of gray k at
// column 4 (k - 1) of the top row: the bottom half is never painted, and
// each spot shows which records were painted.
inline RecordingBuilder spotsByRecord(int records)
{
    RecordingBuilder b;
    b.header("spots", static_cast<unsigned>(4 * records), 8);
    for (int k = 1; k <= records; ++k)
        b.solid("1", static_cast<unsigned>(4 * (k - 1)), 0, 4, 4, static_cast<std::uint8_t>(k));
    return b;
}

// A recording named regions, 64 x 32, of ten records a second apart, whose
// left half (0, 0, 32, 32) changes at records 1, 3 and 7 and whose right
// half (32, 0, 32, 32) changes at records 1, 5 and 9. Record 1 covers the
// screen in gray 10; records 2 and 8 repaint the left half, and record 6 a
// square across both halves, with the pixels they already have; records 4
// and 10 paint only below and right of the screen; the others paint a gray
// of their own number in one half.
inline RecordingBuilder twoRegions()
{
    RecordingBuilder b;
    b.header("regions", 64, 32).solid("1", 0, 0, 64, 32, 10);
    b.solid("1", 0, 0, 32, 32, 10);
    b.solid("1", 4, 4, 8, 8, 3);
    b.solid("1", 36, 36, 4, 4, 4);
    b.solid("1", 40, 20, 8, 8, 5);
    b.solid("1", 28, 28, 8, 2, 10);
    b.solid("1", 0, 30, 32, 2, 7);
    b.solid("1", 0, 0, 32, 4, 10);
    b.solid("1", 63, 31, 1, 1, 9);
    b.solid("1", 64, 0, 1, 1, 11);
    return b;
}

}  // namespace telmora
