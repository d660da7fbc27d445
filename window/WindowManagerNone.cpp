#include "window/WindowManager.h"

namespace telmora {

// The system frames its windows as it shows them.
bool windowManagerFrames() { return false; }

bool askFrame(QWindow&) { return false; }

std::optional<QMargins> frameAnswered(QWindow&, std::chrono::steady_clock::time_point) { return std::nullopt; }

}  // namespace telmora
