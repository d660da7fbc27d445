#include "export/Playback.h"

#include <algorithm>

#include "export/ScreenView.h"
#include "player/Player.h"
#include "recording/Clock.h"
#include "recording/Platform.h"

namespace telmora {

bool PictureWriter::showUntil(std::int64_t, const Screen&) { return true; }

namespace {

// Whether the file at `path` is still the one `report` describes: one
// written over in place with as many bytes has new times.
bool unchanged(const std::string& path, const ProbeReport& report)
{
    std::string reason;
    std::FILE* file = openRegularFile(path, reason);
    if (!file)
        return false;
    std::uint64_t size = 0;
    FileIdentity identity;
    FileTimes times;
    bool same = describeOpenFile(file, size, identity, &times) && size == report.fileBytes &&
                identity == report.identity && times == report.times;
    std::fclose(file);
    return same;
}

ExportResult pastTheEnd(const PlaybackOptions& options, std::int64_t lengthMs)
{
    return {cli::NothingDone,
            std::string(options.fromOption) + " " + clockTextMs(options.time.fromMs) +
                " is past the end of the recording, which lasts " + clockTextMs(lengthMs) + ".",
            0};
}

// One export: the player driven through the recording, record by record,
// each at its time, and the pictures handed to the writer.
class Run {
public:
    Run(const ExportJob& job, const ProbeReport& report, Output& output)
        : job(job), report(report), options(job.playback), output(output),
          last(options.stepTo ? options.stepTo : report.playableRecords()),
          view(job.path, report.width, report.height),
          player(view, Player::PixelReads::RowByRow), timeline(options.time),
          clock(options.pacing),
          progress(job.progressTo, job.progressStyle, report.fileBytes, last)
    {
    }

    ExportResult play();

private:
    bool begin();
    // The time of the record the player is about to paint; unset when
    // playback stopped before it.
    std::optional<std::int64_t> nextTime();
    // Writes what is due before a record shown at `at`; false when a write
    // failed.
    bool writeDue(std::int64_t at);
    // Paints the record at `rawMs`, shown at `at`; false when the player
    // failed.
    bool paint(std::int64_t rawMs, std::int64_t at);
    // The movie starts at the screen as it stands: the writer opens and the
    // first picture is due at 0.
    bool start();
    bool writeChange();
    ExportResult end(bool cut);
    ExportResult stoppedEarly();
    ExportResult failed();

    const ExportJob& job;
    const ProbeReport& report;
    const PlaybackOptions& options;
    Output& output;
    const std::uint64_t last;  // the records to paint
    ScreenView view;
    Player player;
    Timeline timeline;
    RecordClock clock;
    Progress progress;
    std::unique_ptr<PictureWriter> writer;

