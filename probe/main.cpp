// telmora-probe FILE [--records] [--json]: what is in a recording, and where
// it goes bad.

#include <string>

#include "cli/CommandLine.h"
#include "probe/Probe.h"

namespace {

using namespace telmora;

const char program[] = "telmora-probe";

const std::vector<cli::Option> options = {
    {.names = {"--json"}, .help = "one JSON object instead of the table"},
    {.names = {"--records"},
     .help = "a line for each frame record before the table: its number, offset,\n"
             "time, rectangle and delay text; with --json, a frames array"},
};

std::string usage()
{
    return "usage: telmora-probe FILE [--records] [--json]\n"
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

// Standard output in pieces of a bounded size, so that the listing of a
// recording of millions of records is written as it is read.
class Output {
public:
    bool add(const std::string& text)
    {
        pending += text;
        return pending.size() < piece || flush();
    }
    bool flush()
    {
        fine = fine && cli::print(program, pending) == cli::Done;
        pending.clear();
        return fine;
    }

private:
    static constexpr std::size_t piece = std::size_t{1} << 16;
    std::string pending;
    bool fine = true;
};

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away ends the report with status 2, quietly.
    cli::surviveClosedPipes();
    const cli::Arguments args = cli::parse(argc, argv, options);
    if (int status = cli::answerCommon(program, args, usage()); status >= 0)
        return status;
    const std::string& path = args.files[0];
    const bool json = args.has("--json");
    Output out;
    // What comes before the records is written with the first of them, so
    // that a file that is no recording writes nothing.
    bool started = false;
    auto start = [&] {
        started = true;
        return out.add(json ? "{\"frames\":[" : recordsHeading());
    };
    RecordSink each;
    if (args.has("--records"))
        each = [&](const RecordEntry& record) {
            if (!started && !start())
                return false;
            if (json && record.index > 1 && !out.add(","))
                return false;
            return out.add(json ? recordJson(record) : recordLine(record));
        };
    const ProbeReport report = probeRecording(path, {}, each);
    if (!report.recording)
        return cli::fail(program, report.failure, cli::NothingDone);
    bool written = true;
    if (args.has("--records")) {
        written = (started || start()) &&
                  out.add(json ? "]," + reportJsonMembers(report) + "}\n"
                               : "\n" + reportTable(path, report));
    } else {
        written = out.add(json ? reportJson(report) : reportTable(path, report));
    }
    if (!written || !out.flush())
        return cli::NothingDone;
    return report.status();
}
