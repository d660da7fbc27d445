// telmora-probe FILE [--json]: what is in a recording, and where it goes bad.

#include <cstdio>
#include <string>

#include "probe/Probe.h"

int main(int argc, char** argv)
{
    std::string path;
    bool json = false;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--json")
            json = true;
        else if (path.empty() && !arg.empty() && arg[0] != '-')
            path = arg;
        else
            usage = true;
    }
    if (usage || path.empty()) {
        std::fprintf(stderr, "usage: telmora-probe FILE [--json]\n");
        return 2;
    }
    telmora::ProbeReport report = telmora::probeRecording(path);
    if (!report.recording) {
        std::fprintf(stderr, "telmora-probe: %s\n", report.failure.c_str());
        return 2;
    }
    std::string text = json ? telmora::reportJson(report) : telmora::reportTable(path, report);
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0)
        return 2;
    return report.status();
}