    std::uint64_t painted = 0;
    std::int64_t rawMs = 0;  // of the last record painted, on the recording's clock
    bool started = false;
    // The movie's time of the first change not yet written, and the
    // rectangle of what changed since the last picture.
    std::optional<std::int64_t> changedAt;
    Rectangle changed;
    std::int64_t lastAt = 0;  // of the last picture written
    std::string failure;      // why playback stopped, when the player did not say
};

ExportResult Run::play()
{
    if (!begin())
        return stoppedEarly();
    bool cut = false;
    while (painted < last) {
        std::optional<std::int64_t> next = nextTime();
        if (!next)
            return stoppedEarly();
        if (timeline.pastEnd(*next)) {
            cut = true;
            break;
        }
        if (!started && !timeline.beforeStart(*next) && !start())
            return failed();
        std::int64_t at = started ? timeline.at(*next) : 0;
        if (!writeDue(at))
            return failed();
        // The tick paints the record, then reads the next one; a problem
        // found there is past the records this export writes.
        if (!paint(*next, at) && painted < last)
            return stoppedEarly();
        progress.painted(player.isOpen() ? player.position() : report.fileBytes,
                         writer ? writer->written() : 0);
    }
    return end(cut);
}

bool Run::begin()
{
    if (!runEvent(view, [&] { player.open(); }))
        return false;
    painted = 1;
    clock.next({});
    timeline.passRecord(0);
    return options.stepTo || painted >= last || runEvent(view, [&] { player.play(); });
}

std::optional<std::int64_t> Run::nextTime()
{
    if (options.stepTo)
        return player.isOpen() ? std::optional<std::int64_t>(0) : std::nullopt;
    if (!view.timerOn())
        return std::nullopt;
    try {
        return clock.next(player.pendingDelay());
    } catch (const RecordingError& error) {
        // The timer took the same delay, so this is not expected.
        failure = error.what();
        return std::nullopt;
    }
}

bool Run::writeDue(std::int64_t at)
{
    if (changedAt && at - *changedAt >= options.mergeMs && !writeChange())
        return false;
    // With no change waiting, the screen is the last picture's.
    return !started || changedAt || writer->showUntil(at, view.screen());
}

bool Run::paint(std::int64_t next, std::int64_t at)
{
    rawMs = next;
    timeline.passRecord(next);
    bool fine = runEvent(view, [&] {
        if (options.stepTo) {
            player.step();
        } else {
            view.waitForTimer();
            player.timerTick();
        }
    });
    ++painted;
    Rectangle change = view.takeChange();
    if (change.w > 0) {
        changed = unite(changed, change);
        if (started && !changedAt)
            changedAt = at;
    }
    return fine;
}

bool Run::start()
{
    started = true;
    changedAt = 0;
    view.takeChange();
    changed = {0, 0, view.width(), view.height()};
    const Framing& framing = job.framing;
    writer = framedWriter(job.open(output, framing.width(view.width(), view.height()),
                                   framing.height(view.width(), view.height())),
                          framing, view.width(), view.height());
    if (!writer)
        return false;
    writer->reportTo([this] { progress.done(); });
    return true;
}

bool Run::writeChange()
{
    lastAt = *changedAt;
    progress.taken(painted);
    bool fine = writer->picture({*changedAt, view.screen(), changed});
    changedAt.reset();
    changed = {};
    return fine;
}

ExportResult Run::end(bool cut)
{
    if (!started) {
        if (!cut && options.time.fromMs > rawMs)
            return pastTheEnd(options, rawMs);
        if (!start())
            return failed();
    }
    std::int64_t endAt = options.time.toMs ? timeline.at(*options.time.toMs)
                                           : timeline.at(rawMs) + options.holdMs.value_or(0);
    if (changedAt && !writeChange())
        return failed();
    // Without a hold the last record is shown at its own time, so that the
    // stream's last frame is the first at or after it.
    if (!cut && !options.holdMs) {
        progress.taken(painted);
        if (!writer->picture({endAt, view.screen(), {}}))
            return failed();
    }
    if (!writer->finish(std::max(endAt, lastAt), view.screen()))
        return failed();
    std::uint64_t frames = writer->written();
    writer.reset();
    if (!output.commit())
        return {cli::Stopped, output.message(), frames};
    progress.finish(frames);
    const std::string verb = job.wholeRecording ? "exported" : "painted";
    if (firstRecordCutShort(report))
        return {cli::Stopped, verb + " record 1 as far as the file holds it: " + report.problem->message,
                frames};
    if (report.problem && job.wholeRecording)
        return {cli::Stopped,
                "exported records 1 to " + std::to_string(last) + ", then stopped: " +
                    report.problem->message,
                frames};
    return {cli::Done, "", frames};
}

// Why the player stopped before a record the probe found playable; nothing
// is kept of what was written. The probe finds the records playable by the
// rule the player plays by, so only the file tells whether it changed: one
// still as it was failed to read, which is the system's doing, in its words.
ExportResult Run::stoppedEarly()
{
    std::uint64_t frames = writer ? writer->written() : 0;
    writer.reset();
    output.discard();
    std::string where = painted == 0 ? std::string("stopped at record 1: ")
                                     : "stopped after record " + std::to_string(painted) + ": ";
    if (!unchanged(job.path, report))
        return {cli::Stopped, where + "the recording changed while it was exported.", frames};
    std::string why = failure.empty() ? view.lastMessage() : failure;
    return {cli::Stopped, where + (why.empty() ? "the player stopped without saying why." : why), frames};
}

// A writer that failed, or would not open: nothing is kept.
ExportResult Run::failed()
{
    std::uint64_t frames = writer ? writer->written() : 0;
    bool opened = writer != nullptr;
    writer.reset();
    output.discard();
    // A writer that would not start (an encoder refusing the picture's
    // size) did nothing; a failed write stopped what was under way.
    cli::ExitStatus status = opened || output.writeFailed() ? cli::Stopped : cli::NothingDone;
    return {status, output.message(), frames};
}

}  // namespace

bool firstRecordCutShort(const ProbeReport& report)
{
    return report.records == 0 && report.problem && report.problem->kind == ProblemKind::Truncated &&
           report.problem->record == 1 && report.problem->rectangleRead;
}

std::optional<ExportResult> nothingToExport(const ProbeReport& report)
{
    if (!report.recording)
        return ExportResult{cli::NothingDone, report.failure, 0};
    if (report.playableRecords() > 0 || firstRecordCutShort(report))
        return std::nullopt;
    // A header and no record; or a first record that is no record at all.
    bool headerOnly = report.problem && report.problem->offset == report.recordsStart &&
                      report.problem->kind == ProblemKind::Truncated;
    return ExportResult{cli::Stopped,
                        headerOnly || !report.problem
                            ? std::string("the recording holds no frame record.")
                            : "the recording holds no frame record: " + report.problem->message,
                        0};
}

ExportResult runExport(const ExportJob& job, const ProbeReport& report)
{
    // With the player's pacing, the probe already knows the length.
    const PlaybackOptions& options = job.playback;
    if (!options.stepTo && options.pacing == Pacing::Played && options.time.fromMs > report.durationMs)
        return pastTheEnd(options, report.durationMs);
    Output output(exportProgram);
    if (!output.open(job.out, job.path, report.identity))
        return {cli::NothingDone, output.message(), 0};
    output.limit(job.maxBytes);
    return Run(job, report, output).play();
}

Rectangle unite(const Rectangle& a, const Rectangle& b)
{
    if (a.w <= 0 || a.h <= 0)
        return b;
    if (b.w <= 0 || b.h <= 0)
        return a;
    int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    int right = std::max(a.x + a.w, b.x + b.w), bottom = std::max(a.y + a.h, b.y + b.h);
    return {left, top, right - left, bottom - top};
}

}  // namespace telmora
