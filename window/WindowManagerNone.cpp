#include "window/WindowManager.h"

namespace telmora {

// The system frames its windows as it shows them.
bool windowManagerFrames() { return false; }

std::optional<QMargins> promisedFrame(QWindow&, std::chrono::milliseconds) { return std::nullopt; }

}  // namespace telmora
