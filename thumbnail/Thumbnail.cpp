#include "thumbnail/Thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "cli/CommandLine.h"
#include "output/Memory.h"
#include "output/Output.h"
#include "output/Png.h"
#include "player/Player.h"
#include "player/WindowSize.h"

namespace telmora {

namespace {

// Thrown by the view through the player, which stops the recording on its
// way out, once the view has painted its budget.
class BudgetSpent : public std::runtime_error {
public:
    BudgetSpent() : std::runtime_error("the thumbnail's budget of bytes is spent") {}
};

// The memory a picture of fitWidth x fitHeight takes at its peak, from a
// screen `screenWidth` wide whose painted rectangle is `painted`: the
// screen's pages under each painted row, the picture, and the sums of a
// row of it, with the program.
std::uint64_t thumbnailPeak(int screenWidth, const Rectangle& painted, int fitWidth, int fitHeight)
{
    constexpr std::uint64_t page = 4096, program = std::uint64_t{4} << 20;
    const auto rows = static_cast<std::uint64_t>(std::max(painted.h, 0));
    const auto rowBytes = static_cast<std::uint64_t>(std::max(painted.w, 0));
    const std::uint64_t screen =
        std::min(rows * (rowBytes + page), rows * static_cast<std::uint64_t>(screenWidth) + page);
    const std::uint64_t picture = static_cast<std::uint64_t>(fitWidth) * static_cast<std::uint64_t>(fitHeight);
    return program + screen + picture + 16 * static_cast<std::uint64_t>(fitWidth) + 12 * rowBytes;
}

}  // namespace

// Rounds to nearest in whole numbers. With `longest` 256, 640 x 480 gives (640 * 256 + 320) / 640
// = 256 and (480 * 256 + 320) / 640 = 192. A 1000 x 1 strip would come to (256 + 500) / 1000 = 0
// rows, which is raised to 1.
void fittedSize(int width, int height, int longest, int& fitWidth, int& fitHeight)
{
    fitWidth = std::max(width, 1);
    fitHeight = std::max(height, 1);
    const std::int64_t longer = std::max(fitWidth, fitHeight);
    // A `longest` below 1 sets no limit.
    if (longest < 1 || longer <= longest)
        return;
    auto scaled = [&](int side) {
        return static_cast<int>(std::max<std::int64_t>(1, (side * std::int64_t{longest} + longer / 2) / longer));
    };
    // `longer` was taken before this assignment, so overwriting fitWidth leaves the ratio for the
    // height unchanged.
    fitWidth = scaled(fitWidth);
    fitHeight = scaled(fitHeight);
}

// In whole numbers: across, screen column c spans [c * fitWidth, (c + 1) *
// fitWidth) and picture column j spans [j * width, (j + 1) * width), so a
// picture pixel covers width * height units of area and a screen pixel, at
// most two picture columns wide and two rows high, fitWidth * fitHeight.
GrayPicture areaAverage(const std::uint8_t* screen, int width, int height, Rectangle painted,
                        int fitWidth, int fitHeight)
{
    GrayPicture picture;
    // The picture may not be larger than the screen: the split below gives a screen pixel two
    // picture columns at most, which holds just while fw <= w.
    picture.width = std::clamp(fitWidth, 1, std::max(width, 1));
    picture.height = std::clamp(fitHeight, 1, std::max(height, 1));
    const std::int64_t fw = picture.width, fh = picture.height, w = width, h = height;
    picture.pixels.assign(static_cast<std::size_t>(fw * fh), 0);
    const int x0 = std::max(painted.x, 0), x1 = std::min(painted.x + painted.w, width);
    const int y0 = std::max(painted.y, 0), y1 = std::min(painted.y + painted.h, height);
    // Leaves the picture black. It also catches a screen of zero width or height before anything
    // is divided by w or by the area.
    if (!screen || x0 >= x1 || y0 >= y1)
        return picture;

    // Each painted column's first picture column and the part of it there;
    // the rest goes to the next.
    std::vector<std::int32_t> column(static_cast<std::size_t>(x1 - x0));
    // For a screen 5 wide shrunk to 2, screen column 2 spans [4, 6) and picture column 0 ends at
    // 5: j is 0, the first part is 1 and the other 1 goes to picture column 1.
    std::vector<std::int64_t> firstPart(column.size());
    for (int c = x0; c < x1; ++c) {
        const std::int64_t start = c * fw;
        const std::int64_t j = start / w;
        column[static_cast<std::size_t>(c - x0)] = static_cast<std::int32_t>(j);
        firstPart[static_cast<std::size_t>(c - x0)] = std::min((j + 1) * w, start + fw) - start;
    }
    const std::int64_t area = w * h;
    // The spare entry takes the second part of the last screen column. That part is always 0, but
    // it is added without a test.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(fw) + 1);
    for (std::int64_t r = 0; r < fh; ++r) {
        const std::int64_t top = r * h, bottom = (r + 1) * h;
        // Screen rows that touch picture row r, the end rounded up, then cut to the painted rows.
        // With height 5 shrunk to 2, row 1 spans [5, 10) and takes screen rows 2 to 4.
        const std::int64_t first = std::max<std::int64_t>(top / fh, y0);
        const std::int64_t last = std::min<std::int64_t>((bottom + fh - 1) / fh, y1);
        if (first >= last)
            continue;
        std::fill(sums.begin(), sums.end(), 0);
        for (std::int64_t y = first; y < last; ++y) {
            // The height of the overlap: in that example screen row 2 spans [4, 6), so it gives 1
            // to picture row 0 and 1 to row 1.
            const std::int64_t down = std::min((y + 1) * fh, bottom) - std::max(y * fh, top);
            const std::uint8_t* row = screen + y * w;
            for (int c = x0; c < x1; ++c) {
                const std::uint64_t level = row[c];
                if (level == 0)
                    continue;
                const auto k = static_cast<std::size_t>(c - x0);
                const auto j = static_cast<std::size_t>(column[k]);
                sums[j] += level * static_cast<std::uint64_t>(firstPart[k] * down);
                sums[j + 1] += level * static_cast<std::uint64_t>((fw - firstPart[k]) * down);
            }
        }
        std::uint8_t* out = picture.pixels.data() + r * fw;
        // Divides by the full area even where part of it was not painted, so the unpainted part
        // counts as black. Half the area is added first to round to nearest.
        for (std::int64_t j = 0; j < fw; ++j)
            out[j] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(j)] +
                                                static_cast<std::uint64_t>(area / 2)) /
                                               static_cast<std::uint64_t>(area));
    }
    return picture;
}

