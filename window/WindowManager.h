#pragma once

#include <QMargins>

#include <chrono>
#include <optional>

class QWindow;

namespace telmora {

// Whether a window manager runs on the display the window is shown on: one
// that may put its frame round a window some time after showing it. False
// where nothing frames windows, or where the system frames them at once:
// then there is no frame to wait for.
bool windowManagerFrames();

// The frame the window manager says it will put round `window` once shown,
// asked while it is not shown yet: nothing where none says so within `wait`.
// The native window is made for the asking.
std::optional<QMargins> promisedFrame(QWindow& window, std::chrono::milliseconds wait);

}  // namespace telmora
