// telmora-thumbnail FILE -o OUT [--size N]: a PNG picture of a recording,
// for file managers.

#include <string>

#include "cli/CommandLine.h"
#include "thumbnail/Thumbnail.h"

namespace {

const char program[] = "telmora-thumbnail";

const char usage[] =
    "usage: telmora-thumbnail FILE -o OUT [--size N]\n"
    "\n"
    "Writes a PNG picture of the recording FILE's screen as the player paints it a\n"
    "third of the way through the file, or 64 MiB into it when that comes first,\n"
    "its longer side N pixels at most, the aspect kept, each pixel the mean of the\n"
    "screen under it. File managers run it through the thumbnailer entry. OUT is\n"
    "written under a temporary name and takes its name only when it is complete.\n"
    "\n"
    "  -o OUT         where to write the picture; - for standard output\n"
    "  -s, --size N   the longer side at most, 1 to 32767 pixels (256)\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "  --             ends the options, for a FILE whose name starts with -\n"
    "\n"
    "Exit status: 0 done, 1 writing failed (no file is left), 2 nothing done\n"
    "(no recording, nothing painted, or wrong arguments).\n";

}  // namespace

int main(int argc, char** argv)
{
    using namespace telmora;
    cli::Arguments args = cli::parse(argc, argv, {{"-o", nullptr, true}, {"--size", "-s", true}});
    if (int status = cli::answerCommon(program, args, usage); status >= 0)
        return status;
    std::uint64_t size = 256;
    std::string error;
    if (args.has("--size") && !cli::wholeNumber("--size", args.values["--size"], 1, 32767, size, error))
        return cli::fail(program, error, cli::NothingDone);
    if (!args.has("-o"))
        return cli::fail(program, "no -o OUT given; see --help.", cli::NothingDone);
    std::string message;
    int status = writeThumbnail(args.files[0], static_cast<int>(size), args.values["-o"], message);
    if (status != cli::Done)
        cli::fail(program, message, status);
    return status;
}
