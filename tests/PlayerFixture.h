#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "player/Player.h"
#include "testing/FakeView.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"

namespace telmora {

class PlayerTest : public ::testing::Test {
protected:
    // Writes the recording and points the path field at it.
    std::string put(RecordingBuilder& recording, const std::string& name = "r.qzt")
    {
        std::string path = dir.file(name);
        recording.writeTo(path);
        view.path = path;
        return path;
    }
    // Each call is one window event, behind the window's error boundary.
    void clickOpen() { runEvent(view, [&] { player.open(); }); }
    void clickStep() { runEvent(view, [&] { player.step(); }); }
    void clickPlay() { runEvent(view, [&] { player.play(); }); }
    void tick() { runEvent(view, [&] { player.timerTick(); }); }

    bool said(const std::string& message) const
    {
        return std::find(view.messages.begin(), view.messages.end(), message) !=
               view.messages.end();
    }
    // Neither stuck nor holding anything: a new Open will work.
    void expectIdle()
    {
        EXPECT_FALSE(player.isOpen());
        EXPECT_FALSE(player.isBusy());
        EXPECT_FALSE(view.timerOn);
        EXPECT_FALSE(view.stepEnabled);
    }

    // A player as at the program's start, for the next case of a table.
    void restart() { slot.emplace(view); }
    // A new player and a new view, which opens `path`.
    void openAfresh(const std::string& path)
    {
        restart();
        view = FakeView();
        view.path = path;
        clickOpen();
    }

    TempDir dir;
    FakeView view;
    std::optional<Player> slot{std::in_place, view};
    Player& player = *slot;
};

// Three solid records at the top-left corner: 10, 20 and 30 gray, 4x2 each,
// with delays 0.25, 0.1 and 0.0551 s.
inline RecordingBuilder threeRecords()
{
    RecordingBuilder b;
    b.header("desk", 640, 480)
        .solid("0.25", 0, 0, 4, 2, 10)
        .solid("0.1", 4, 0, 4, 2, 20)
        .solid("0.0551", 8, 0, 4, 2, 30);
    return b;
}

}  // namespace telmora
