#pragma once

// A machine whose every core is busy, for figures taken under load.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace telmora {

// While it lives, and when `on`, one thread per core spins.
class AllCoresBusy {
public:
    explicit AllCoresBusy(bool on) : spinning(on)
    {
        if (on)
            for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
                threads.emplace_back([this] {
                    volatile std::uint64_t x = 0;
                    while (spinning.load(std::memory_order_relaxed))
                        x = x + 1;
                });
    }
    ~AllCoresBusy()
    {
        spinning = false;
        for (std::thread& thread : threads)
            thread.join();
    }
    AllCoresBusy(const AllCoresBusy&) = delete;
    AllCoresBusy& operator=(const AllCoresBusy&) = delete;

private:
    std::atomic<bool> spinning;
    std::vector<std::thread> threads;
};

}  // namespace telmora
