// The movie formats read back by other decoders: giflib for GIF, ffprobe and
// ffmpeg for the videos. Every picture is compared with what the player
// paints and every time with the records' playback times.

#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export/Movie.h"
#include "testing/Commands.h"
#include "testing/PlayerScreen.h"
#include "testing/RecordingBuilder.h"
#include "testing/TempDir.h"
#include "tests/Y4m.h"

using namespace telmora;

namespace {

using Grays = std::vector<std::uint8_t>;

// The screen holds one gray byte per pixel, row after row without padding. A picture stores no end
// of its own: it lasts until the next one's `ms`, or until the movie's `endMs` if it is the last.
struct Seen {
    std::int64_t ms;
    Grays screen;
};

// A movie as a viewer sees it: each picture from its time on, runs of the
// same picture as one, and the time the last one ends.
struct Movie {
    std::vector<Seen> pictures;
    std::int64_t endMs = 0;
    std::map<std::string, std::string> stream;  // what ffprobe says of a video
    double paddingError = 0;  // mean distance from black of the column and row that make a size even
    // Stays false when a reader gives up early, and the GIF reader also takes it back while going
    // through the frames. The other fields may be half filled then, so tests assert this before
    // they look at pictures or times.
    bool read = false;
};

// Drops a screen equal to the last one kept, so a picture written as several frames counts once,
// at the time of its first frame. The GIF and Y4M readers go through here; the video reader
// doesn't, so there a needless repeated frame shows up as one picture too many.
void add(Movie& movie, std::int64_t ms, Grays screen)
{
    if (movie.pictures.empty() || movie.pictures.back().screen != screen)
        movie.pictures.push_back({ms, std::move(screen)});
}

// Composes the frames as a viewer does: each rectangle over the last, its
// transparent pixels keeping what was there.
Movie readGif(const std::string& path, int width, int height)
{
    Movie movie;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        return movie;
    // DGifSlurp decodes the whole file at once. The logical screen must have the size the caller
    // expects, and there must be a global palette of 256 entries; otherwise `read` stays false and
    // no picture is collected.
    if (DGifSlurp(gif) == GIF_OK && gif->SWidth == width && gif->SHeight == height &&
        gif->SColorMap && gif->SColorMap->ColorCount == 256) {
        // Set before the frames are looked at and taken back by the first index outside its
        // palette or the first colour that is not a gray. The loop goes on after that, but the
        // movie counts as unread.
        movie.read = true;
        // One canvas for the whole file, black at first. It is not reset between frames, because a
        // frame may cover just the rectangle that changed and leave the rest to earlier ones.
        Grays canvas(static_cast<std::size_t>(width) * height, 0);
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            GraphicsControlBlock control{};
            // For a frame without a transparent colour giflib sets TransparentColor to -1, which
            // no palette index equals, so all its pixels are painted.
            DGifSavedExtensionToGCB(gif, i, &control);
            const GifImageDesc& d = image.ImageDesc;
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) {
                    int index = image.RasterBits[y * d.Width + x];
                    if (index == control.TransparentColor)
                        continue;
                    // A frame's own palette goes before the global one, as GIF viewers do it.
                    const ColorMapObject* palette = d.ColorMap ? d.ColorMap : gif->SColorMap;
                    // A palette may have fewer entries than the index can name. The check comes
                    // before the lookup so that Colors is not read past its end.
                    if (index >= palette->ColorCount) {
                        movie.read = false;
                        continue;
                    }
                    const GifColorType& c = palette->Colors[index];
                    if (c.Red != c.Green || c.Green != c.Blue)
                        movie.read = false;
                    // The rectangle's corner shifts each pixel into screen coordinates, while the
                    // row length is that of the screen and not that of the frame.
                    canvas[static_cast<std::size_t>(d.Top + y) * width + d.Left + x] = c.Red;
                }
            // The order matters: `endMs` still holds the sum of the earlier delays here, which is
            // this frame's start. Delays count hundredths of a second, so frames with delays of 50
            // and 8 start at 0 and 500 ms and leave the end at 580.
            add(movie, movie.endMs, canvas);
            movie.endMs += 10 * control.DelayTime;
        }
    }
    DGifCloseFile(gif, &error);
    return movie;
}

// Luma back to full range, so that a picture compares with the player's.
std::uint8_t fullRange(int y)
{
    // Video range puts black at 16 and white at 235. So 16 gives 0, 235 gives 255, and 126 gives
    // 110 * 255 / 219 + 0.5 = 128.6, cut to 128. A lossy decoder can return values outside 16 to
    // 235; the clamp keeps these from wrapping around in the cast, so 10 becomes 0 and not a
    // bright gray.
    return static_cast<std::uint8_t>(std::clamp((y - 16) * 255.0 / 219 + 0.5, 0.0, 255.0));
}

