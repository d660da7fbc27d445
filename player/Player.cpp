#include "player/Player.h"

#include <algorithm>
#include <string>

namespace telmora {

void Player::open()
{
    // An error here leaves everything as it was, including a recording that
    // is still playing.
    recording.open(view.pathText());
    try {
        if (!reader().readMagic()) {
            view.showMessage(Notice::NotARecording, "Not a KASPUL01 file!");
            recording.close();
            return;
        }
        Bytes name;
        reader().readScreenName(name);
        view.setCaption("TELMORA - [" + screenNameCaption(name) + "]");

        reader().readScreenSize(screenWidth, screenHeight);
        view.setCaption(view.caption() + " " + std::to_string(screenWidth) + "x" +
                        std::to_string(screenHeight));
        // The path field's height is added as a count of pixels, unconverted:
        // that sum is the window's designed outer size, and views take the
        // recorded screen back out of it by the same sum.
        view.setWindowWidth(outerWidthTwips(view.twipsPerPixelX(), screenWidth));
        view.setWindowHeight(
            outerHeightTwips(view.twipsPerPixelY(), screenHeight, view.pathFieldHeight()));
    } catch (const std::exception&) {
        // A header that cannot be read must not hold the slot, or no other
        // recording could be opened.
        recording.close();
        throw;
    }
    busy = false;
    step(true);
}

bool Player::readRecord(Rectangle& rect, double* delay, bool first)
{
    const std::uint64_t markerAt = recording.position();
    RecordHeader header;
    if (reader().readRecordHeader(header) == PieceRead::BadMarker) {
        // Past the first record, a marker with no byte in the file means
        // the data ended: the file was cut while it played, and what was
        // read ahead of the cut is gone from it. A recording with no record
        // at all is bad data, as are bytes that are there but not a marker.
        bool ended = !first && (readBuf.empty() || !recording.holdsByteAt(markerAt));
        if (ended)
            view.showMessage(Notice::EndOfFile, "end of file!");
        else
            view.showMessage(Notice::BadData, "BAD FRAMEBUFFER DATA!");
        stopRecording();
        return false;
    }
    if (delay) {
        *delay = delaySeconds(header.delayText);
        pendingDelayText = header.delayText;
    }
    rect = header.rect;
    if (reads == PixelReads::WholeRecord)
        recording.readField(static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h),
                            readBuf);
    return true;
}

void Player::stopRecording()
{
    recording.close();
    busy = false;
    view.disableTimer();
}

void Player::step() { step(false); }

void Player::step(bool first)
{
    if (busy)
        return;
    busy = true;
    view.setStepEnabled(false);
    try {
        Rectangle rect;
        if (!readRecord(rect, nullptr, first))
            return;
        drawFrame(rect.x, rect.y, rect.w, rect.h);
        busy = false;
        if (recording.atEnd()) {
            view.showMessage(Notice::EndOfFile, "end of file!");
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
    if (reads == PixelReads::RowByRow) {
        // Rows come in reads of about rowReadBytes, or one row when a row is
        // larger. A row cut short by the end of the file is painted as far
        // as it goes, and the rows after it get nothing, as with a whole
        // record.
        const int rowsPerRead =
            static_cast<int>(std::max<std::size_t>(1, rowReadBytes / std::max<std::size_t>(width, 1)));
        for (int r = 0; r < h;) {
            int rows = std::min(rowsPerRead, h - r);
            recording.readField(width * static_cast<std::size_t>(rows), readBuf);
            for (int i = 0; i < rows; ++i, ++r) {
                std::size_t k = static_cast<std::size_t>(i) * width;
                if (k >= readBuf.size())
                    return;
                view.paintRow(x, y + r + topStripHeight, readBuf.data() + k,
                              std::min(width, readBuf.size() - k));
            }
            if (readBuf.size() < width * static_cast<std::size_t>(rows))
                return;
        }
        return;
    }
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
                view.showMessage(Notice::EndOfFile, "end of file!");
                stopRecording();
                break;
            }
            step();
            view.processPendingEvents();
        }
    } catch (const std::exception&) {
        // Any failure of the loop ends playback with the same message.
    }
    view.showMessage(Notice::PlaybackStopped, "playback stopped.");
}

void Player::timedstart()
{
    if (busy)
        return;
    busy = true;
    view.setStepEnabled(false);
    try {
        if (recording.atEnd()) {
            view.showMessage(Notice::EndOfFile, "end of file!");
            stopRecording();
            return;
        }
        Rectangle rect;
        double delay = 0;
        if (!readRecord(rect, &delay, false))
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

bool runEvent(PlayerView& view, const std::function<void()>& command)
{
    std::string failure;
    try {
        command();
        return true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    view.showMessage(Notice::Error, failure);
    return false;
}

}  // namespace telmora
