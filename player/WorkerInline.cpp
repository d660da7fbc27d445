#include "player/Worker.h"

#include <utility>

namespace telmora {

void Worker::start(std::function<void()> work)
{
    kept = std::move(work);
}

void Worker::catchUp()
{
    // Taken first: a wait inside the work finds nothing more to do.
    if (std::function<void()> work = std::exchange(kept, {}))
        work();
}

void Worker::join()
{
    catchUp();
}

}  // namespace telmora