// ffprobe and ffmpeg run with their files in `dir`.
Movie readVideo(const TempDir& dir, const std::string& path, int width, int height, bool gray)
{
    // Pixels and times come from separate runs: ffprobe lists the timestamps, ffmpeg writes the
    // bare pixels, and the two are paired by frame number. Each early return below leaves `read`
    // false, though the stream fields are filled by then.
    Movie movie;
    // One run per field, so each answer is a bare value that needs no parsing beyond cutting it at
    // the first line end.
    for (const char* key : {"codec_name", "profile", "pix_fmt", "color_range", "width", "height"}) {
        std::string value = shell(dir, "ffprobe -v error -select_streams v -show_entries stream=" +
                                           std::string(key) + " -of default=nw=1:nk=1 " + q(path))
                                .out;
        movie.stream[key] = value.substr(0, value.find('\n'));
    }
    std::vector<std::int64_t> times;
    std::string pts = shell(dir, "ffprobe -v error -select_streams v -show_entries frame=pts_time "
                                 "-of default=nw=1:nk=1 " + q(path))
                          .out;
    for (const char* at = pts.c_str(); *at;) {
        char* end = nullptr;
        double seconds = std::strtod(at, &end);
        // strtod moved nowhere, so the text is not a number, such as N/A for a frame without a
        // timestamp. Without this return the loop would never get past it.
        if (end == at)
            return movie;
        // Rounded and not cut: a decimal such as 0.033 has no exact double, and cutting its
        // product with 1000 could lose a millisecond.
        times.push_back(std::llround(seconds * 1000));
        at = *end ? end + 1 : end;
    }
    // yuv420p stores one chroma sample for 2 x 2 pixels, so the encoded size must be even: a 13 x
    // 9 screen comes back as 14 x 10. The gray format has no chroma and keeps its size.
    int w = gray ? width : width + width % 2, h = gray ? height : height + height % 2;
    std::string raw = path + ".raw";
    // With passthrough, ffmpeg writes one picture for each decoded frame. Under a constant rate it
    // would repeat or drop pictures to fill the time, and they would no longer pair up with the
    // timestamps. -y lets a later movie of the same name replace the raw file.
    std::string command = "ffmpeg -nostdin -v error -y -i " + q(path) +
                          " -fps_mode passthrough -f rawvideo -pix_fmt " +
                          (gray ? "gray " : "yuv420p ") + q(raw);
    if (shell(dir, command).status != 0)
        return movie;
    std::vector<std::uint8_t> bytes = fileBytes(raw);
    // Gray is one byte a pixel, written as 2 / 2. yuv420p adds two chroma planes of a quarter
    // each, so 3 / 2: 14 x 10 takes 140 + 35 + 35 = 210 bytes.
    std::size_t frameSize = static_cast<std::size_t>(w) * h * (gray ? 2 : 3) / 2;
    // A byte count that doesn't match the timestamps means some picture has no time or some time
    // no picture, and indexing by frame below would run off the data or mix them up.
    if (times.empty() || bytes.size() != times.size() * frameSize)
        return movie;
    movie.read = true;
    double padding = 0, padded = 0;
    for (std::size_t f = 0; f < times.size(); ++f) {
        // Visits just the pixels outside the real picture: in its rows from column `width` on, in
        // rows below it from column 0. For 13 x 9 in 14 x 10 that is 9 + 14 = 23 pixels a frame,
        // each measured against 16, the black of video range. An even or gray picture has none.
        for (int y = 0; y < h; ++y)
            for (int x = y < height ? width : 0; x < w; ++x, ++padded)
                padding += std::abs(bytes[f * frameSize + static_cast<std::size_t>(y) * w + x] - 16);
        Grays screen;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Reads the luma plane alone, which comes first in each frame. Its rows are `w`
                // long, padding included, while just `width` pixels of each are taken.
                std::uint8_t v = bytes[f * frameSize + static_cast<std::size_t>(y) * w + x];
                screen.push_back(gray ? v : fullRange(v));
            }
        // Lossy pictures of one record differ a little: a new picture is
        // one that comes with a timestamp of its own.
        movie.pictures.push_back({times[f], std::move(screen)});
    }
    // Without padding there is nothing to average, and the guard avoids 0 / 0, which would be NaN
    // and fail the comparison in the test.
    movie.paddingError = padded ? padding / padded : 0;
    // The last picture lasts until the end of the container.
    std::string duration =
        shell(dir, "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + q(path))
            .out;
    movie.endMs = std::llround(std::strtod(duration.c_str(), nullptr) * 1000);
    // A Matroska stream has no length of its own: it ends where its last
    // picture, the one before again, stands.
    if (duration.rfind("N/A", 0) == 0 && movie.pictures.size() >= 2) {
        // With frames at 0, 200 and 3200 ms, the last one becomes the end, 3200, and two pictures
        // remain. The time must be taken before the frame is removed. It also replaces the 0 that
        // strtod made of N/A above.
        movie.endMs = movie.pictures.back().ms;
        movie.pictures.pop_back();
    }
    return movie;
}

// Y4M has no timestamps: a frame's number is its time. At 30 frames a second frame 1 is at 33 ms
// and frame 15 at 500, the multiplication coming first so that only the final result is cut. `add`
// then folds the repeats that a constant rate needs into single pictures.
Movie readY4m(const std::string& path, int width, int height, int fps)
{
    Movie movie;
    Stream stream = parseStream(fileBytes(path), static_cast<std::size_t>(width) * height);
    movie.read = stream.wellFormed;
    for (std::size_t i = 0; i < stream.frames.size(); ++i)
        add(movie, static_cast<std::int64_t>(i) * 1000 / fps, stream.frames[i]);
    movie.endMs = static_cast<std::int64_t>(stream.frames.size()) * 1000 / fps;
    return movie;
}

// The caller says what the file holds; the extension is not looked at, so a Matroska movie named
// .gif can be read too. Mkv is the one video read as gray, and the Y4M reader is told 30 frames a
// second, the rate the tests expect of the stream.
Movie readMovie(const TempDir& dir, Format format, const std::string& path, int width, int height)
{
    switch (format) {
    case Format::Gif:
        return readGif(path, width, height);
    case Format::Y4m:
        return readY4m(path, width, height, 30);
    default:
        return readVideo(dir, path, width, height, format == Format::Mkv);
    }
}

// Likeness of two pictures in decibels, higher being closer. `b` must be at least as long as `a`.
// Equal pictures would divide by zero, so 99 stands for them. A picture off by 2 everywhere gives
// 10 * log10(65025 / 4) = 42.1 and passes a limit of 40; one off by 3 gives 38.6 and passes only
// 38.
double psnr(const Grays& a, const Grays& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// Repeatable content that differs along a row and from one run of 13 to the next: with seed 20,
// pixel 14 is 20 + 5 + 3 = 28. Sums past 255 wrap in the cast. Another seed shifts each pixel by
// the same amount, so two patterns of one size differ everywhere unless their seeds are a multiple
// of 256 apart.
std::vector<std::uint8_t> pattern(std::size_t n, int seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + 5 * (i % 13) + 3 * (i / 13));
    return v;
}

// `records` full-screen records of changing content, 0.1 s apart.
std::string moving(const TempDir& dir, int width, int height, int records)
{
    // The seeds go up by 11 a record, so each full-screen record changes every pixel of the one
    // before and none can be merged away.
    RecordingBuilder b;
    b.header("moving", width, height);
    for (int k = 0; k < records; ++k)
        b.record("0.1", 0, 0, width, height,
                 pattern(static_cast<std::size_t>(width) * height, 11 * k));
    return b.writeIn(dir, "moving.qzt");
}

// The number of delays is also the number of records, so `record` must append exactly one for each
// call.
struct Recording {
    const char* name;
    int width, height;
    // Each record's delay text and its timer interval in ms.
    std::vector<std::pair<const char*, int>> delays;
    // `k` counts from 0 here, while the player's screens are asked for by record number from 1.
    std::function<void(RecordingBuilder&, const char* delay, int k)> record;
    std::size_t pictures;  // records that change the screen
};