ThumbnailView::ThumbnailView(std::string path, std::uint64_t pixelBudget)
    : path(std::move(path)), pixelBudget(pixelBudget)
{
}

double ThumbnailView::twipsPerPixelX() { return twipsPerPixelAt96Dpi; }
double ThumbnailView::twipsPerPixelY() { return twipsPerPixelAt96Dpi; }
int ThumbnailView::pathFieldHeight() { return pathFieldHeightAt96Dpi; }

// Open's outer size taken apart again at 96 dpi, as the window does.
void ThumbnailView::setWindowWidth(double twips)
{
    flat.resize(std::max(0, static_cast<int>(std::lround((twips - frameWidthTwips) / twipsPerPixelAt96Dpi))),
                flat.height());
}

void ThumbnailView::setWindowHeight(double twips)
{
    flat.resize(flat.width(),
                std::max(0, static_cast<int>(std::lround(
                                (twips - frameHeightTwips - stripHeightTwips - pathFieldHeightAt96Dpi) /
                                twipsPerPixelAt96Dpi))));
}

void ThumbnailView::paintRow(int x, int y, const std::uint8_t* grays, std::size_t count)
{
    // Rows the screen drops were read all the same, and count.
    if (paintedBytes >= pixelBudget)
        throw BudgetSpent();
    paintedBytes += count;
    flat.paintRow(x, y, grays, count);
}

