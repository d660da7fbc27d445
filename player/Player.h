#pragma once

#include <cstdint>
#include <functional>

#include "player/PlayerView.h"
#include "player/WindowSize.h"
#include "recording/Format.h"
#include "recording/RecordingFile.h"

namespace telmora {

// The playback logic. Every command is a window event's handler; they nest
// through PlayerView::processPendingEvents(), and `busy` is the only guard.
class Player {
public:
    // How a record's pixels are read. With the record, as the window needs
    // them: a step reads them while it paints them, events processed after
    // every row, and timed playback reads them when it reads the record, for
    // its tick to paint. Or row by row, only while they are painted, timed
    // playback's tick included, with no events between rows, for a view that
    // paints nothing between them. Either way only the part of a record that
    // falls on the drawing area is read, a piece of rowReadBytes at a time,
    // and the rest is skipped: a record costs a piece, or what the drawing
    // area holds while a timed record waits for its tick.
    enum class PixelReads { WithRecord, RowByRow };
    // Rows are read this many bytes at a time, or one at a time when larger:
    // a piece that stays in the processor's cache on its way to the view.
    static constexpr std::size_t rowReadBytes = std::size_t{1} << 17;
    // Bytes between the parts of two rows that are read are skipped when
    // there are at least this many, and read through when fewer.
    static constexpr std::size_t skipBytes = std::size_t{1} << 14;

    explicit Player(PlayerView& view, PixelReads reads = PixelReads::WithRecord)
        : view(view), reads(reads)
    {
    }

    void open();
    void step();
    void play();
    void timedstart();
    void timerTick();
    void unload();

    bool isOpen() const { return recording.isOpen(); }
    bool isBusy() const { return busy; }
    // Bytes of the open recording read so far; 0 when none is open.
    std::uint64_t position() const { return recording.position(); }
    // The screen size of the recording opened last.
    int recordedWidth() const { return screenWidth; }
    int recordedHeight() const { return screenHeight; }
    // The rectangle of the record that timed playback read last.
    Rectangle pending() const { return {pendingX, pendingY, pendingWidth, pendingHeight}; }
    // What the last read brought in.
    const Bytes& lastRead() const { return readBuf; }

private:
    // Step, told whether it paints the first record, as Open's step does.
    void step(bool first);
    // Reads one frame record up to its pixels, which come next in the file.
    // False after a bad marker or the end of the data (already reported and
    // stopped).
    bool readRecord(Rectangle& rect, double* delay, bool first);
    // Takes the pixel block of the record just read as the one to paint.
    void startBlock(const Rectangle& rect);
    // Reads the drawn part of the block's rows from `row` on into readBuf, as
    // many as a piece holds.
    void readRows(int row);
    // Reads the drawn part of every row into readBuf, for the tick.
    void holdRows();
    // Passes the next n bytes of the block in the file without reading them.
    void pass(std::uint64_t n);
    // Skips what is left of the block in the file.
    void skipRest() { pass(block.size - block.passed); }
    // Paints the block's pixels as the rectangle at (x, y) of the recorded
    // screen, below the control strip, reading them first as far as readBuf
    // does not hold them yet.
    void drawFrame(int x, int y, int w, int h);
    // Leaves playback in the state a user can go on from: nothing open,
    // nothing waiting, Step FB disabled.
    void stopRecording();
    FormatReader reader() { return FormatReader(recording, readBuf, false); }

    int screenWidth = 0;
    int screenHeight = 0;
    bool busy = false;
    Bytes readBuf;
    int pendingX = 0;
    int pendingY = 0;
    int pendingWidth = 0;
    int pendingHeight = 0;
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
        // The file ended inside the block: nothing after that is read.
        bool cut = false;
    } block;
    RecordingFile recording;
    PlayerView& view;
    PixelReads reads;
};

// The error boundary of one window event: an error that escapes the command
// is shown as a message and goes no further.
// False when the command failed.
bool runEvent(PlayerView& view, const std::function<void()>& command);

}  // namespace telmora