// The delays include short ones that playback lengthens: 0.05 and 0.04 are played as 120 ms, while
// 0.056 and 0.0551 become 56 and 55. Whoever edits a delay must give the interval the player's
// timer would use, since the expected times are summed from it.
const std::vector<Recording> recordings = {
    {"overlapping rectangles on an odd screen", 13, 9,
     {{"", 120}, {"0.1", 100}, {"0.25", 250}, {"0.05", 120}, {"1.5", 1500}, {"0.0551", 55}},
     [](RecordingBuilder& b, const char* delay, int k) {
         // The 6 x 5 rectangle moves between columns 0 to 4 and rows 0 to 2, so it reaches at most
         // column 10 and row 7 of the 13 x 9 screen. The rest is never painted and has to match
         // the player's starting colour.
         b.record(delay, k % 5, k % 3, 6, 5, pattern(30, 40 * k));
     },
     6},
    {"a box moving over a background", 48, 32,
     {{"0.5", 500}, {"0.08", 80}, {"0.04", 120}, {"0.1", 100}, {"0.056", 56}, {"0.08", 80},
      {"0.3", 300}, {"0.08", 80}},
     [](RecordingBuilder& b, const char* delay, int k) {
         // Only the first record covers the screen. The boxes after it are not erased but leave a
         // trail, each overlapping the last; the final one, k = 7, sits at 28, 14 with gray 242.
         if (k == 0)
             b.record(delay, 0, 0, 48, 32, pattern(48 * 32, 20));
         else
             b.solid(delay, 4 * k, 2 * k, 10, 8, static_cast<std::uint8_t>(200 + 6 * k));
     },
     8},
    {"records that change nothing or reach outside", 20, 10,
     {{"", 120}, {"0.2", 200}, {"0.3", 300}, {"0.2", 200}, {"0.4", 400}},
     [](RecordingBuilder& b, const char* delay, int k) {
         // Records 3 and 4 paint nothing, yet their waits still count: the third picture comes at
         // 200 + 300 + 200 + 400 = 1100 ms. The painting records are 8 x 8 at 15, 5 on a 20 x 10
         // screen, so three columns and three rows of each fall outside and must be clipped.
         if (k == 2)
             b.solid(delay, 0, 0, 0, 4, 9);  // empty
         else if (k == 3)
             b.solid(delay, 30000, 2, 3, 3, 9);  // beyond the screen
         else
             b.record(delay, 15, 5, 8, 8, pattern(64, 60 * k));
     },
     3},
};

// Y4M is left out because its times are known only to a whole frame. Tests that can allow for that
// name it themselves.
const std::vector<Format> movieFormats = {Format::Gif, Format::Mp4, Format::Webm, Format::Mkv};

// What of a width x height screen a movie shows.
struct Framed {
    // The crop is a function of the screen's size, so that one framing suits recordings of
    // different sizes. No value means no crop at all, which is passed on to the exporter as such.
    const char* name;
    // The crop, if any, for the screen's size, and the scale.
    std::function<std::optional<Rectangle>(int width, int height)> crop;
    // A divisor: 2 halves each side, 3 makes it a third.
    int scale;
};

// On the 48 x 32 recording these give the whole screen, a crop of 46 x 30 at 1, 1, the 16 x 12
// corner halved to 8 x 6, and a crop of 47 x 30 at 1, 2 whose width is not a multiple of 3.
const std::vector<Framed> framings = {
    {"the whole screen", [](int, int) { return std::nullopt; }, 1},
    {"cropped", [](int w, int h) { return Rectangle{1, 1, w - 2, h - 2}; }, 1},
    // Records that paint outside it change nothing there.
    {"the top left corner scaled to a half", [](int w, int h) { return Rectangle{0, 0, w / 3, h * 3 / 8}; }, 2},
    {"cropped and scaled to a third", [](int w, int h) { return Rectangle{1, 2, w - 1, h - 2}; }, 3},
};

// gtest builds a new fixture object for each test, so tests don't share a directory. Within a
// test, exports often reuse one name and replace the earlier movie.
class Movies : public ::testing::Test {
protected:
    std::string write(const Recording& r)
    {
        RecordingBuilder b;
        b.header("m", r.width, r.height);
        for (std::size_t k = 0; k < r.delays.size(); ++k)
            r.record(b, r.delays[k].first, static_cast<int>(k));
        return b.writeIn(dir);
    }
    TempDir dir;
};

}  // namespace

