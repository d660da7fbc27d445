// Takes the input as a script of window events followed by a recording, and
// delivers the events at the top level or nested inside the painting, each
// through the error boundary, checking the player's state after every one.
// The events are the buttons, the timer, the check box, closing the window
// and the keys that move through the recording.
//
// Input: byte 0 holds the number of events (mod 32); then two bytes per
// event, when and what; the rest is the recording. "When" below 200 fires
// inside that call of processPendingEvents(), counted from the start; 200 or
// more fires from the main loop, in input order.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "testing/Drive.h"
#include "testing/RecordingBuilder.h"
#include "testing/Scratch.h"

using namespace telmora;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

enum Action : std::uint8_t {
    Open,
    OpenMissing,
    Step,
    Play,
    ToggleBox,
    Tick,
    Close,
    Pause,
    SeekBack,
    SeekOn,
    RecordBack,
    RecordOn,
    First,
    Last,
    Half,
    Faster,
    Slower,
    LateTick,
    Count
};

class Session {
public:
    explicit Session(std::size_t recordingSize) : maxEvents(recordingSize + 64)
    {
        view.path = scratchPath();
    }

    // What the window does with one event; a disabled button or a stopped
    // timer delivers nothing.
    void deliver(std::uint8_t action)
    {
        switch (action % Count) {
        case Open:
            view.path = scratchPath();
            runEvent(view, [&] { player.open(); });
            break;
        case OpenMissing:
            view.path = scratchPath() + ".missing";
            runEvent(view, [&] { player.open(); });
            break;
        case Step:
            if (view.stepEnabled)
                runEvent(view, [&] { player.step(); });
            break;
        case Play:
            runEvent(view, [&] { player.play(); });
            break;
        case ToggleBox:
            view.timing = !view.timing;
            break;
        case Tick:
            if (view.timerOn)
                runEvent(view, [&] { player.timerTick(); });
            break;
        case Close:
            runEvent(view, [&] { player.unload(); });
            break;
        case Pause:
            runEvent(view, [&] { player.togglePause(); });
            break;
        case SeekBack:
            runEvent(view, [&] { player.seekBy(-5000); });
            break;
        case SeekOn:
            runEvent(view, [&] { player.seekBy(5000); });
            break;
        case RecordBack:
            runEvent(view, [&] { player.seekRecords(-1); });
            break;
        case RecordOn:
            runEvent(view, [&] { player.seekRecords(1); });
            break;
        case First:
            runEvent(view, [&] { player.seekToFirst(); });
            break;
        case Last:
            runEvent(view, [&] { player.seekToLast(); });
            break;
        case Half:
            runEvent(view, [&] { player.seekToFraction(5); });
            break;
        case Faster:
            runEvent(view, [&] { player.setSpeed(player.speed() * 2); });
            break;
        case Slower:
            runEvent(view, [&] { player.setSpeed(player.speed() / 2); });
            break;
        case LateTick:
            // The clock moves on past the tick's due time.
            view.advance(std::chrono::milliseconds(150));
            if (view.timerOn)
                runEvent(view, [&] { player.timerTick(); });
            break;
        }
    }

    void checkNested()
    {
        bool open = player.isOpen();
        if (view.timerOn && !(open && player.isBusy()))
            fail("timer running with no timed record waiting");
        if (view.stepEnabled && !open)
            fail("Step FB enabled with nothing open");
    }

    void checkAtRest()
    {
        if (!atRestIsConsistent(player, view))
            fail("inconsistent state in the main loop");
    }

    // After the script, play out whatever is left, as a patient user would.
    void drain()
    {
        for (std::size_t i = 0; i < maxEvents; ++i) {
            if (view.timerOn)
                deliver(Tick);
            else if (view.stepEnabled)
                deliver(Step);
            else
                return;
            checkAtRest();
        }
        fail("playback did not come to an end");
    }

    FakeView view{32, 80};
    Player player{view};
    std::size_t maxEvents;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t events = data[0] % 32;
    std::size_t scriptEnd = 1 + 2 * events;
    if (size < scriptEnd)
        return 0;
    RecordingBuilder recording;
    recording.bytes().assign(data + scriptEnd, data + size);
    recording.writeTo(scratchPath());

    Session session(recording.size());
    std::map<int, std::vector<std::uint8_t>> nested;
    std::vector<std::uint8_t> topLevel;
    for (std::size_t i = 0; i < events; ++i) {
        std::uint8_t when = data[1 + 2 * i], what = data[2 + 2 * i];
        if (when < 200)
            nested[when + 1].push_back(what);
        else
            topLevel.push_back(what);
    }
    for (auto& [call, actions] : nested) {
        session.view.script[call] = [&session, actions = actions] {
            for (std::uint8_t action : actions) {
                session.deliver(action);
                session.checkNested();
            }
        };
    }

    try {
        session.deliver(Open);
        session.checkAtRest();
        for (std::uint8_t action : topLevel) {
            session.deliver(action);
            session.checkAtRest();
        }
        session.drain();
    } catch (const ProgramEnded&) {
        if (session.player.isOpen())
            fail("recording left open at the end");
        for (const auto& call : session.view.calls)
            if (call == "CALL AFTER END")
                fail("the window was used after the program ended");
    }
    ::unlink(scratchPath().c_str());
    return 0;
}
