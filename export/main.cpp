// telmora-export FILE [--fps N] [--max-bytes BYTES] [-o OUT]: the recording
// as a YUV4MPEG2 stream. telmora-export FILE -o OUT.gif|.mp4|.webm|.mkv
// [options]: the recording as a movie. telmora-export FILE --frame K
// [-o OUT.png]: the screen after record K.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "export/Budget.h"
#include "export/Export.h"
#include "export/Framing.h"
#ifdef TELMORA_MOVIES
#include "export/Movie.h"
#endif
#ifdef TELMORA_HTML
#include "export/WebPage.h"
#endif

namespace {

using namespace telmora;
using cli::Kind;

// The name that starts each refusal, shared with the export code so that both speak as one
// program.
const char* const program = exportProgram;

// What an export writes; an option has an effect on some of them only.
enum Target : std::uint32_t {
    // Each output is one bit, so that an option's row can name several and noEffect can test them
    // with a single AND.
    ToStream = 1,
    ToGif = 2,
    ToVideo = 4,
    ToPicture = 8,
    ToPage = 16,
};
// The outputs that are a run of pictures in time. A web page is left out because it carries the
// recording itself: rows that fit it add ToPage by hand, as --speed does, and --crop does not.
constexpr std::uint32_t timed = ToStream | ToGif | ToVideo;

// The words for the outputs an option is for.
std::string outputsText(std::uint32_t outputs)
{
    // Names come out in the order of this table, whatever order the row joined its bits in. A new
    // Target needs an entry here, or refusals would leave it out.
    std::vector<std::string> names;
    for (auto [output, name] : {std::pair{ToStream, "the stream"}, std::pair{ToGif, "GIF"},
                                std::pair{ToVideo, "video"}, std::pair{ToPicture, "a picture"},
                                std::pair{ToPage, "a web page"}})
        if (outputs & output)
            names.push_back(name);
    std::string text;
    // Commas between names, "and" before the last: timed gives "the stream, GIF and video", and
    // one name stands alone.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The longest last picture every writer holds: MP4 keeps a picture's
// duration in 2^31 ticks of 1/16000 s, about 37 hours; a day leaves room
// for the wait before the last picture.
constexpr std::uint64_t longestLastFrameMs = 86'400'000;

// The program's table of options: help, checks and refusals come from its
// rows, so it runs as long as the list of options and is kept in one piece.
std::vector<cli::Option> exportOptions()
{
    // These rows are there in every build. The key .outputs drives the refusal of options without
    // effect, so it must agree with what write() passes on: --max-memory leaves out ToPage because
    // exportPage takes no memory limit. Defaults in the help text are written by hand and must
    // follow the code that sets them.
    std::vector<cli::Option> options = {
        {.names = {"--fps"},
         .kind = Kind::Whole,
         .value = "N",
         .help = "frames per second of the stream, 1 to 1000 (30)",
         .min = 1,
         .max = 1000,
         .outputs = ToStream},
        {.names = {"--max-bytes"},
         .kind = Kind::Whole,
         .value = "BYTES",
         .help = "the most bytes written (4294967296, that is 4 GiB; a web\n"
                 "page 536870912, 512 MiB); more is refused before anything\n"
                 "is written",
         .min = 1,
         .outputs = timed | ToPage},
        {.names = {"--frame"},
         .kind = Kind::Whole,
         .value = "K",
         .help = "one picture of the screen after record K (1 is the first)",
         .min = 1,
         .maxText = "the number of frame records",
         .outputs = ToPicture},
        {.names = {"--at"},
         .kind = Kind::Time,
         .value = "T",
         .help = "one picture of the screen at time T: seconds (7.5) or\n"
                 "[H:]M:SS[.fff] (1:02:03.5)",
         .max = cli::longestMs,
         .outputs = ToPicture},
        {.names = {"--crop"},
         .kind = Kind::Text,
         .value = "X,Y,W,H",
         .help = "only the W x H pixels of the screen from column X,\n"
                 "row Y on",
         .accepts = [](const std::string& text) { return cropNamed(text).has_value(); },
         .rule = "four whole numbers X,Y,W,H up to 32767, W and H 1 at least",
         .outputs = timed | ToPicture},
        {.names = {"--scale"},
         .kind = Kind::Text,
         .value = "1/N",
         .help = "the picture 1/N the size each way (N is 2, 3 or 4), each\n"
                 "pixel the mean of the N x N screen pixels under it",
         .accepts = [](const std::string& text) { return scaleNamed(text).has_value(); },
         .rule = "1/2, 1/3 or 1/4",
         .outputs = timed | ToPicture},
        {.names = {"--max-memory"},
         .kind = Kind::Whole,
         .value = "BYTES",
         .help = "the most memory the export may take at its peak, as\n"
                 "predicted before anything is written (a quarter of the\n"
                 "machine's memory, at most 4 GiB); a larger export is\n"
                 "refused",
         .min = 1,
         .outputs = timed | ToPicture},
    };
#ifdef TELMORA_MOVIES
    // Only a build with movies knows these rows. Several ranges here are what later casts rely on:
    // --fps-cap stops at 1000 and --loop at 65536, so both fit an int in readMovieOptions.
    const std::vector<cli::Option> movie = {
        {.names = {"--format"},
         .kind = Kind::Text,
         .value = "NAME",
         .help = "gif, mp4, webm, mkv, y4m or png, over OUT's extension",
         .accepts = [](const std::string& name) { return formatNamed(name).has_value(); },
         .rule = "one of " + formatNames()},
        {.names = {"--speed"},
         .kind = Kind::Decimal,
         .value = "X",
         .help = "play X times as fast, 0.1 to 100",
         .low = 0.1,
         .high = 100,
         .outputs = timed | ToPage},
        {.names = {"--idle-limit"},
         .kind = Kind::Seconds,
         .value = "S",
         .help = "no wait between records longer than S seconds",
         .max = cli::longestMs,
         .outputs = timed | ToPage},
        {.names = {"--from"},
         .kind = Kind::Time,
         .value = "T",
         .help = "only the part of the recording from T on, written as --at T\n"
                 "(a web page opens at T)",
         .max = cli::longestMs,
         .outputs = timed | ToPage},
        {.names = {"--to"},
         .kind = Kind::Time,
         .value = "T",
         .help = "only the part of the recording up to T (a web page stops\n"
                 "playing there)",
         .max = cli::longestMs,
         .outputs = timed | ToPage},
        {.names = {"--as-recorded"},
         .help = "time each record by its delay as written, where the player\n"
                 "waits 0.12 s for a delay of 0.055 s or less",
         .outputs = timed},
        {.names = {"--fps-cap"},
         .kind = Kind::Whole,
         .value = "N",
         .help = "pictures closer than 1/N s merge (GIF 30, video 60)",
         .min = 1,
         .max = 1000,
         .outputs = timed},
        {.names = {"--last-frame"},
         .kind = Kind::Seconds,
         .value = "S",
         .help = "how long the last picture stays, 0 to 86400 (3, y4m none)",
         .max = longestLastFrameMs,
         .outputs = timed},
        {.names = {"--loop"},
         .kind = Kind::Whole,
         .value = "N",
         .help = "GIF: 0 loops for ever (the default), N plays N times",
         .max = 65536,
         .outputs = ToGif},
        {.names = {"--quiet"}, .help = "no progress bar"},
    };
    // The order of the rows is kept: common options, then those for movies, with -o last.
    options.insert(options.end(), movie.begin(), movie.end());
#endif
    options.push_back({.names = {"-o"}, .kind = Kind::Text, .value = "OUT", .help = "where to write"});
    return options;
}

std::string usage(const std::vector<cli::Option>& options)
{
    // Neighbouring string literals are joined before any + applies, so the #ifdef blocks can add
    // or drop lines without an operator. The forms at the top are written by hand and need a
    // change when an option is added; the option list comes from the table.
    return "usage: telmora-export FILE [--fps N] [--max-bytes BYTES] [-o OUT]\n"
#ifdef TELMORA_MOVIES
           "       telmora-export FILE -o OUT.gif|.mp4|.webm|.mkv [--speed X]\n"
           "              [--idle-limit S] [--from T] [--to T] [--as-recorded]\n"
           "              [--fps-cap N] [--last-frame S] [--loop N] [--format NAME]\n"
           "              [--quiet]\n"
#endif
           "       telmora-export FILE --frame K [-o OUT.png]\n"
           "       telmora-export FILE --at T [-o OUT.png]\n"
           "       each with [--crop X,Y,W,H] [--scale 1/N] [--max-memory BYTES]\n"
#ifdef TELMORA_HTML
           "       telmora-export FILE -o OUT.html [--speed X] [--idle-limit S]\n"
           "              [--from T] [--to T] [--max-bytes BYTES]\n"
#endif
           "\n"
#ifdef TELMORA_MOVIES
           "Writes the recording FILE as timed playback shows it, in the format of OUT's\n"
           "extension: a GIF, an MP4 (H.264), WebM (VP9) or MKV (lossless FFV1) video,\n"
           "or a YUV4MPEG2 stream; or, with --frame or --at, one PNG picture of the\n"
           "screen. OUT is standard output when it is - or not given, but never a\n"
           "terminal: give -o OUT there, or a pipe. A file is written under a temporary\n"
           "name and takes its name only when it is complete.\n"
#ifdef TELMORA_HTML
           "OUT.html is one web page that plays the recording, offline.\n"
#endif
#else
           "Writes the recording FILE as timed playback shows it: a YUV4MPEG2 stream, or\n"
           "with --frame or --at one PNG picture of the screen. OUT is standard output\n"
           "when it is - or not given, but never a terminal: give -o OUT there, or a\n"
           "pipe. A file is written under a temporary name and takes its name only when\n"
           "it is complete.\n"
#endif
           "\n" +
           cli::optionsHelp(options) +
           "\n"
#ifdef TELMORA_MOVIES
           "MP4 and WebM get an odd width or height padded by one black column or row.\n"
#endif
           "An option that has no effect on what is written is refused.\n"
           "\n"
           "Exit status: 0 done, 1 stopped by a problem of the recording or of the\n"
           "output (what was written is whole), 2 nothing done.\n";
}

// The first option given that has no effect on `target`, chosen as
// `chosenBy` says, in one line; empty when every option counts.
std::string noEffect(const std::vector<cli::Option>& options, const cli::Arguments& args,
                     Target target, const std::string& chosenBy)
{
    // Looks at the options in args.given order and stops at the first misfit. With --loop 3 -o
    // a.mp4, the row has ToGif (2) and the target is ToVideo (4); 2 & 4 is 0, so the answer is
    // "--loop has no effect with -o a.mp4: it is for GIF." Names are compared with a row's first
    // name only, so an alias would have to arrive here as that name.
    for (const std::string& name : args.given)
        for (const cli::Option& option : options)
            if (option.names.front() == name && !(option.outputs & target))
                return name + " has no effect with " + chosenBy + ": it is for " +
                       outputsText(option.outputs) + ".";
    // Empty is the good answer here, unlike in chooseTarget and readRequest, where nullopt is.
    return "";
}

// Turns an export's result into the exit status. The message is told whenever there is one, so a
// Stopped export can report its problem after a usable output was written.
int finish(const ExportResult& result)
{
    if (!result.message.empty())
        cli::fail(program, result.message, result.status);
    return result.status;
}

// What the arguments ask for.
struct Request {
    std::string path;
    Destination out;
    std::uint64_t fps = 30;
    std::uint64_t frame = 0;  // the record a picture shows, 0 for none
    std::optional<std::int64_t> atMs;  // the time a picture shows
    Target target = ToStream;
    // The format's name as the refusal to write to a terminal words it; chooseTarget sets it
    // together with target.
    std::string formatText;
    Framing framing;
    // Zero is only a placeholder: readRequest puts in the user's limit or the default before any
    // export sees it.
    std::uint64_t maxMemory = 0;
#ifdef TELMORA_MOVIES
    MovieOptions movie;
#endif

    // Record numbers start at 1, so 0 can mean none. A time cannot do the same, as --at 0 is a
    // valid moment, so there the optional being set is what counts.
    bool picture() const { return frame > 0 || atMs; }
};

#ifdef TELMORA_MOVIES
Target targetOf(Format format)
{
    // Whatever is not PNG, YUV4MPEG2 or GIF counts as video, so a new format falls there unless it
    // gets a case of its own.
    return format == Format::Png   ? ToPicture
           : format == Format::Y4m ? ToStream
           : format == Format::Gif ? ToGif
                                   : ToVideo;
}
#endif

// Whether `out` names a web page: its extension is .html, case aside.
bool namesPage(const std::string& out)
{
    constexpr std::string_view extension = ".html";
    // The name must be longer than the extension: a bare ".html" is no page, while "a.HTML" is.
    // This also keeps the subtraction below from wrapping.
    if (out.size() <= extension.size())
        return false;
    const std::string tail = out.substr(out.size() - extension.size());
    // The cast matters because tolower is undefined for negative values, which a plain char of a
    // UTF-8 name may have.
    return std::equal(tail.begin(), tail.end(), extension.begin(), extension.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Settles what `request` writes; why it cannot be written, if it cannot.
std::optional<std::string> chooseTarget(const cli::Arguments& args, Request& request)
{
    // An explicit --format beats the extension: -o a.html --format gif skips this branch and is
    // settled as a movie format.
    if (namesPage(request.out.target()) && !args.has("--format")) {
#ifdef TELMORA_HTML
        // A page shows the whole recording in time, so a request for a single picture contradicts
        // it. This must be caught here, since returning from this branch skips the format checks
        // below.
        if (request.picture())
            return std::string(request.frame > 0 ? "--frame" : "--at") + " writes a PNG picture, not a web page.";
        request.target = ToPage;
        request.formatText = "html";
        return std::nullopt;
#else
        return std::string("this telmora-export was built without web pages (TELMORA_HTML is OFF).");
#endif
    }
#ifdef TELMORA_MOVIES
    MovieOptions& movie = request.movie;
    if (args.has("--format")) {
        // Dereferenced without a test because the row's accepts takes only names that formatNamed
        // knows; loosening that check would break this line.
        movie.format = *formatNamed(args.text("--format"));
        movie.formatChosen = true;
    }
    // chooseFormat words its refusal for --frame.
    const std::optional<Format> named =
        movie.formatChosen ? movie.format : formatOfOutput(request.out.target());
    // Caught before chooseFormat, or --at 5 -o a.gif would be refused in words about --frame. With
    // no format named, as for standard output, the choice is left to chooseFormat.
    if (request.atMs && named && *named != Format::Png)
        return "--at writes a PNG picture, not " + std::string(formatName(*named)) + ".";
    std::string error;
    if (!chooseFormat(movie, request.out, request.picture(), error))
        return error;
    // Must follow chooseFormat, which settles movie.format from the request; target and formatText
    // are then read from that one value and so cannot disagree.
    request.target = targetOf(movie.format);
    request.formatText = formatName(movie.format);
#else
    (void)args;
    // Without movies there are two outputs only, and the extension of OUT plays no part except for
    // .html above.
    request.target = request.picture() ? ToPicture : ToStream;
    request.formatText = request.picture() ? "png" : "y4m";
#endif
    return std::nullopt;
}

// What chose the output, in the words of a refusal.
std::string chosenBy(const cli::Arguments& args, const Request& request)
{
    // Goes from the strongest choice to the weakest: a picture option decides over a format name,
    // and --format over OUT's extension. "-o -" names standard output, so it ends at the last line
    // like no -o at all.
    if (request.frame > 0)
        return "--frame";
    if (request.atMs)
        return "--at";
    if (args.has("--format"))
        return "--format " + args.text("--format");
    if (args.has("-o") && !request.out.standardOutput())
        return "-o " + request.out.target();
    return "the stream to standard output";
}

// Reads `request` from the arguments; why they do not go together, if they do not.
std::optional<std::string> readRequest(const std::vector<cli::Option>& options,
                                       const cli::Arguments& args, Request& request)
{
    request.path = args.files[0];
    request.out = args.text("-o", standardOutputName);
    request.fps = args.whole("--fps", 30);
    // The row's least value is 1, so 0 can only mean that --frame was not given.
    request.frame = args.whole("--frame", 0);
    request.atMs = args.ms("--at");
    if (args.has("--crop"))
        request.framing.crop = cropNamed(args.text("--crop"));
    // The default text 1/1 is outside the scales the option allows; value_or(1) makes it the full
    // size should scaleNamed refuse it.
    request.framing.scale = scaleNamed(args.text("--scale", "1/1")).value_or(1);
    // The machine's default is worked out only when no limit was given.
    request.maxMemory = args.has("--max-memory") ? args.whole("--max-memory", 0) : defaultMaxMemory();
    // Checked first, because picture() is true for either and write() looks at the time first, so
    // --frame would be dropped without a word.
    if (request.frame > 0 && request.atMs)
        return "--frame and --at both choose the picture; give one of them.";
    // The order of these checks counts: chooseTarget sets the target that noEffect compares the
    // options with, and the formatText that the terminal refusal uses.
    if (std::optional<std::string> why = chooseTarget(args, request))
        return why;
    if (std::string why = noEffect(options, args, request.target, chosenBy(args, request)); !why.empty())
        return why;
    // Comes last, so that arguments that contradict each other are reported even when standard
    // output is a terminal. Nothing has been opened by this point.
    if (request.out.terminal())
        return "will not write " + request.formatText +
               " data to a terminal: give -o OUT, or pipe standard output to a program.";
    return std::nullopt;
}

#ifdef TELMORA_MOVIES
void readMovieOptions(const cli::Arguments& args, Request& request)
{
    MovieOptions& movie = request.movie;
    // The --fps row allows 1 to 1000, so the narrowing loses nothing.
    movie.fps = static_cast<int>(request.fps);
    movie.time.speed = args.decimal("--speed", 1);
    movie.time.idleLimitMs = args.ms("--idle-limit");
    movie.time.fromMs = args.ms("--from").value_or(0);
    movie.time.toMs = args.ms("--to");
    // Zero stands for no cap given, which the row's least value of 1 keeps apart from a user's
    // choice.
    movie.fpsCap = static_cast<int>(args.whole("--fps-cap", 0));
    movie.loop = static_cast<int>(args.whole("--loop", 0));
    // Stays optional because 0 is a valid length: --last-frame 0 must differ from leaving the
    // option out.
    movie.lastFrameMs = args.ms("--last-frame");
    movie.quiet = args.has("--quiet");
    movie.maxBytes = args.whole("--max-bytes", defaultMaxStreamBytes);
    movie.pacing = args.has("--as-recorded") ? Pacing::AsRecorded : Pacing::Played;
    movie.framing = request.framing;
    movie.maxMemory = request.maxMemory;
}
#endif

int write(const cli::Arguments& args, Request& request)
{
#ifdef TELMORA_HTML
    // Handled before the rest because a page has its own options and its own default size limit,
    // 512 MiB where the stream and movies take defaultMaxStreamBytes.
    if (request.target == ToPage) {
        PageOptions page;
        page.time.speed = args.decimal("--speed", 1);
        page.time.idleLimitMs = args.ms("--idle-limit");
        page.time.fromMs = args.ms("--from").value_or(0);
        page.time.toMs = args.ms("--to");
        page.maxBytes = args.whole("--max-bytes", defaultMaxPageBytes);
        return finish(exportPage(request.path, page, request.out));
    }
#endif
    // Progress goes to standard error, as standard output may carry the export itself, and only
    // when a person can see it there; a null pointer stands for no progress.
    std::FILE* progress = isTerminal(2) && !args.has("--quiet") ? stderr : nullptr;
#ifdef TELMORA_MOVIES
    // Must run before needsMovieWriter, which judges the options filled in here.
    readMovieOptions(args, request);
    // The plain stream paces as the player does.
    if (!request.picture() && (needsMovieWriter(request.movie) || request.movie.pacing != Pacing::Played))
        return finish(exportMovie(request.path, request.movie, request.out, progress));
#endif
    // Asked before picture(), which is also true for a time; the other way round, --at would reach
    // exportPicture with record 0.
    if (request.atMs)
        return finish(
            exportPictureAt(request.path, *request.atMs, request.out, request.framing, request.maxMemory));
    if (request.picture())
        return finish(exportPicture(request.path, request.frame, request.out, request.framing, request.maxMemory));
    // What remains is the plain stream: no picture, and in a build with movies nothing that calls
    // for the movie writer.
    return finish(exportStream(request.path, static_cast<int>(request.fps), request.out, progress,
                               args.whole("--max-bytes", defaultMaxStreamBytes), request.framing,
                               request.maxMemory));
}

}  // namespace

int main(int argc, char** argv)
{
    // The one table serves the parser, the help and, through the lambda's reference, noEffect; it
    // lives in main so that it outlasts the run.
    const std::vector<cli::Option> options = exportOptions();
    // A reader that goes away must end the export through its write error,
    // not kill it.
    return cli::run(program, argc, argv, options, usage(options), [&](const cli::Arguments& args) {
        Request request;
        // A refusal here leaves with NothingDone, status 2, before any export has started, so an
        // existing OUT is left as it was.
        if (std::optional<std::string> why = readRequest(options, args, request))
            return cli::fail(program, *why, cli::NothingDone);
        return write(args, request);
    });
}