// What is expected comes from the player's painting and the table of intervals, not from the
// exporter. Each movie is then decoded by foreign code and compared picture by picture.
TEST_F(Movies, EveryPictureIsThePlayersAtItsPlaybackTime)
{
    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.name);
        std::string path = write(r);
        for (const Framed& f : framings) {
            SCOPED_TRACE(f.name);
            // Framed, only a recording whose pictures are large enough to
            // judge a lossy encoder by.
            const bool whole = f.scale == 1 && !f.crop(r.width, r.height);
            // Leaves out the framed 13 x 9 and 20 x 10 screens, of 117 and 200 pixels, and keeps
            // 48 x 32 with its 1536.
            if (!whole && r.width * r.height < 1000)
                continue;
            // What timed playback shows: record 1 at 0, record k at the sum
            // of the intervals of records 2 .. k, a record that changes
            // nothing shown showing nothing new.
            std::vector<Seen> expected;
            std::int64_t at = 0;
            int width = 0, height = 0;
            for (std::size_t k = 1; k <= r.delays.size(); ++k) {
                // The first record's own delay is skipped because playback starts with it. `k` is
                // a record number from 1, so its interval is at k - 1.
                if (k > 1)
                    at += r.delays[k - 1].second;
                // `width` and `height` receive the size after crop and scale. The readers and the
                // checks of the stream's size below depend on them.
                Grays screen = framedScreen(playerScreen(path, r.width, r.height, static_cast<int>(k)), r.width,
                                            f.crop(r.width, r.height).value_or(Rectangle{0, 0, r.width, r.height}),
                                            f.scale, width, height);
                // Equal neighbours are merged as in `add`, the earlier time staying.
                if (expected.empty() || expected.back().screen != screen)
                    expected.push_back({at, screen});
            }
            if (whole) {
                // Guards the table itself: if an edited recording no longer changed the screen as
                // often as it says, the comparisons below would quietly test less.
                ASSERT_EQ(expected.size(), r.pictures);
            } else if (f.scale == 2) {
                // In the 16 x 12 corner the boxes from k = 4 on start at column 16 or later and
                // show nothing, so fewer pictures must be left than records. Otherwise the framing
                // would not test records that paint outside it.
                ASSERT_LT(expected.size(), r.pictures);
            }
            for (Format format : movieFormats) {
                SCOPED_TRACE(formatName(format));
                std::string out = dir.file(std::string("out.") + formatName(format));
                MovieOptions options;
                options.format = format;
                options.framing.crop = f.crop(r.width, r.height);
                options.framing.scale = f.scale;
                ExportResult result = exportMovie(path, options, out);
                ASSERT_EQ(result.status, 0) << result.message;
                Movie movie = readMovie(dir, format, out, width, height);
                ASSERT_TRUE(movie.read);
                std::string times;
                for (const Seen& p : movie.pictures)
                    times += std::to_string(p.ms) + " ";
                // Must stop the test on a mismatch, since the loop below indexes both lists by the
                // same number.
                ASSERT_EQ(movie.pictures.size(), expected.size()) << times << "end " << movie.endMs;
                bool lossless = format == Format::Gif || format == Format::Mkv;
                // GIF delays are whole hundredths of a second. A picture due at 2025 ms can stand
                // only at 2020 or 2030, hence 5; the videos may be a millisecond off by rounding.
                std::int64_t slack = format == Format::Gif ? 5 : 1;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_NEAR(movie.pictures[i].ms, expected[i].ms, slack);
                    if (lossless)
                        EXPECT_EQ(movie.pictures[i].screen, expected[i].screen);
                    else
                        // A framed picture of a few dozen pixels: each
                        // pixel a lossy encoder gets wrong weighs more.
                        EXPECT_GE(psnr(movie.pictures[i].screen, expected[i].screen), whole ? 40 : 38);
                }
                // The last picture stays 3 s after the last record, whether
                // that changed what is shown or not.
                EXPECT_NEAR(movie.endMs, at + 3000, slack);
                if (format == Format::Mp4 || format == Format::Webm) {
                    EXPECT_EQ(movie.stream["codec_name"], format == Format::Mp4 ? "h264" : "vp9");
                    EXPECT_EQ(movie.stream["profile"], format == Format::Mp4 ? "High" : "Profile 0");
                    EXPECT_EQ(movie.stream["pix_fmt"], "yuv420p");
                    EXPECT_EQ(movie.stream["color_range"], "tv");
                    // An odd side is rounded up to the even one above it, so 13 becomes 14, and
                    // the added column or row has to be nearly black.
                    EXPECT_EQ(movie.stream["width"], std::to_string(width + width % 2));
                    EXPECT_EQ(movie.stream["height"], std::to_string(height + height % 2));
                    EXPECT_LT(movie.paddingError, 3);
                } else if (format == Format::Mkv) {
                    EXPECT_EQ(movie.stream["codec_name"], "ffv1");
                    EXPECT_EQ(movie.stream["pix_fmt"], "gray");
                }
            }
        }
    }
}

namespace {

// Runs telmora-export with `arguments`, standard output into `out` when set.
Ran exportCommand(const TempDir& dir, const std::string& arguments, const std::string& out = "")
{
    // The arguments go through a shell as they are, so callers quote paths with `q` themselves.
    // Just the redirection target is quoted here.
    return shell(dir, std::string(TELMORA_EXPORT) + " " + arguments +
                          (out.empty() ? "" : " > " + q(out)));
}

}  // namespace

// Runs the real command, so option parsing is tested along with the timing. Each screen is a
// single gray, 50 apart from its neighbours, so one pixel tells which record is shown even after
// lossy encoding.
TEST_F(Movies, SpeedIdleLimitFromToAndTheCapMoveThePicturesInEveryFormat)
{
    // Full-screen records of their own gray: record 1 at 0, then 500 ms,
    // a pause of 600 s, 100 ms and 250 ms.
    const int width = 64, height = 48;
    const std::vector<std::pair<const char*, int>> records = {
        {"", 10}, {"0.5", 60}, {"600", 110}, {"0.1", 160}, {"0.25", 210}};
    RecordingBuilder b;
    b.header("pause", width, height);
    for (auto [delay, gray] : records)
        b.solid(delay, 0, 0, width, height, static_cast<std::uint8_t>(gray));
    std::string path = b.writeIn(dir, "pause.qzt");

    // `options` is added behind a fixed --last-frame 1, so an end that isn't set by --to lies 1000
    // ms after the last picture.
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::pair<std::int64_t, int>> pictures;  // time and gray
        std::int64_t endMs;
    };
    // The cut pause makes 500 + 2000 = 2500. Speed divides the recording but not the last
    // picture's wait: 600850 / 2 = 300425, plus 1000. --from counts in recorded time: starting at
    // 0.6 s has used 100 ms of a pause cut to 2 s, so the next picture comes at 1900. With --to
    // 700 the wait after 600.85 s is cut as well, 2850 + 2000 = 4850. Under the cap, 110 and 160
    // lie 100 ms apart, so 160 takes the time 600500.
    const std::vector<Case> cases = {
        {"as recorded", "", {{0, 10}, {500, 60}, {600500, 110}, {600600, 160}, {600850, 210}},
         601850},
        {"idle limit", "--idle-limit 2",
         {{0, 10}, {500, 60}, {2500, 110}, {2600, 160}, {2850, 210}}, 3850},
        {"twice the speed", "--speed 2",
         {{0, 10}, {250, 60}, {300250, 110}, {300300, 160}, {300425, 210}}, 301425},
        // The screen as painted up to 0.3 s comes first; records after
        // 600.7 s are left out and the last picture lasts until then.
        {"from and to", "--from 0.3 --to 600.7 --idle-limit 1000",
         {{0, 10}, {200, 60}, {600200, 110}, {600300, 160}}, 600400},
        {"from inside a cut pause", "--from 0.6 --to 600.7 --idle-limit 2",
         {{0, 60}, {1900, 110}, {2000, 160}}, 2100},
        // At or past the end, the last picture stays until then, whatever
        // --last-frame says.
        {"to just before the last record", "--to 600.849",
         {{0, 10}, {500, 60}, {600500, 110}, {600600, 160}}, 600849},
        {"to the last record's time", "--to 600.85",
         {{0, 10}, {500, 60}, {600500, 110}, {600600, 160}}, 600850},
        {"to past the end, its wait cut", "--to 700 --idle-limit 2",
         {{0, 10}, {500, 60}, {2500, 110}, {2600, 160}, {2850, 210}}, 4850},
        // Pictures closer than 200 ms merge into the earlier one's time,
        // the later picture winning.
        {"a cap of 5 pictures a second", "--fps-cap 5",
         {{0, 10}, {500, 60}, {600500, 160}, {600850, 210}}, 601850},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Y4M runs only for the cases that cut the pause to 2 s. --idle-limit 1000 doesn't contain
        // the text looked for and is skipped with the others.
        for (Format format : {Format::Gif, Format::Mp4, Format::Webm, Format::Mkv, Format::Y4m}) {
            SCOPED_TRACE(formatName(format));
            // A constant rate through a 600 s pause is half a gigabyte.
            if (format == Format::Y4m && c.options.find("--idle-limit 2") == std::string::npos)
                continue;
            std::string out = dir.file(std::string("out.") + formatName(format));
            Ran ran = exportCommand(dir, q(path) + " -o " + q(out) + " --last-frame 1 " + c.options);
            ASSERT_EQ(ran.status, 0) << ran.err;
            Movie movie = readMovie(dir, format, out, width, height);
            ASSERT_TRUE(movie.read);
            // The stream shows a picture from the first frame at or after its time.
            std::int64_t slack = format == Format::Y4m ? 34 : format == Format::Gif ? 5 : 1;
            ASSERT_EQ(movie.pictures.size(), c.pictures.size());
            for (std::size_t i = 0; i < c.pictures.size(); ++i) {
                SCOPED_TRACE(i);
                // At 30 frames a second the picture due at 2850 ms falls between frames 85 and 86
                // and is first seen in frame 86, at 2866. One frame, rounded up to 34 ms, covers
                // this.
                EXPECT_NEAR(movie.pictures[i].ms, c.pictures[i].first, slack);
                // The index is the first pixel of the middle row.
                EXPECT_NEAR(movie.pictures[i].screen[width * height / 2], c.pictures[i].second, 2);
            }
            // The stream's last frame is the one that shows the last picture.
            EXPECT_NEAR(movie.endMs, c.endMs, slack);
        }
    }
}

