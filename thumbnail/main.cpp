// telmora-thumbnail FILE -o OUT [--size N] [--max-memory BYTES]: a PNG picture
// of a recording,
// for file managers.

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "output/Memory.h"
#include "thumbnail/Thumbnail.h"

namespace {

using namespace telmora;

const char* const program = thumbnailProgram;

// Serves both cli::run in main() and the option list in usage(). The 256 in the help for --size is
// only text: the default itself is the fallback in thumbnail(), so change the two together. The
// upper bound of 32767 keeps the side well inside the int it is cast to there.
const std::vector<cli::Option> options = {
    {.names = {"-o"},
     .kind = cli::Kind::Text,
     .value = "OUT",
     .help = "where to write the picture; - for standard output"},
    {.names = {"--size", "-s"},
     .kind = cli::Kind::Whole,
     .value = "N",
     .help = "the longer side at most, 1 to 32767 pixels (256)",
     .min = 1,
     .max = 32767},
    {.names = {"--max-memory"},
     .kind = cli::Kind::Whole,
     .value = "BYTES",
     .help = "the most memory the picture may take to make, as\n"
             "predicted before it is made (a quarter of the machine's\n"
             "memory, at most 4 GiB); a larger one is refused",
     .min = 1},
};

// Only the option list is generated from the table. The third of the way and the 64 MiB are
// written out by hand and must follow makeThumbnail and thumbnailReadBudget (64 << 20 bytes).
std::string usage()
{
    return "usage: telmora-thumbnail FILE -o OUT [--size N] [--max-memory BYTES]\n"
           "\n"
           "Writes a PNG picture of the recording FILE's screen as the player paints it a\n"
           "third of the way through the file, or 64 MiB into it when that comes first,\n"
           "its longer side N pixels at most, the aspect kept, each pixel the mean of the\n"
           "screen under it. File managers run it through the thumbnailer entry. OUT is\n"
           "written under a temporary name and takes its name only when it is complete.\n"
           "\n" +
           cli::optionsHelp(options) +
           "\n"
           "Exit status: 0 done, 1 writing failed (no file is left), 2 nothing done\n"
           "(no recording, nothing painted, or wrong arguments).\n";
}

// Expects at least one entry in args.files, as it takes the first as the recording.
int thumbnail(const cli::Arguments& args)
{
    // Checked here, before the recording is opened, as no entry in the table marks an option as
    // required.
    if (!args.has("-o"))
        return cli::fail(program, "no -o OUT given; see --help.", cli::NothingDone);
    std::string message;
    // The fallback of 0 is never used, since has() is asked first; the machine's default is worked
    // out only when the option is absent.
    const std::uint64_t maxMemory = args.has("--max-memory") ? args.whole("--max-memory", 0) : defaultMaxMemory();
    // The budget is the default one, spelled out because maxMemory comes after it in the parameter
    // list.
    int status = writeThumbnail(args.files[0], static_cast<int>(args.whole("--size", 256)),
                                args.text("-o"), message, thumbnailReadBudget, maxMemory);
    // No message: the reader of standard output went away.
    if (status != cli::Done && !message.empty())
        cli::fail(program, message, status);
    // Returned outside the condition, so a failure without a message still reaches the exit
    // status.
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away ends the picture with status 1, quietly.
    return cli::run(program, argc, argv, options, usage(), thumbnail);
}
