#include "player/Worker.h"

namespace telmora {

// The work is done before start() returns, so the queries that would wait
// for the scan find it ended.
void Worker::start(std::function<void()> work)
{
    work();
}

void Worker::join() {}

}  // namespace telmora
