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
    if (delay)
        *delay = delaySeconds(header.delayText);
    rect = header.rect;
    return true;
}

void Player::startBlock(const Rectangle& rect)
{
    // Rows land below the strip and columns from the left edge, so the part
    // on the drawing area starts at the block's top-left corner.
    const AreaSize area = view.drawingArea();
    auto within = [](long long room, int length) {
        return static_cast<int>(std::clamp<long long>(room, 0, std::max(length, 0)));
    };
    block = PixelBlock{};
    block.width = static_cast<std::size_t>(std::max(rect.w, 0));
    block.size = static_cast<std::uint64_t>(block.width) * static_cast<std::uint64_t>(std::max(rect.h, 0));
    block.drawnWidth = within(static_cast<long long>(area.width) - rect.x, rect.w);
    if (block.drawnWidth > 0)
        block.drawnRows =
            within(static_cast<long long>(area.height) - topStripHeight - rect.y, rect.h);
}

void Player::pass(std::uint64_t n)
{
    if (n == 0 || block.cut)
        return;
    const std::uint64_t passed = recording.skip(n);
    block.passed += passed;
    block.cut = passed < n;
}

void Player::readRows(int row)
{
    const std::size_t drawn = static_cast<std::size_t>(block.drawnWidth);
    // Where little of a row is left out, whole rows come in one read; where
    // much is, each row's drawn part comes alone and the rest is skipped.
    const bool whole = block.width - drawn < skipBytes;
    pass(static_cast<std::uint64_t>(row) * block.width - block.passed);
    if (block.cut)
        return;
    const int rows = whole ? static_cast<int>(std::clamp<std::size_t>(
                                 rowReadBytes / block.width, 1, static_cast<std::size_t>(block.drawnRows - row)))
                           : 1;
    const std::size_t want = whole ? static_cast<std::size_t>(rows) * block.width : drawn;
    // A buffer grown for a timed record is given back, not kept for pieces.
    if (readBuf.capacity() > 2 * rowReadBytes)
        Bytes().swap(readBuf);
    recording.readField(want, readBuf);
    block.passed += readBuf.size();
    block.cut = readBuf.size() < want;
    block.firstRow = row;
    block.rows = rows;
    block.stride = whole ? block.width : drawn;
}

void Player::holdRows()
{
    const std::size_t drawn = static_cast<std::size_t>(block.drawnWidth);
    const std::uint64_t bytes = static_cast<std::uint64_t>(block.drawnRows) * drawn;
    readBuf.clear();
    if (readBuf.capacity() > bytes + rowReadBytes)
        Bytes().swap(readBuf);
    // Only as much as the file can still hold, so that a claim far beyond
    // the file costs nothing.
    const std::uint64_t left =
        recording.size() > recording.position() ? recording.size() - recording.position() : 0;
    readBuf.reserve(static_cast<std::size_t>(std::min(bytes, left)));
    auto append = [this](std::size_t n) {
        const std::size_t had = readBuf.size();
        recording.appendField(n, readBuf);
        block.passed += readBuf.size() - had;
        block.cut = readBuf.size() - had < n;
    };
    if (drawn == block.width) {
        append(static_cast<std::size_t>(bytes));
    } else {
        for (int row = 0; row < block.drawnRows && !block.cut; ++row) {
            pass(static_cast<std::uint64_t>(row) * block.width - block.passed);
            if (!block.cut)
                append(drawn);
        }
    }
    block.firstRow = 0;
    block.rows = block.drawnRows;
    block.stride = drawn;
    skipRest();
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
        startBlock(rect);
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
    const bool events = reads == PixelReads::WithRecord;
    const std::size_t drawn =
        std::min(static_cast<std::size_t>(block.drawnWidth), static_cast<std::size_t>(std::max(w, 0)));
    if (block.drawnRows == 0)
        skipRest();
    for (int r = 0; r < h; ++r) {
        if (r < block.drawnRows) {
            if (r >= block.firstRow + block.rows && !block.cut) {
                readRows(r);
                // The last rows in hand: the rest is not shown, and is
                // passed before they are painted, as if read with them.
                if (block.firstRow + block.rows >= block.drawnRows)
                    skipRest();
            }
            // readBuf is looked at afresh for every row: a command run inside
            // processPendingEvents() may have replaced it. A row cut short by
            // the end of the file is painted as far as it goes.
            if (r >= block.firstRow && r < block.firstRow + block.rows) {
                std::size_t k = static_cast<std::size_t>(r - block.firstRow) * block.stride;
                if (k < readBuf.size())
                    view.paintRow(x, y + r + topStripHeight, readBuf.data() + k,
                                  std::min(drawn, readBuf.size() - k));
            }
        }
        if (events)
            view.processPendingEvents();
    }
    skipRest();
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
        startBlock(rect);
        if (reads == PixelReads::WithRecord)
            holdRows();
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
