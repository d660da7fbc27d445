/*
 * Builds a self-contained page by filling four places of an embedded template: the recording, the
 * WebAssembly bytes, the script module and the playback settings. exportPage probes the recording
 * first, then compressed() reads it again from disk, and the two passes must agree on length and
 * file identity. Both binary parts go through escapedForScript, while the module gets its own
 * lighter treatment of "</". The whole page is assembled in memory, so its exact size is known
 * before the output is opened.
 */
#include "export/WebPage.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "output/Output.h"
#include "probe/Probe.h"
#include "recording/Clock.h"
#include "recording/RecordingFile.h"

namespace telmora {

// cmake/EmbedPage.cmake makes these from web/page.html and the module.
extern const char pageTemplate[];
// Each array comes with its size because the bytes may hold NULs, as a WebAssembly module does
// from its first byte on, so the end cannot be found by scanning.
extern const std::size_t pageTemplateSize;
extern const char pageModule[];
extern const std::size_t pageModuleSize;
extern const char pageWasm[];
extern const std::size_t pageWasmSize;

namespace {

// The recording as gzip, which the page's DecompressionStream reads, and
// how many bytes it held; false with `why` set when it cannot be read.
bool compressed(const std::string& path, std::string& out, std::uint64_t& read, FileIdentity& identity,
                std::string& why)
{
    RecordingFile file;
    try {
        file.open(path);
    } catch (const std::exception& error) {
        why = error.what();
        return false;
    }
    z_stream z{};
    // 15 bits of window, and 16 more for the gzip wrapper.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        why = "cannot start compressing the recording.";
        return false;
    }
    std::vector<std::uint8_t> in(std::size_t{1} << 20);
    std::vector<std::uint8_t> piece(std::size_t{1} << 20);
    int flush = Z_NO_FLUSH;
    try {
        while (flush != Z_FINISH) {
            const std::size_t got = file.readInto(in.data(), in.size());
            read += got;
            // A read shorter than the buffer is taken as the end of the file. A recording of
            // exactly 1 MiB fills the first read, so a second one gets 0 bytes and still runs
            // deflate with Z_FINISH, which writes the gzip trailer.
            flush = got < in.size() ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            // A full output piece means deflate may hold more, so it is called again with the same
            // flush until it leaves room. Leaving earlier would lose bytes, at the end the trailer
            // too.
            do {
                z.next_out = piece.data();
                z.avail_out = static_cast<uInt>(piece.size());
                deflate(&z, flush);
                out.append(reinterpret_cast<const char*>(piece.data()), piece.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
    } catch (const std::exception& error) {
        deflateEnd(&z);
        why = error.what();
        return false;
    }
    deflateEnd(&z);
    identity = file.identity();
    return true;
}

std::string numberText(double value)
{
    // 17 significant digits bring any double back exactly; the longest such text, sign and
    // exponent included, is 24 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string settingsJson(const TimeOptions& time)
{
    const auto optional = [](const std::optional<std::int64_t>& ms) {
        return ms ? std::to_string(*ms) : std::string("null");
    };
    return "{\"speed\": " + numberText(time.speed) + ", \"fromMs\": " + std::to_string(time.fromMs) +
           ", \"toMs\": " + optional(time.toMs) + ", \"idleLimitMs\": " + optional(time.idleLimitMs) + "}";
}

// The template with each "@NAME@" replaced, in the order they come.
std::string filled(std::string_view page, const std::vector<std::pair<std::string_view, std::string_view>>& parts,
                   std::uint64_t& size)
{
    size = page.size();
    // The difference may wrap below zero when a text is shorter than its name, but unsigned
    // addition brings the sum out right.
    for (const auto& [name, text] : parts)
        size += text.size() - name.size();
    std::string out;
    out.reserve(size);
    std::size_t at = 0;
    for (const auto& [name, text] : parts) {
        // The search goes on from the end of the last name, so the parts must be listed in the
        // template's order. Inserted text is never searched, so a recording that happens to
        // contain "@WASM@" stays whole.
        const std::size_t found = page.find(name, at);
        out.append(page.substr(at, found - at));
        out.append(text);
        at = found + name.size();
    }
    out.append(page.substr(at));
    return out;
}

}  // namespace

std::string escapedForScript(const std::string& bytes)
{
    std::string out;
    // Four of the 256 byte values grow by one, about 1/64 of evenly spread bytes such as
    // compressed data; 1/32 leaves twice that.
    out.reserve(bytes.size() + bytes.size() / 32);
    for (char c : bytes) {
        if (c == '\0' || c == '\r' || c == '<' || c == '=') {
            // "a<b" becomes "a=|b", as 60 + 64 is 124. "=" itself must be escaped, to "=}", or the
            // reader could not tell it from a mark.
            out.push_back('=');
            out.push_back(static_cast<char>(static_cast<unsigned char>(c) + 64));
        } else
            out.push_back(c);
    }
    return out;
}

ExportResult exportPage(const std::string& path, const PageOptions& options, const Destination& out)
{
    if (options.time.toMs && *options.time.toMs <= options.time.fromMs)
        return {cli::NothingDone, "--to must be later than --from.", 0};
    const ProbeReport report = probeRecording(path);
    if (auto nothing = nothingToExport(report))
        return *nothing;
    if (report.width > maxPageSide || report.height > maxPageSide)
        return {cli::NothingDone,
                "the recorded screen of " + std::to_string(report.width) + "x" + std::to_string(report.height) +
                    " is larger than a web page's canvas can be, " + std::to_string(maxPageSide) +
                    " pixels on a side.",
                0};
    if (options.time.fromMs > report.durationMs)
        return {cli::NothingDone,
                "--from " + clockTextMs(options.time.fromMs) +
                    " is past the end of the recording, which lasts " + clockTextMs(report.durationMs) + ".",
                0};

    std::string gzip, why;
    std::uint64_t read = 0;
    FileIdentity identity;
    if (!compressed(path, gzip, read, identity, why))
        return {cli::NothingDone, why, 0};
    // The page must hold the recording that was probed, not one cut or
    // replaced since.
    if (read != report.fileBytes || identity != report.identity)
        return {cli::Stopped, "the recording changed while it was exported.", 0};
    // The module never holds "</script" but in a string, where "<\/" reads the same.
    std::string module(pageModule, pageModuleSize);
    for (std::size_t at = 0; (at = module.find("</", at)) != std::string::npos; at += 3)
        module.replace(at, 2, "<\\/");
    const std::string wasm = escapedForScript(std::string(pageWasm, pageWasmSize));
    const std::string data = escapedForScript(gzip);
    // The escaped copy is all that is needed from here, so the compressed bytes are released
    // before the page is put together.
    gzip.clear();
    gzip.shrink_to_fit();
    std::uint64_t size = 0;
    const std::string page = filled(std::string_view(pageTemplate, pageTemplateSize),
                                    {{"@RECORDING@", data}, {"@WASM@", wasm}, {"@MODULE@", module},
                                     {"@SETTINGS@", settingsJson(options.time)}},
                                    size);
    if (size > options.maxBytes)
        return {cli::NothingDone,
                "the page would take " + std::to_string(size) + " bytes, more than --max-bytes " +
                    std::to_string(options.maxBytes) + ".",
                0};

    Output output(exportProgram);
    if (!output.open(out, path, report.identity))
        return {cli::NothingDone, output.message(), 0};
    if (!output.write(page.data(), page.size()) || !output.commit())
        return {cli::Stopped, output.message(), 0};
    // A recording with a problem still gives a page, counted as 1 written, but the status is
    // Stopped so that a script can tell.
    return {report.problem ? cli::Stopped : cli::Done,
            report.problem ? "the page plays up to the problem: " + report.problem->message : std::string(), 1};
}

}  // namespace telmora
