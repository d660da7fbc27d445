#pragma once

// A small picture of a recording, for file managers: the real Player paints
// the first part of the recording into memory through a view of its own, and
// the recorded screen is shrunk by area averaging.

#include <cstdint>
#include <string>
#include <vector>

#include "player/PlayerView.h"
#include "player/WindowlessView.h"
#include "recording/Format.h"
#include "recording/Platform.h"

namespace telmora {

// The thumbnailer's name, in its messages.
inline constexpr char thumbnailProgram[] = "telmora-thumbnail";

// Gray levels row by row.
struct GrayPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The size of a width x height picture whose longer side is at most
// `longest`: the aspect kept, never enlarged, each side 1 at least.
void fittedSize(int width, int height, int longest, int& fitWidth, int& fitHeight);

// The width x height screen (row by row) shrunk to fitWidth x fitHeight,
// neither larger than the screen: each pixel is the mean of the screen's area
// under it, a pixel it covers in part weighed by the part, rounded to the
// nearest level. Only the `painted` rectangle is read; the rest of the
// screen is black.
GrayPicture areaAverage(const std::uint8_t* screen, int width, int height, Rectangle painted,
                        int fitWidth, int fitHeight);

// Bytes of a recording a thumbnail reads, however long it is, and one read of
// a record's rows past them: a cold disk reads them within a fraction of a
// second.
inline constexpr std::uint64_t thumbnailReadBudget = std::uint64_t{64} << 20;

// A PlayerView with no window: the drawing area is the recorded screen, as
// large as the outer size Open asks for says, black where nothing was
// painted; events never wait and there is no timer, for the thumbnail only
// steps. Once `pixelBudget` bytes of rows or more were painted, a paint
// throws, which ends the command that paints.
class ThumbnailView : public PlayerView {
public:
    ThumbnailView(std::string path, std::uint64_t pixelBudget);

    std::string pathText() override { return path; }
    std::string caption() override { return captionText; }
    void setCaption(const std::string& text) override { captionText = text; }
    double twipsPerPixelX() override;
    double twipsPerPixelY() override;
    int pathFieldHeight() override;
    void setWindowWidth(double twips) override;
    void setWindowHeight(double twips) override;
    void setStepEnabled(bool) override {}
    void setPixel(int x, int y, std::uint8_t gray) override { paintRow(x, y, &gray, 1); }
    void paintRow(int x, int y, const std::uint8_t* grays, std::size_t count) override;
    void showMessage(Notice notice, const std::string& text) override;
    void processPendingEvents() override {}
    bool timingChecked() override { return false; }
    void setTimerInterval(int) override {}
    void enableTimer() override {}
    void disableTimer() override {}
    void endProgram() override {}

    int width() const { return flat.width(); }
    int height() const { return flat.height(); }
    // Null until Open has sized the screen, and for a screen with no pixel.
    const std::uint8_t* screen() const { return flat.data(); }
    // The smallest rectangle that holds every pixel painted on the screen;
    // empty when none was.
    Rectangle painted() const { return flat.painted(); }
    // The message the player showed last, and what it told.
    const std::string& message() const { return lastMessage; }
    bool told(Notice notice) const { return hasNotice && lastNotice == notice; }

private:
    std::string path;
    std::string captionText;
    std::uint64_t pixelBudget;
    std::uint64_t paintedBytes = 0;
    FlatScreen flat;
    std::string lastMessage;
    Notice lastNotice = Notice::Error;
    bool hasNotice = false;
};

struct Thumbnail {
    // An exit status of the command-line rule: Done with a picture, otherwise
    // NothingDone with the reason in `message`.
    int status = 0;
    std::string message;
    GrayPicture picture;
    // Of the recording, for the output, which must never be the recording.
    FileIdentity identity;
};

// The recorded screen as the player paints it up to a third of the way
// through the file, or as far as `budget` bytes of it go if that comes
// first, shrunk to at most `longest` pixels a side. A record that goes bad
// ends the painting there; there is a picture when something was painted.
// A picture whose making would take more than `maxMemory` bytes at the
// peak is refused before it is made, naming a --size that fits.
Thumbnail makeThumbnail(const std::string& path, int longest,
                        std::uint64_t budget = thumbnailReadBudget, std::uint64_t maxMemory = UINT64_MAX);

// Writes makeThumbnail's picture as a PNG to `out` through an Output,
// so that a failure leaves no file. Returns an exit status, with `message`
// set when it is not Done.
int writeThumbnail(const std::string& path, int longest, const std::string& out,
                   std::string& message, std::uint64_t budget = thumbnailReadBudget,
                   std::uint64_t maxMemory = UINT64_MAX);

}  // namespace telmora
