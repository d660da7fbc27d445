#pragma once

// Drives an open recording to its end the way a user would, for the
// every-prefix test and the fuzz targets.

#include <cstddef>

#include "player/Player.h"
#include "testing/FakeView.h"

namespace telmora {

enum class Mode { Step, Continuous, Timed };
constexpr Mode allModes[] = {Mode::Step, Mode::Continuous, Mode::Timed};

// Opens what the view's path names, then keeps going in the given mode until
// nothing more happens: Step FB while it is enabled, one continuous Play, or
// a timed Play whose ticks are fired while the timer runs. maxEvents bounds
// the clicks and ticks, so a player that never stops shows up as a failure,
// not as a hang. Returns false when that bound was reached.
inline bool driveToEnd(Player& player, FakeView& view, Mode mode, std::size_t maxEvents)
{
    runEvent(view, [&] { player.open(); });
    std::size_t events = 0;
    switch (mode) {
    case Mode::Step:
        while (view.stepEnabled && events++ < maxEvents)
            runEvent(view, [&] { player.step(); });
        return !view.stepEnabled;
    case Mode::Continuous:
        view.timing = false;
        runEvent(view, [&] { player.play(); });
        return true;
    case Mode::Timed:
        view.timing = true;
        runEvent(view, [&] { player.play(); });
        while (view.timerOn && events++ < maxEvents)
            runEvent(view, [&] { player.timerTick(); });
        return !view.timerOn;
    }
    return false;
}

// Nothing open, nothing waiting, nothing enabled that could not be used.
inline bool isIdle(const Player& player, const FakeView& view)
{
    return !player.isOpen() && !player.isBusy() && !view.timerOn && !view.stepEnabled;
}

// What must hold whenever the window is back in its main loop: the timer runs
// only while a timed record waits, which is the only time `busy` stays set;
// Step FB is enabled only when it can step; and an open recording always has
// a way on, so the user is never stuck.
inline bool atRestIsConsistent(const Player& player, const FakeView& view)
{
    bool open = player.isOpen();
    if (view.timerOn && !(open && player.isBusy()))
        return false;
    if (player.isBusy() != view.timerOn)
        return false;
    if (view.stepEnabled && !(open && !player.isBusy()))
        return false;
    if (open && !view.stepEnabled && !view.timerOn)
        return false;
    return true;
}

}  // namespace telmora
