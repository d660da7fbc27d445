#pragma once

namespace telmora {

// Whether a window manager runs on the display the window is shown on: one
// that may put its frame round a window some time after showing it. False
// where nothing frames windows, or where the system frames them at once:
// then there is no frame to wait for.
bool windowManagerFrames();

}  // namespace telmora
