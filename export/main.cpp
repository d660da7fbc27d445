// telmora-export FILE [--fps N] [--max-bytes BYTES] [-o OUT]: the recording
// as a YUV4MPEG2 stream. telmora-export FILE -o OUT.gif|.mp4|.webm|.mkv
// [options]: the recording as a movie. telmora-export FILE --frame K
// [-o OUT.png]: the screen after record K.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/CommandLine.h"
#include "export/Export.h"
#ifdef TELMORA_MOVIES
#include "export/Movie.h"
#endif

namespace {

const char program[] = "telmora-export";

const char usage[] =
    "usage: telmora-export FILE [--fps N] [--max-bytes BYTES] [-o OUT]\n"
#ifdef TELMORA_MOVIES
    "       telmora-export FILE -o OUT.gif|.mp4|.webm|.mkv [--speed X]\n"
    "              [--idle-limit S] [--from T] [--to T] [--fps-cap N]\n"
    "              [--last-frame S] [--loop N] [--format NAME] [--quiet]\n"
#endif
    "       telmora-export FILE --frame K [-o OUT.png]\n"
    "\n"
    "Writes the recording FILE as timed playback shows it: a YUV4MPEG2 stream, or\n"
    "with --frame one PNG picture of the screen right after record K. OUT is\n"
    "standard output when it is - or not given. A file is written under a\n"
    "temporary name and takes its name only when it is complete.\n"
    "\n"
    "  --fps N            frames per second of the stream, 1 to 1000 (30)\n"
    "  --max-bytes BYTES  the largest stream written (4294967296, that is 4 GiB);\n"
    "                     a larger one is refused before anything is written\n"
    "  --frame K          one picture of the screen after record K (1 is the first)\n"
#ifdef TELMORA_MOVIES
    "  --format NAME      gif, mp4, webm, mkv, y4m or png, over OUT's extension\n"
    "  --speed X          play X times as fast, 0.1 to 100\n"
    "  --idle-limit S     no wait between records longer than S seconds\n"
    "  --from T, --to T   only the part of the recording between these seconds\n"
    "  --fps-cap N        pictures closer than 1/N s merge (GIF 30, video 60)\n"
    "  --last-frame S     how long the last picture stays (3 s; none for y4m)\n"
    "  --loop N           GIF: 0 loops for ever (the default), N plays N times\n"
    "  --quiet            no progress bar\n"
    "MP4 and WebM get an odd width or height padded by one black column or row.\n"
#endif
    "  -o OUT             where to write\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n"
    "  --                 ends the options, for a FILE whose name starts with -\n"
    "\n"
    "Exit status: 0 done, 1 stopped by a problem of the recording or of the\n"
    "output (what was written is whole), 2 nothing done.\n";

bool isTerminal(int fd)
{
#ifdef _WIN32
    return ::_isatty(fd) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace telmora;
#ifdef SIGPIPE
    // A reader that goes away must end the export through its write error,
    // not kill it.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::vector<cli::Option> options = {{"--fps", nullptr, true},
                                        {"--max-bytes", nullptr, true},
                                        {"--frame", nullptr, true},
                                        {"-o", nullptr, true}};
#ifdef TELMORA_MOVIES
    static const char* const movieOptions[] = {"--format", "--fps-cap", "--loop",
                                               "--last-frame", "--speed", "--idle-limit",
                                               "--from", "--to"};
    for (const char* name : movieOptions)
        options.push_back({name, nullptr, true});
    options.push_back({"--quiet"});
#endif
    cli::Arguments args = cli::parse(argc, argv, options);
    if (int status = cli::answerCommon(program, args, usage); status >= 0)
        return status;

    std::uint64_t fps = 30, maxBytes = defaultMaxStreamBytes, frame = 0;
    std::string error;
    if ((args.has("--fps") && !cli::wholeNumber("--fps", args.values["--fps"], 1, 1000, fps, error)) ||
        (args.has("--max-bytes") &&
         !cli::wholeNumber("--max-bytes", args.values["--max-bytes"], 1, UINT64_MAX, maxBytes,
                           error)) ||
        (args.has("--frame") &&
         !cli::wholeNumber("--frame", args.values["--frame"], 1, UINT64_MAX, frame, error,
                           "the number of frame records")))
        return cli::fail(program, error, cli::NothingDone);
    if (frame > 0 && (args.has("--fps") || args.has("--max-bytes")))
        return cli::fail(program, "--frame writes one picture; --fps and --max-bytes are for streams.",
                         cli::NothingDone);
    std::string out = args.has("-o") ? args.values["-o"] : "-";
    const std::string& path = args.files[0];
    std::FILE* progress = isTerminal(2) ? stderr : nullptr;

#ifdef TELMORA_MOVIES
    // The movie's options are read by the movie's own rules, one at a time.
    MovieOptions movie;
    for (const char* name : movieOptions) {
        if (!args.has(name))
            continue;
        std::string value = args.values[name];
        char* one[] = {const_cast<char*>(program), const_cast<char*>(name), value.data()};
        if (takeMovieOption(3, one, 1, movie, error) < 0)
            return cli::fail(program, error, cli::NothingDone);
    }
    if (args.has("--quiet")) {
        char* one[] = {const_cast<char*>(program), const_cast<char*>("--quiet")};
        takeMovieOption(2, one, 1, movie, error);
        progress = nullptr;
    }
    if (!chooseFormat(movie, out, frame > 0, error))
        return cli::fail(program, error, cli::NothingDone);
    movie.fps = static_cast<int>(fps);
    movie.maxBytes = maxBytes;
    if (frame == 0 && needsMovieWriter(movie)) {
        ExportResult result = exportMovie(path, movie, out, progress);
        if (!result.message.empty())
            cli::fail(program, result.message, result.status);
        return result.status;
    }
#endif
    ExportResult result =
        frame > 0 ? exportPicture(path, frame, out)
                  : exportStream(path, static_cast<int>(fps), out, progress, maxBytes);
    if (!result.message.empty())
        cli::fail(program, result.message, result.status);
    return result.status;
}
