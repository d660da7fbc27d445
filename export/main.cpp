// telmora-export FILE [--fps N] [-o OUT]: the recording as a YUV4MPEG2 stream.
// telmora-export FILE --frame K -o OUT.png: the screen after record K.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "export/Export.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: telmora-export FILE [--fps N] [-o OUT]\n"
                 "       telmora-export FILE --frame K [-o OUT.png]\n");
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
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty())
        return usage();

    telmora::ExportResult result =
        frame > 0 ? telmora::exportPicture(path, static_cast<std::uint64_t>(frame), out)
                  : telmora::exportStream(path, static_cast<int>(fps), out,
                                          ::isatty(2) ? stderr : nullptr);
    if (!result.message.empty())
        std::fprintf(stderr, "telmora-export: %s\n", result.message.c_str());
    return result.status;
}
