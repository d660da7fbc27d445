// telmora-probe FILE [--json]: what is in a recording, and where it goes bad.

#include <string>

#include "cli/CommandLine.h"
#include "probe/Probe.h"

namespace {

using namespace telmora;

const char program[] = "telmora-probe";

const std::vector<cli::Option> options = {
    {.names = {"--json"}, .help = "one JSON object instead of the table"},
};

std::string usage()
{
    return "usage: telmora-probe FILE [--json]\n"
           "\n"
           "Reads the recording FILE the way the player does and tells what it holds:\n"
           "its screen, its frame records, how long timed playback takes, and the first\n"
           "place where it goes bad.\n"
           "\n" +
           cli::optionsHelp(options) +
           "\n"
           "Exit status: 0 the recording is clean, 1 it has a problem, 2 nothing done\n"
           "(no recording, or the report could not be written).\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const cli::Arguments args = cli::parse(argc, argv, options);
    if (int status = cli::answerCommon(program, args, usage()); status >= 0)
        return status;
    const std::string& path = args.files[0];
    ProbeReport report = probeRecording(path);
    if (!report.recording)
        return cli::fail(program, report.failure, cli::NothingDone);
    std::string text = args.has("--json") ? reportJson(report) : reportTable(path, report);
    int printed = cli::print(program, text);
    return printed != cli::Done ? printed : report.status();
}
