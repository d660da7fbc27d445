#pragma once

// What every command that predicts its memory shares: the limit a user gets
// unless they give one (--max-memory), and sizes in words.

#include <cstdint>
#include <string>

namespace telmora {

// A quarter of the physical memory, at most 4 GiB.
std::uint64_t defaultMaxMemory();

// "2.3 GiB", "512 bytes".
std::string bytesText(std::uint64_t bytes);

}  // namespace telmora
