/*
 * Runs the work at once on a std::thread, which join() waits for.
 */
#include "player/Worker.h"

namespace telmora {

void Worker::start(std::function<void()> work)
{
    thread = std::thread(std::move(work));
}

void Worker::catchUp() {}

void Worker::join()
{
    if (thread.joinable())
        thread.join();
}

}  // namespace telmora