// Compares two exports of one recording, with the pause in full and cut to a second.
TEST_F(Movies, APauseCostsNothingInAVideo)
{
    // A desktop of 640 x 480: a shaded background with a grid, a window
    // appearing, 600 s of nothing, then one small change.
    const int width = 640, height = 480;
    // The gradient runs from 40 to 151 under grid lines of 200. A plain screen would cost next to
    // nothing to encode, and repeated pictures would hardly show in the file size.
    std::vector<std::uint8_t> desktop(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            desktop[y * width + x] =
                static_cast<std::uint8_t>(x % 40 == 0 || y % 40 == 0 ? 200 : 40 + (x + y) / 10);
    RecordingBuilder b;
    b.header("idle", width, height)
        .record("", 0, 0, width, height, desktop)
        .record("0.5", 100, 100, 200, 100, pattern(200 * 100, 90))
        .record("600", 120, 150, 40, 20, pattern(40 * 20, 30))
        .solid("0.5", 0, 0, 50, 50, 255);
    std::string path = b.writeIn(dir, "idle.qzt");
    std::string out = dir.file("idle.mp4"), cut = dir.file("cut.mp4");
    Ran ran = exportCommand(dir, q(path) + " -o " + q(out));
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_EQ(exportCommand(dir, q(path) + " -o " + q(cut) + " --idle-limit 1").status, 0);
    Movie movie = readMovie(dir, Format::Mp4, out, width, height);
    ASSERT_TRUE(movie.read);
    // The video reader does not merge equal frames, so four pictures also means that no frame was
    // added during the pause.
    ASSERT_EQ(movie.pictures.size(), 4u);
    EXPECT_EQ(movie.pictures[2].ms, 600500);
    EXPECT_LT(std::filesystem::file_size(out), 200000u);
    // Ten minutes of one picture weigh about what one second does.
    EXPECT_LT(std::filesystem::file_size(out), std::filesystem::file_size(cut) * 11 / 10);
}

// First the names that settle no format, which must be refused before a file is created, then the
// ways to choose one.
TEST_F(Movies, TheFormatComesFromTheNameOrFromFormat)
{
    RecordingBuilder b;
    b.header("f", 6, 4).solid("", 0, 0, 6, 4, 77).solid("0.2", 1, 1, 2, 2, 200);
    std::string path = b.writeIn(dir, "f.qzt");
    // An unknown extension, none at all, and a known one that isn't last: for out.GIF.txt only
    // .txt counts.
    for (const char* name : {"out.avi", "out", "out.GIF.txt"}) {
        SCOPED_TRACE(name);
        std::string out = dir.file(name);
        Ran ran = exportCommand(dir, q(path) + " -o " + q(out));
        EXPECT_EQ(ran.status, 2);
        EXPECT_NE(ran.err.find(".gif, .mp4, .webm, .mkv, .y4m, .png"), std::string::npos) << ran.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    struct Case {
        std::string arguments;  // after the recording
        std::string out;        // standard output when empty
        Format format;          // what is written
    };
    // The extension is matched whatever its case, --format wins over the name, as named.gif
    // holding Matroska shows, and with neither the command writes Y4M to standard output.
    const std::vector<Case> cases = {
        {"-o " + q(dir.file("UPPER.GIF")), dir.file("UPPER.GIF"), Format::Gif},
        {"--format gif", dir.file("piped.gif"), Format::Gif},
        {"--format mkv", dir.file("piped.mkv"), Format::Mkv},
        {"--format mp4", dir.file("piped.mp4"), Format::Mp4},
        {"", dir.file("piped.y4m"), Format::Y4m},
        {"-o " + q(dir.file("named.gif")) + " --format mkv", dir.file("named.gif"), Format::Mkv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // With -o the command opens the file itself and `out` only says where to read it back.
        // Without it, standard output is redirected there.
        bool piped = c.arguments.find("-o ") == std::string::npos;
        Ran ran = exportCommand(dir, q(path) + " " + c.arguments, piped ? c.out : "");
        ASSERT_EQ(ran.status, 0) << ran.err;
        Movie movie = readMovie(dir, c.format, c.out, 6, 4);
        ASSERT_TRUE(movie.read);
        ASSERT_EQ(movie.pictures.size(), 2u);
        // Exact in all these formats: 200 ms is 20 hundredths of a second and also frame 6 at 30 a
        // second.
        EXPECT_EQ(movie.pictures[1].ms, 200);
    }
}

// A pipe cannot seek, so the writer can't go back and fill in the length once it is known. The
// reader then takes the end from a final repeated picture, and this must agree with what a regular
// file says.
TEST_F(Movies, AWebmOrMatroskaStreamHoldsTheLastPictureAsLongAsAFileDoes)
{
    RecordingBuilder b;
    b.header("s", 6, 4).solid("", 0, 0, 6, 4, 77).solid("0.2", 1, 1, 2, 2, 200);
    std::string path = b.writeIn(dir, "s.qzt");
    ASSERT_EQ(shell(dir, "mkfifo " + q(dir.file("fifo"))).status, 0);
    for (Format format : {Format::Webm, Format::Mkv}) {
        const std::string name = formatName(format);
        std::string file = dir.file("file." + name);
        ASSERT_EQ(exportCommand(dir, q(path) + " -o " + q(file)).status, 0);
        Movie whole = readMovie(dir, format, file, 6, 4);
        ASSERT_TRUE(whole.read);
        // The second picture at 200 ms plus the default 3 s. Fixing the number here keeps the
        // comparison below from passing with two equally wrong ends.
        ASSERT_EQ(whole.endMs, 3200);
        // The trailing underscore is needed because `export` is a C++ keyword.
        const std::string export_ = std::string(TELMORA_EXPORT) + " " + q(path) + " --format " + name;
        const std::string out = dir.file("streamed." + name);
        // The first script writes to standard output, the second to a named pipe given with -o.
        // Opening a named pipe for writing blocks until someone reads, so cat starts first in the
        // background. `wait $!` then holds the script until cat has written everything; without it
        // the movie could be read back half finished.
        for (const std::string& script :
             {export_ + " | cat > " + q(out),
              "cat " + q(dir.file("fifo")) + " > " + q(out) + " & " + export_ + " -o " +
                  q(dir.file("fifo")) + " && wait $!"}) {
            SCOPED_TRACE(script);
            ASSERT_EQ(shell(dir, script).status, 0);
            Movie streamed = readMovie(dir, format, out, 6, 4);
            ASSERT_TRUE(streamed.read);
            EXPECT_EQ(streamed.endMs, whole.endMs);
            ASSERT_EQ(streamed.pictures.size(), whole.pictures.size());
            for (std::size_t i = 0; i < whole.pictures.size(); ++i) {
                EXPECT_EQ(streamed.pictures[i].ms, whole.pictures[i].ms);
                // Identical pictures score 99, so this one limit serves both the lossless Mkv and
                // the lossy WebM.
                EXPECT_GT(psnr(streamed.pictures[i].screen, whole.pictures[i].screen), 40);
            }
        }
    }
}

// The command runs on a terminal of its own, since the bar is for terminals.
TEST_F(Movies, AProgressBarGoesToATerminalUnlessQuiet)
{
    RecordingBuilder three, one;
    three.header("p", 8, 8).solid("", 0, 0, 8, 8, 1).solid("0.2", 0, 0, 4, 4, 2).solid("0.2", 4, 4, 4, 4, 3);
    one.header("p", 8, 8).solid("", 0, 0, 8, 8, 1);
    struct Case {
        std::string path;
        std::vector<std::string> options;
        std::string shown;  // what the terminal's last line holds; nothing at all when empty
    };
    // Covers the plural, the singular and silence. The blanks at the end belong to the text that
    // must be found.
    const std::vector<Case> cases = {
        {three.writeIn(dir, "three.qzt"), {"--loop", "0"}, "] 100%, 3 pictures   "},
        {three.writeIn(dir, "three.qzt"), {"--quiet"}, ""},
        {one.writeIn(dir, "one.qzt"), {}, "] 100%, 1 picture   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // A list of arguments and not a shell command, so the paths are not quoted.
        std::vector<std::string> argv = {TELMORA_EXPORT, c.path, "-o", dir.file("p.gif")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Ran ran = onTerminal(argv);
        EXPECT_EQ(ran.status, 0);
        // An empty text needs its own check: searching for it would succeed in any output.
        if (c.shown.empty())
            EXPECT_EQ(ran.out, "");
        else
            EXPECT_NE(ran.out.find(c.shown), std::string::npos) << ran.out;
    }
}

TEST_F(Movies, AGifLoopsForEverUnlessToldHowOften)
{
    RecordingBuilder b;
    b.header("l", 4, 4).solid("", 0, 0, 4, 4, 30).solid("0.3", 0, 0, 2, 2, 90);
    std::string path = b.writeIn(dir, "l.qzt");
    // The repeat count after the first time, from the NETSCAPE2.0 block;
    // -1 when there is none.
    auto repeats = [](const std::string& gifPath) {
        int error = 0, count = -1;
        GifFileType* gif = DGifOpenFileName(gifPath.c_str(), &error);
        if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount == 0)
            return -2;
        // giflib attaches the extension blocks that precede an image to that image, so a loop
        // block at the start of the file is found with the first one.
        const SavedImage& first = gif->SavedImages[0];
        // Stops one short of the end because the count is in the block after the one with the
        // name.
        for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
            const ExtensionBlock& e = first.ExtensionBlocks[i];
            if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
                std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0) {
                const ExtensionBlock& sub = first.ExtensionBlocks[i + 1];
                // Byte 0 is the sub-block's identifier and the count follows with its low byte
                // first: 299 is stored as 43 and 1, and 43 + 1 * 256 gives it back.
                count = sub.Bytes[1] | sub.Bytes[2] << 8;
            }
        }
        DGifCloseFile(gif, &error);
        return count;
    };
    // The option counts all showings, the file only the repeats after the first, so 3 becomes 2. A
    // single showing has no block at all, because a count of 0 means for ever. 300 needs the high
    // byte.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0}, {"--loop 0", 0}, {"--loop 1", -1}, {"--loop 3", 2}, {"--loop 300", 299}};
    for (const auto& [option, expected] : cases) {
        SCOPED_TRACE(option);
        std::string out = dir.file("l.gif");
        ASSERT_EQ(exportCommand(dir, q(path) + " -o " + q(out) + " " + option).status, 0);
        EXPECT_EQ(repeats(out), expected);
    }
    // A negative count is a usage error, with the same status 2 as an unknown format.
    EXPECT_EQ(exportCommand(dir, q(path) + " -o " + q(dir.file("x.gif")) + " --loop -1").status, 2);
}

// Damage gives status 1 and a message, yet the movie must be complete and readable up to the last
// whole record.
TEST_F(Movies, ADamagedRecordingGivesAWholeMovieOfItsPlayablePart)
{
    RecordingBuilder b;
    b.header("d", 8, 6).solid("", 0, 0, 8, 6, 40).solid("0.2", 2, 2, 3, 3, 220);
    // The rectangle needs 16 pixels and gets 3. Since whole records come before it, it is left out
    // entirely and two pictures remain.
    b.record("0.2", 0, 0, 4, 4, {1, 2, 3});  // its pixels cut short
    std::string path = b.writeIn(dir, "d.qzt");
    for (Format format : movieFormats) {
        SCOPED_TRACE(formatName(format));
        std::string out = dir.file(std::string("d.") + formatName(format));
        Ran ran = exportCommand(dir, q(path) + " -o " + q(out));
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find("exported records 1 to 2"), std::string::npos) << ran.err;
        Movie movie = readMovie(dir, format, out, 8, 6);
        ASSERT_TRUE(movie.read);
        ASSERT_EQ(movie.pictures.size(), 2u);
        EXPECT_NEAR(movie.pictures[1].ms, 200, format == Format::Gif ? 5 : 1);
        bool lossy = format == Format::Mp4 || format == Format::Webm;
        // Row 3, column 3 lies inside the box of the second record, which covers 2 to 4 both ways.
        EXPECT_NEAR(movie.pictures[1].screen[3 * 8 + 3], 220, lossy ? 8 : 0);
    }

    // A first record cut short is painted as far as it goes, as in the window.
    RecordingBuilder cut;
    // 20 of 48 pixels are there: rows 0 and 1 and the first four of row 2. With no earlier record
    // to fall back on, this part is shown instead of nothing.
    cut.header("c", 8, 6).record("", 0, 0, 8, 6, std::vector<std::uint8_t>(20, 200));
    std::string cutPath = cut.writeIn(dir, "c.qzt");
    for (Format format : movieFormats) {
        SCOPED_TRACE(formatName(format));
        std::string out = dir.file(std::string("c.") + formatName(format));
        Ran ran = exportCommand(dir, q(cutPath) + " -o " + q(out));
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find("exported record 1 as far as the file holds it"), std::string::npos)
            << ran.err;
        Movie movie = readMovie(dir, format, out, 8, 6);
        ASSERT_TRUE(movie.read);
        ASSERT_FALSE(movie.pictures.empty());
        bool lossy = format == Format::Mp4 || format == Format::Webm;
        // Index 19 is the very last pixel the file holds.
        EXPECT_NEAR(movie.pictures[0].screen[2 * 8 + 3], 200, lossy ? 8 : 0);   // row 2: painted
        EXPECT_NEAR(movie.pictures[0].screen[4 * 8 + 3], 0, lossy ? 8 : 0);     // row 4: missing
    }
}

