#include "player/RecordPixels.h"

#include <algorithm>

#include "player/WindowSize.h"

namespace telmora {

RecordPixels::RecordPixels(RecordingFile& recording, PlayerView& view, Bytes& readBuf, bool eventsBetweenRows)
    : recording(recording), view(view), readBuf(readBuf), eventsBetweenRows(eventsBetweenRows)
{
}

void RecordPixels::start(const Rectangle& rect)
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

void RecordPixels::passTo(std::uint64_t at)
{
    if (at > block.passed)
        pass(at - block.passed);
}

void RecordPixels::pass(std::uint64_t n)
{
    if (n == 0 || block.cut)
        return;
    const std::uint64_t passed = recording.skip(n);
    block.passed += passed;
    block.cut = passed < n;
}

void RecordPixels::readRows(int row)
{
    const std::size_t drawn = static_cast<std::size_t>(block.drawnWidth);
    // Where little of a row is left out, whole rows come in one read; where
    // much is, each row's drawn part comes alone and the rest is skipped.
    const bool whole = block.width - drawn < skipBytes;
    passTo(static_cast<std::uint64_t>(row) * block.width);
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
    block.inPlace = false;
}

bool RecordPixels::readRowsInPlace(int x, int y, int row)
{
    if (static_cast<std::size_t>(block.drawnWidth) != block.width ||
        block.passed != static_cast<std::uint64_t>(row) * block.width)
        return false;
    int rows = static_cast<int>(std::clamp<std::size_t>(inPlaceReadBytes / block.width, 1,
                                                        static_cast<std::size_t>(block.drawnRows - row)));
    std::uint8_t* memory = view.rowsInPlace(x, y + row + topStripHeight, block.drawnWidth, rows);
    if (!memory || rows <= 0)
        return false;
    const std::size_t want = static_cast<std::size_t>(rows) * block.width;
    const std::size_t got = recording.readInto(memory, want);
    block.passed += got;
    block.cut = got < want;
    block.firstRow = row;
    block.rows = rows;
    block.stride = block.width;
    block.inPlace = true;
    block.inPlaceBytes = got;
    return true;
}

void RecordPixels::hold()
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
            passTo(static_cast<std::uint64_t>(row) * block.width);
            if (!block.cut)
                append(drawn);
        }
    }
    block.firstRow = 0;
    block.rows = block.drawnRows;
    block.stride = drawn;
    block.inPlace = false;
    block.held = true;
    skipRest();
}

void RecordPixels::draw(int x, int y, int w, int h)
{
    const bool events = eventsBetweenRows;
    const std::size_t drawn =
        std::min(static_cast<std::size_t>(block.drawnWidth), static_cast<std::size_t>(std::max(w, 0)));
    if (block.drawnRows == 0)
        skipRest();
    for (int r = 0; r < h; ++r) {
        if (r < block.drawnRows) {
            if (r >= block.firstRow + block.rows && !block.cut) {
                if (!readRowsInPlace(x, y, r))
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
                if (block.inPlace) {
                    if (k < block.inPlaceBytes)
                        view.paintedInPlace(x, y + r + topStripHeight,
                                            std::min(drawn, block.inPlaceBytes - k));
                } else if (k < readBuf.size()) {
                    view.paintRow(x, y + r + topStripHeight, readBuf.data() + k,
                                  std::min(drawn, readBuf.size() - k));
                }
            }
        }
        if (events)
            view.processPendingEvents();
    }
    skipRest();
    // What a timed record held is let go once it is painted.
    if (block.held && readBuf.capacity() > 2 * rowReadBytes)
        Bytes().swap(readBuf);
}

}  // namespace telmora
