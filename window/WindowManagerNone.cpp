#include "window/WindowManager.h"

namespace telmora {

// The system frames its windows as it shows them.
bool windowManagerFrames() { return false; }

}  // namespace telmora