// The wait has to be spread over several frames. The reader adds up their delays and merges their
// equal screens, so the viewer must see just three pictures.
TEST_F(Movies, AGifWaitsLongerThanOneFrameCanSay)
{
    // 700 s is more than the 655.35 s that one frame's delay holds.
    RecordingBuilder b;
    // 700 s is 70000 hundredths, beyond the 65535 of the 16-bit delay field.
    b.header("w", 5, 5).solid("", 0, 0, 5, 5, 10).solid("700", 1, 1, 2, 2, 200).solid("0.3", 0, 0, 1, 1, 99);
    std::string path = b.writeIn(dir, "w.qzt");
    std::string out = dir.file("w.gif");
    ASSERT_EQ(exportCommand(dir, q(path) + " -o " + q(out)).status, 0);
    Movie movie = readGif(out, 5, 5);
    ASSERT_TRUE(movie.read);
    ASSERT_EQ(movie.pictures.size(), 3u);
    EXPECT_EQ(movie.pictures[0].screen, Grays(25, 10));
    EXPECT_EQ(movie.pictures[1].ms, 700000);
    EXPECT_EQ(movie.pictures[1].screen, playerScreen(path, 5, 5, 2));
    EXPECT_EQ(movie.pictures[2].ms, 700300);
    // All waits are multiples of 10 ms, so the times are compared without slack.
    EXPECT_EQ(movie.endMs, 703300);
}

