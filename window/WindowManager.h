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

// Asks the window manager what frame it will put round `window` once shown,
// while it is not shown yet; false where there is none to ask, or it does
// not take the question. The native window is made for the asking.
bool askFrame(QWindow& window);
// What it answered, waited for until `until`: nothing where it has not by
// then. Some window managers take the question and never answer.
std::optional<QMargins> frameAnswered(QWindow& window, std::chrono::steady_clock::time_point until);

}  // namespace telmora
