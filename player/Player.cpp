#include "player/Player.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace telmora {

namespace {

constexpr std::string_view magic = "KASPUL01";
constexpr std::string_view recordMarker = "REC";

bool holds(const Bytes& bytes, std::string_view text)
{
    return std::equal(bytes.begin(), bytes.end(), text.begin(), text.end(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// Screen names are stored one byte per character; Latin-1 maps each byte to a
// character, and the view takes UTF-8.
std::string latin1ToUtf8(const Bytes& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

}  // namespace

int Player::field16(std::size_t offset) const
{
    // A field cut short by the end of the file reads its missing bytes as 0.
    auto at = [this](std::size_t i) -> std::uint8_t { return i < readBuf.size() ? readBuf[i] : 0; };
    return Dec16(at(offset), at(offset + 1));
}

void Player::open()
{
    // An error here leaves everything as it was, including a recording that
    // is still playing.
    recording.open(view.pathText());
    try {
        readInto(8);
        if (!holds(readBuf, magic)) {
            view.showMessage("Not a KASPUL01 file!");
            recording.close();
            return;
        }
        readInto(1);
        std::size_t nameLength = readBuf.empty() ? 0 : readBuf[0];
        Bytes name = recording.readField(nameLength);
        view.setCaption("TELMORA - [" + latin1ToUtf8(name) + "]");

        readInto(4);
        screenWidth = field16(0);
        screenHeight = field16(2);
        view.setCaption(view.caption() + " " + std::to_string(screenWidth) + "x" +
                        std::to_string(screenHeight));
        // The path field's height is added as a count of pixels, unconverted:
        // that sum is the window's designed outer size, and views take the
        // recorded screen back out of it by the same sum.
        view.setWindowWidth(view.twipsPerPixelX() * screenWidth + 100);
        view.setWindowHeight(view.twipsPerPixelY() * screenHeight + 1000 +
                             view.pathFieldHeight() + 50);
    } catch (const std::exception&) {
        // A header that cannot be read must not hold the slot, or no other
        // recording could be opened.
        recording.close();
        throw;
    }
    busy = false;
    step();
}

bool Player::readRecord(Rect& rect, double* delay)
{
    readInto(3);
    if (!holds(readBuf, recordMarker)) {
        view.showMessage("BAD FRAMEBUFFER DATA!");
        stopRecording();
        return false;
    }
    readInto(1);
    std::size_t delayLength = readBuf.empty() ? 0 : readBuf[0];
    readInto(delayLength);
    if (delay)
        *delay = delaySeconds(std::string_view(reinterpret_cast<const char*>(readBuf.data()),
                                               readBuf.size()));
    readInto(1);
    // The rectangle comes as a 4-byte piece (x, y) and a 5-byte piece
    // (w, h and one byte of padding).
    readInto(4);
    rect.x = field16(0);
    rect.y = field16(2);
    readInto(5);
    rect.w = field16(0);
    rect.h = field16(2);
    readInto(static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h));
    return true;
}

void Player::stopRecording()
{
    recording.close();
    busy = false;
    view.disableTimer();
}

void Player::step()
{
    if (busy)
        return;
    busy = true;
    view.setStepEnabled(false);
    try {
        Rect rect{};
        if (!readRecord(rect, nullptr))
            return;
        drawFrame(rect.x, rect.y, rect.w, rect.h);
        busy = false;
        if (recording.atEnd()) {
            view.showMessage("end of file!");
            stopRecording();
        } else {
            view.setStepEnabled(true);
        }
    } catch (const std::exception&) {
        stopRecording();
        throw;
    }
}

void Player::drawFrame(int x, int y, int w, int h)
{
    const std::size_t width = static_cast<std::size_t>(std::max(w, 0));
    for (int r = 0; r < h; ++r) {
        // readBuf is looked at afresh for every row: a command run inside
        // processPendingEvents() may have replaced it.
        std::size_t k = static_cast<std::size_t>(r) * width;
        std::size_t count = k < readBuf.size() ? std::min(width, readBuf.size() - k) : 0;
        if (count > 0)
            view.paintRow(x, y + r + topStripHeight, readBuf.data() + k, count);
        view.processPendingEvents();
    }
}

void Player::unload()
{
    recording.close();
    view.endProgram();
}

void Player::play()
{
    if (view.timingChecked()) {
        timedstart();
        return;
    }
    try {
        for (;;) {
            // A step still painting further up, or a timed record waiting
            // for its tick, would make every step here return at once: stop
            // instead of spinning.
            if (busy)
                break;
            if (recording.atEnd()) {
                // Only a tick can have painted the last record without
                // noticing the end; finish the recording as a step would.
                view.showMessage("end of file!");
                stopRecording();
                break;
            }
            step();
            view.processPendingEvents();
        }
    } catch (const std::exception&) {
        // Any failure of the loop ends playback with the same message.
    }
    view.showMessage("playback stopped.");
}

void Player::timedstart()
{
    if (busy)
        return;
    busy = true;
    view.setStepEnabled(false);
    try {
        if (recording.atEnd()) {
            view.showMessage("end of file!");
            stopRecording();
            return;
        }
        Rect rect{};
        double delay = 0;
        if (!readRecord(rect, &delay))
            return;
        pendingX = rect.x;
        pendingY = rect.y;
        pendingWidth = rect.w;
        pendingHeight = rect.h;
        int interval = timerInterval(delay);
        view.setTimerInterval(interval);
        view.enableTimer();
    } catch (const std::exception&) {
        stopRecording();
        throw;
    }
}

void Player::timerTick()
{
    // The timer runs only while a record waits for it; no later tick may
    // repaint stale bytes.
    view.disableTimer();
    drawFrame(pendingX, pendingY, pendingWidth, pendingHeight);
    busy = false;
    play();
}

int timerInterval(double seconds)
{
    if (!(std::fabs(seconds) <= FLT_MAX))
        throw RecordingError(ErrorKind::Overflow,
                             "Overflow: a frame's delay is too large to be held.");
    float t = static_cast<float>(seconds);
    // Recorded delays this short are not worth obeying; they pace at 0.12 s.
    if (!(t > 0.055f))
        t = 0.12f;
    double ms = std::nearbyint(static_cast<double>(t) * 1000.0);
    if (ms > INT32_MAX || ms < INT32_MIN)
        throw RecordingError(ErrorKind::Overflow,
                             "Overflow: a frame's delay of " + std::to_string(t) +
                                 " s is longer than the timer can wait.");
    return static_cast<int>(ms);
}

void runEvent(PlayerView& view, const std::function<void()>& command)
{
    std::string failure;
    try {
        command();
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    view.showMessage(failure);
}

}  // namespace telmora
