#pragma once

#include <memory>
#include <string>

#include "export/Movie.h"

namespace telmora {

// An animated GIF whose palette is the 256 grays, so that every pixel is
// exactly the player's. Each frame holds the bounding rectangle of what
// changed and stays under the next; unchanged pixels inside it are
// transparent. Delays are whole hundredths of a second, each picture placed
// at its time rounded to the nearest hundredth, so no error adds up; a
// picture less than 2/100 s before the next gives way to it. `loop` 0 loops
// forever, n plays n times. The bytes go to `fd`, which `name` names in
// messages. Null with `error` set when the start cannot be written.
std::unique_ptr<PictureWriter> openGif(int fd, const std::string& name, int width, int height,
                                       int loop, std::string& error);

}  // namespace telmora
