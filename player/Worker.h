#pragma once

// Where the seek engine's background work runs: on a thread of its own on
// the desktop, or at once on the caller's thread where a program has only
// one (a page in a browser). The choice is made by the build, one file for
// each.

#include <functional>
#include <thread>

namespace telmora {

class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { join(); }

    // Runs `work`, and returns before it is done only where threads exist.
    void start(std::function<void()> work);
    // Waits until the work is done.
    void join();

private:
    std::thread thread;
};

}  // namespace telmora
