// telmora-export FILE [--fps N] [--max-bytes BYTES] [-o OUT]: the recording
// as a YUV4MPEG2 stream. telmora-export FILE --frame K [-o OUT.png]: the
// screen after record K.

#include <csignal>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/CommandLine.h"
#include "export/Export.h"

namespace {

const char program[] = "telmora-export";

const char usage[] =
    "usage: telmora-export FILE [--fps N] [--max-bytes BYTES] [-o OUT]\n"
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
    cli::Arguments args = cli::parse(argc, argv,
                                     {{"--fps", nullptr, true},
                                      {"--max-bytes", nullptr, true},
                                      {"--frame", nullptr, true},
                                      {"-o", nullptr, true}});
    if (args.help)
        return cli::print(program, usage);
    if (!args.error.empty())
        return cli::fail(program, args.error, cli::NothingDone);
    if (args.version)
        return cli::printVersion(program);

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

    ExportResult result =
        frame > 0 ? exportPicture(path, frame, out)
                  : exportStream(path, static_cast<int>(fps), out, isTerminal(2) ? stderr : nullptr,
                                 maxBytes);
    if (!result.message.empty())
        cli::fail(program, result.message, result.status);
    return result.status;
}
