// telmora-probe FILE [--records] [--changes X,Y,W,H] [--json]: what is in a
// recording, where it goes bad, and which records change a region of it.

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
    {.names = {"--changes"},
     .kind = cli::Kind::Text,
     .value = "X,Y,W,H",
     .help = "a line for each record that changes a pixel inside the rectangle at\n"
             "X,Y of W x H recorded pixels, as F3 in the player finds them; with\n"
             "--json, a changes array",
     .accepts = [](const std::string& text) { return regionFromText(text).has_value(); },
     .rule = "X,Y,W,H: four whole numbers from 0 to 32767, W and H at least 1"},
};

std::string usage()
{
    return "usage: telmora-probe FILE [--records] [--changes X,Y,W,H] [--json]\n"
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

int probe(const cli::Arguments& args)
{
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
    // A region that does not fit the screen is told before anything is written.
    const bool changes = args.has("--changes");
    const std::optional<Rectangle> region = regionFromText(args.text("--changes"));
    std::string outside;
    HeaderCheck header;
    if (changes)
        header = [&](const ProbeReport& found) {
            outside = regionOutside(args.text("--changes"), *region, found);
            return outside.empty();
        };
    const ProbeReport report = probeRecording(path, {}, each, header);
    if (!report.recording)
        return cli::fail(program, report.failure, cli::NothingDone);
    if (!outside.empty())
        return cli::fail(program, outside, cli::NothingDone);
    bool written = true;
    if (args.has("--records"))
        written = (started || start()) && out.add(json ? "]," : "\n");
    std::string unread;
    if (changes && written) {
        written = out.add(json ? (started ? "\"changes\":[" : "{\"changes\":[") : changesHeading());
        started = true;
        bool first = true;
        unread = findChanges(path, report, *region, [&](const RecordPlace& change) {
            written = written && (first || !json || out.add(",")) &&
                      out.add(json ? changeJson(change) : changeLine(change));
            first = false;
            return written;
        });
        written = written && out.add(json ? "]," : "\n");
    }
    if (written)
        written = started ? out.add(json ? reportJsonMembers(report) + "}\n" : reportTable(path, report))
                          : out.add(json ? reportJson(report) : reportTable(path, report));
    if (!written || !out.flush())
        return cli::NothingDone;
    if (!unread.empty())
        return cli::fail(program, unread, cli::Stopped);
    return report.status();
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away ends the report with status 2, quietly.
    return cli::run(program, argc, argv, options, usage(), probe);
}
