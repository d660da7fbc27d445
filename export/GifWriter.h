#pragma once

#include <memory>

#include "output/Output.h"
#include "export/Playback.h"

namespace telmora {

// An animated GIF whose palette is the 256 grays, so that every pixel is
// exactly the player's. Each frame holds the bounding rectangle of what
// changed and stays under the next; unchanged pixels inside it are
// transparent. Delays are whole hundredths of a second, each picture placed
// at its time rounded to the nearest hundredth, so no error adds up; a
// picture less than 2/100 s before the next gives way to it. `loop` 0 loops
// forever, n plays n times. What is shown and what waits are kept in tiles,
// made where something not black is painted, so that a large screen costs
// what its records paint. Writes its header at once; null with the output's
// message set when that fails.
std::unique_ptr<PictureWriter> openGif(Output& output, int width, int height, int loop);

}  // namespace telmora