void ThumbnailView::showMessage(Notice notice, const std::string& text)
{
    lastNotice = notice;
    hasNotice = true;
    lastMessage = text;
}

Thumbnail makeThumbnail(const std::string& path, int longest, std::uint64_t budget, std::uint64_t maxMemory)
{
    Thumbnail result;
    result.status = cli::NothingDone;
    // The file's size and identity, from the system; the player opens it
    // again and tells why when it cannot.
    std::uint64_t fileBytes = 0;
    std::string ignored;
    if (std::FILE* file = openRegularFile(path, ignored)) {
        describeOpenFile(file, fileBytes, result.identity);
        std::fclose(file);
    }
    ThumbnailView view(path, budget);
    Player player(view, Player::PixelReads::RowByRow);
    std::string failure;
    try {
        player.open();
        // Most recordings begin with a whole screen, then change it bit by
        // bit: a third of the way through what follows the first record
        // shows what they are about.
        const std::uint64_t first = player.position();
        const std::uint64_t until =
            std::min(first + (fileBytes > first ? (fileBytes - first) / 3 : 0), budget);
        while (player.isOpen() && player.position() < until)
            player.step();
    } catch (const BudgetSpent&) {
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // A recording that goes bad further on is shown as far as it plays.
    if (view.painted().w == 0) {
        if (!failure.empty())
            result.message = failure;
        else if (view.told(Notice::NotARecording))
            result.message = cli::quoted(path) + " is not a recording: it does not start with " +
                             cli::quoted(std::string(magic)) + ".";
        else if (!view.screen())
            result.message = cli::quoted(path) + " records a screen of " + std::to_string(view.width()) +
                             " x " + std::to_string(view.height()) +
                             " pixels; a thumbnail needs one pixel at least each way.";
        else
            result.message = cli::quoted(path) + " paints nothing on its recorded screen" +
                             (view.message().empty() ? "" : " before \"" + view.message() + "\"") + ".";
        return result;
    }
    int fitWidth = 0, fitHeight = 0;
    fittedSize(view.width(), view.height(), longest, fitWidth, fitHeight);
    const std::uint64_t need = thumbnailPeak(view.width(), view.painted(), fitWidth, fitHeight);
    if (need > maxMemory) {
        // The longest side that fits, found by halving the steps.
        int low = 0, high = std::max(fitWidth, fitHeight);
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            int w = 0, h = 0;
            fittedSize(view.width(), view.height(), mid, w, h);
            if (thumbnailPeak(view.width(), view.painted(), w, h) <= maxMemory)
                low = mid;
            else
                high = mid - 1;
        }
        result.message = "a thumbnail of " + std::to_string(fitWidth) + "×" + std::to_string(fitHeight) +
                         " would take about " + std::to_string(need) + " bytes (" + bytesText(need) +
                         ") of memory at its peak, more than --max-memory " + std::to_string(maxMemory) +
                         " (" + bytesText(maxMemory) + "); " +
                         (low > 0 ? "--size " + std::to_string(low) + " fits, or " : std::string()) +
                         "--max-memory BYTES allows more.";
        return result;
    }
    result.picture = areaAverage(view.screen(), view.width(), view.height(), view.painted(),
                                 fitWidth, fitHeight);
    result.status = cli::Done;
    return result;
}

int writeThumbnail(const std::string& path, int longest, const std::string& out,
                   std::string& message, std::uint64_t budget, std::uint64_t maxMemory)
{
    Thumbnail thumbnail = makeThumbnail(path, longest, budget, maxMemory);
    if (thumbnail.status != cli::Done) {
        message = thumbnail.message;
        return thumbnail.status;
    }
    Output output(thumbnailProgram);
    if (!output.open(out, path, thumbnail.identity)) {
        message = output.message();
        return cli::NothingDone;
    }
    const GrayPicture& picture = thumbnail.picture;
    if (!writePng(output, picture.pixels.data(), picture.width, picture.height) || !output.commit()) {
        output.discard();
        message = output.message();
        return cli::Stopped;
    }
    return cli::Done;
}

}  // namespace telmora