// head leaves after 100 bytes, and the exporter's next writes meet a closed pipe.
TEST_F(Movies, AReaderThatStopsEarlyEndsTheExportQuietly)
{
    // Enough pictures that the movie outgrows the pipe.
    std::string path = moving(dir, 320, 240, 20);
    for (Format format : movieFormats) {
        SCOPED_TRACE(formatName(format));
        Ran ran = shell(dir, std::string(TELMORA_EXPORT) + " " + q(path) + " --format " +
                                 formatName(format) + " | head -c 100 > /dev/null");
        // head itself ends with 0, so the 1 has to come from the exporter. It reports that the
        // movie is incomplete through the status alone, with nothing on standard error.
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, "");
    }
}

// Each timing option here lengthens the movie in a different way, so a size worked out without one
// of them would let the output pass the limit.
TEST_F(Movies, MaxBytesHoldsForEveryOutputAndEveryOption)
{
    // Ten pictures 0.1 s apart: a stream of 28 frames of 3078 bytes fits in
    // 100000 bytes; none of the timing options may take it further, nor may
    // a movie pass its limit.
    std::string path = moving(dir, 64, 48, 10);
    struct Case {
        std::string out;
        std::string options;
    };
    // A frame is 64 * 48 + 6 = 3078 bytes, so 32 of them make 98496 and a 33rd is too much. Slowed
    // to a tenth, the 0.9 s between first and last picture already take about 270 frames. The
    // compressed formats get a limit too small for ten changing pictures.
    const std::vector<Case> cases = {
        {"s.y4m", "--last-frame 100 --max-bytes 100000"},
        {"s.y4m", "--speed 0.1 --max-bytes 100000"},
        {"s.y4m", "--fps-cap 30 --last-frame 20 --max-bytes 100000"},
        {"s.y4m", "--idle-limit 0.05 --last-frame 40 --max-bytes 100000"},
        {"s.y4m", "--from 0.2 --last-frame 40 --max-bytes 100000"},
        {"m.gif", "--max-bytes 2000"},
        {"m.mp4", "--max-bytes 2000"},
        {"m.webm", "--max-bytes 2000"},
        {"m.mkv", "--max-bytes 2000"},
    };
    // The counterpart that must succeed: without it, an exporter that refused any limit would pass
    // the cases below.
    ASSERT_EQ(exportCommand(dir, q(path) + " -o " + q(dir.file("plain.y4m")) + " --max-bytes 100000")
                  .status,
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + " " + c.options);
        Ran ran = exportCommand(dir, q(path) + " -o " + q(dir.file(c.out)) + " " + c.options);
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find("--max-bytes"), std::string::npos) << ran.err;
        // A movie that would pass its limit leaves no partial file under its name.
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.out)));
    }
}

