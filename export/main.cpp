// telmora-export FILE [--fps N] [-o OUT]: the recording as a YUV4MPEG2 stream.
// telmora-export FILE -o OUT.gif|.mp4|.webm|.mkv [options]: the recording as a movie.
// telmora-export FILE --frame K -o OUT.png: the screen after record K.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "export/Export.h"
#include "export/Movie.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: telmora-export FILE [--fps N] [-o OUT]\n"
                 "       telmora-export FILE -o OUT.gif|.mp4|.webm|.mkv [--speed X]\n"
                 "              [--idle-limit S] [--from T] [--to T] [--fps-cap N]\n"
                 "              [--last-frame S] [--loop N] [--format NAME] [--quiet]\n"
                 "       telmora-export FILE --frame K [-o OUT.png]\n"
                 "MP4 and WebM get an odd width or height padded by one black column or row.\n");
    return 2;
}

// A whole number from min to max, or -1.
long number(const char* text, long min, long max)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max)
        return -1;
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away must end the export through its write error,
    // not kill it.
    std::signal(SIGPIPE, SIG_IGN);

    std::string path, out = "-";
    long fps = 30, frame = 0;
    telmora::MovieOptions movie;
    std::string problem;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--fps" && hasValue) {
            if ((fps = number(argv[++i], 1, 1000)) < 0)
                return usage();
        } else if (arg == "--frame" && hasValue) {
            if ((frame = number(argv[++i], 1, 1L << 40)) < 0)
                return usage();
        } else if (arg == "-o" && hasValue) {
            out = argv[++i];
        } else if (int used = telmora::takeMovieOption(argc, argv, i, movie, problem)) {
            if (used < 0) {
                std::fprintf(stderr, "telmora-export: %s\n", problem.c_str());
                return 2;
            }
            i += used - 1;
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty())
        return usage();

    if (!telmora::chooseFormat(movie, out, frame > 0, problem)) {
        std::fprintf(stderr, "telmora-export: %s\n", problem.c_str());
        return 2;
    }
    movie.fps = static_cast<int>(fps);
    std::FILE* progress = ::isatty(2) && !movie.quiet ? stderr : nullptr;
    telmora::ExportResult result =
        frame > 0 ? telmora::exportPicture(path, static_cast<std::uint64_t>(frame), out)
        : telmora::needsMovieWriter(movie) ? telmora::exportMovie(path, movie, out, progress)
                                           : telmora::exportStream(path, static_cast<int>(fps), out, progress);
    if (!result.message.empty())
        std::fprintf(stderr, "telmora-export: %s\n", result.message.c_str());
    return result.status;
}
