#pragma once

#include <cstddef>
#include <cstdint>

#include "player/PlayerView.h"
#include "recording/Format.h"
#include "recording/RecordingFile.h"

namespace telmora {

// Reads the pixels of one record, which follow its header in the file, and
// paints them: only the part that falls on the drawing area is read, a
// piece at a time, straight into the view's memory where it offers some,
// and the rest is skipped.
class RecordPixels {
public:
    // Rows are read this many bytes at a time, or one at a time when larger:
    // a piece that stays in the processor's cache on its way to the view.
    static constexpr std::size_t rowReadBytes = std::size_t{1} << 17;
    // Bytes between the parts of two rows that are read are skipped when
    // there are at least this many, and read through when fewer.
    static constexpr std::size_t skipBytes = std::size_t{1} << 14;
    // Rows read straight into the view come in reads of at most this many
    // bytes, or as many as the view's memory holds: the fewer the reads, the
    // less each byte costs.
    static constexpr std::size_t inPlaceReadBytes = std::size_t{1} << 20;

    // With eventsBetweenRows, the window's events are processed after every
    // row painted. readBuf is the player's, which other commands may use
    // between two rows.
    RecordPixels(RecordingFile& recording, PlayerView& view, Bytes& readBuf, bool eventsBetweenRows);

    // Takes the pixel block of the record just read as the one to paint.
    void start(const Rectangle& rect);
    // Reads the drawn part of every row into readBuf, for a tick to paint.
    void hold();
    // Paints the block's pixels as the rectangle at (x, y) of the recorded
    // screen, below the control strip, reading them first as far as readBuf
    // does not hold them yet.
    void draw(int x, int y, int w, int h);

private:
    // Reads the drawn part of the block's rows from `row` on into readBuf, as
    // many as a piece holds.
    void readRows(int row);
    // The same, straight into the view's memory for the rows when it offers
    // some and they are whole rows of the block; false when it does not.
    bool readRowsInPlace(int x, int y, int row);
    // Passes the next n bytes of the block in the file without reading
    // them, or on to its byte `at`.
    void pass(std::uint64_t n);
    void passTo(std::uint64_t at);
    // Skips what is left of the block in the file.
    void skipRest() { passTo(block.size); }

    RecordingFile& recording;
    PlayerView& view;
    Bytes& readBuf;
    bool eventsBetweenRows;
    // The pixel block of the record being painted or waiting for its tick:
    // the part of it that falls on the drawing area, from its top-left
    // corner, which of those rows readBuf holds, and how much of the block
    // is still ahead in the file.
    struct PixelBlock {
        std::size_t width = 0;
        std::uint64_t size = 0, passed = 0;
        int drawnWidth = 0, drawnRows = 0;
        int firstRow = 0, rows = 0;
        std::size_t stride = 0;
        // Those rows were read straight into the view's memory, this many
        // bytes of them, rather than into readBuf.
        bool inPlace = false;
        std::size_t inPlaceBytes = 0;
        // readBuf holds all of them, read before the tick paints them.
        bool held = false;
        // The file ended inside the block: nothing after that is read.
        bool cut = false;
    } block;
};

}  // namespace telmora