// Calls exportMovie directly to compare the whole message. It must be the same for each format,
// and no file may appear.
TEST_F(Movies, NoFrameRecordOrAStartPastTheEndWritesNothing)
{
    RecordingBuilder header, short_;
    header.header("h", 8, 8);
    // Records at 0, 120 and 240 ms as played; at 0, 33 and 66 ms as recorded.
    short_.header("s", 8, 8).solid("", 0, 0, 8, 8, 1).solid("0.033", 0, 0, 8, 8, 2)
        .solid("0.033", 0, 0, 8, 8, 3);
    std::string none = header.writeIn(dir, "none.qzt"), shortPath = short_.writeIn(dir, "s.qzt");
    // Record 1 without the last byte of its rectangle.
    RecordingBuilder cut = header;
    // `cut` is a copy, so `header.size()` still measures a file without records. That is 14 bytes,
    // and 13 more end the file at byte 27, one byte before the rectangle is whole.
    cut.solid("", 0, 0, 8, 8, 200).bytes().resize(header.size() + 13);
    std::string cutPath = cut.writeIn(dir, "cut.qzt");
    struct Case {
        const char* name;
        std::string path;
        std::int64_t fromMs;
        Pacing pacing;
        // Tells a recording that can't be played from a request that can't be met.
        cli::ExitStatus status;
        std::string said;
    };
    // 241 and 67 are the first milliseconds past the end. The same recording lasts 240 ms as
    // played and 66 as recorded, so the limit and the message both have to follow the pacing.
    const std::vector<Case> cases = {
        {"no frame record", none, 0, Pacing::Played, cli::Stopped,
         "the recording holds no frame record."},
        {"record 1 cut in its rectangle", cutPath, 0, Pacing::Played, cli::Stopped,
         "the recording holds no frame record: record 1: the record starting at byte 14 is cut "
         "short: the file ends at byte 27, at least 1 bytes before the record's end. The file "
         "was cut, or not copied to its end; its rectangle is not whole, so nothing of it can be "
         "painted."},
        {"from past the end", shortPath, 241, Pacing::Played, cli::NothingDone,
         "--from 0:00.241 is past the end of the recording, which lasts 0:00.240."},
        {"from past the end as recorded", shortPath, 67, Pacing::AsRecorded, cli::NothingDone,
         "--from 0:00.067 is past the end of the recording, which lasts 0:00.066."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Format format : {Format::Gif, Format::Mp4, Format::Webm, Format::Mkv, Format::Y4m}) {
            SCOPED_TRACE(formatName(format));
            std::string out = dir.file(std::string("out.") + formatName(format));
            MovieOptions options;
            options.format = format;
            options.time.fromMs = c.fromMs;
            options.pacing = c.pacing;
            ExportResult result = exportMovie(c.path, options, out);
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.message, c.said);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// One recording exported under both pacings, which should differ in the times and in the one
// record that comes too soon.
TEST_F(Movies, AsRecordedTheDelaysAreTheTimes)
{
    // Full-screen records of their own gray; a drag at 33 ms that the
    // player's timer plays at 120 ms, and one wait of 10 ms.
    const std::vector<std::pair<const char*, int>> records = {
        {"", 10}, {"0.033", 40}, {"0.033", 70}, {"0.01", 100}, {"0.5", 130}, {"0.033", 160}};
    RecordingBuilder b;
    b.header("drag", 16, 8);
    for (auto [delay, gray] : records)
        b.solid(delay, 0, 0, 16, 8, static_cast<std::uint8_t>(gray));
    std::string path = b.writeIn(dir, "drag.qzt");
    struct Case {
        Pacing pacing;
        std::vector<std::pair<std::int64_t, int>> pictures;  // time and gray
    };
    // As recorded the times add up to 0, 33, 66, 76, 576 and 609. A sixtieth of a second is 16.7
    // ms, so gray 100 at 76 replaces gray 70 at 66. The later times are still counted from 76, so
    // the merge doesn't shift them. As played, the waits of 33 and 10 ms all become 120.
    const std::vector<Case> cases = {
        {Pacing::Played, {{0, 10}, {120, 40}, {240, 70}, {360, 100}, {860, 130}, {980, 160}}},
        // The wait of 10 ms is shorter than 1/60 s allows: record 4 takes the
        // place of record 3, at its time.
        {Pacing::AsRecorded, {{0, 10}, {33, 40}, {66, 100}, {576, 130}, {609, 160}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pacing == Pacing::Played ? "played" : "as recorded");
        MovieOptions options;
        // Mkv keeps both the exact grays and times to the millisecond, so the lists can be
        // compared for equality.
        options.format = Format::Mkv;
        options.pacing = c.pacing;
        std::string out = dir.file("drag.mkv");
        ExportResult result = exportMovie(path, options, out);
        ASSERT_EQ(result.status, 0) << result.message;
        Movie movie = readMovie(dir, Format::Mkv, out, 16, 8);
        ASSERT_TRUE(movie.read);
        std::vector<std::pair<std::int64_t, int>> pictures;
        // The first pixel stands for the screen, as each record fills it with one gray.
        for (const Seen& p : movie.pictures)
            pictures.emplace_back(p.ms, p.screen[0]);
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(movie.endMs, c.pictures.back().first + 3000);
    }
}
