#pragma once

// Where the seek engine's background work runs: on a thread of its own on
// the desktop, or on the caller's thread where a program has only one (a
// page in a browser), when first waited for, so that what the caller does
// first (the first record) is not held up by it. The choice is made by the
// build, one file for each.

#include <functional>
#include <thread>

namespace telmora {

class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { join(); }

    // Runs `work` on a thread of its own where threads exist; elsewhere
    // keeps it for catchUp() or join().
    void start(std::function<void()> work);
    // Before waiting for what the work finds: where there is no thread, does
    // the work that start() kept, once; where there is one, nothing.
    void catchUp();
    // Waits until the work is done.
    void join();

private:
    std::thread thread;
    std::function<void()> kept;
};

}  // namespace telmora
