#pragma once

#include <thread>

namespace telmora {

// Where the toolkit finds fonts through fontconfig, reading its configuration
// takes about as long as connecting to the display does. This reads it on a
// thread of its own meanwhile; the toolkit then finds it read. Elsewhere it
// does nothing.
class FontWarmup {
public:
    FontWarmup();
    ~FontWarmup();
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;

    // Waits until the configuration is read.
    void wait();

private:
    std::thread reading;
};

}  // namespace telmora
