#pragma once

#include <cstddef>

namespace telmora {

// A fresh image from the window system is memory the kernel has not backed
// yet: written row by row, every page of it stops on a fault of its own,
// which costs more than the picture's conversion. This has the kernel back
// the pages from `begin` for `bytes` all at once, split over a few threads,
// without changing what they hold. Where the system cannot, it does nothing
// and the first writes fault as before.
void backPagesNow(const void* begin, std::size_t bytes);

}  // namespace telmora
