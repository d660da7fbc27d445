#pragma once

// The byte layout of a recording, and the reading of it piece by piece in the
// order and sizes the layout gives. Every reader and writer of recordings
// takes the constants from here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "recording/RecordingFile.h"

namespace telmora {

// The header: magic, name length N, N bytes of screen name, then width and
// height as 16-bit fields in one 4-byte piece.
inline constexpr std::string_view magic = "KASPUL01";
inline constexpr std::size_t nameLengthBytes = 1;
inline constexpr std::size_t screenSizeBytes = 4;
// Bytes of the header besides the screen name: the first frame record
// starts at headerOverhead + N.
inline constexpr std::uint64_t headerOverhead = magic.size() + nameLengthBytes + screenSizeBytes;

// A frame record: marker, delay length L, L bytes of delay text, a skipped
// byte, x and y in a 4-byte piece, w, h and a second skipped byte in a 5-byte
// piece, then w*h gray levels.
inline constexpr std::string_view recordMarker = "REC";
inline constexpr std::size_t delayLengthBytes = 1;
inline constexpr std::size_t skippedBytes = 1;
inline constexpr std::size_t positionBytes = 4;
inline constexpr std::size_t sizeBytes = 5;
// Bytes of a frame record besides its delay text and its pixels.
inline constexpr std::uint64_t recordOverhead =
    recordMarker.size() + delayLengthBytes + skippedBytes + positionBytes + sizeBytes;
static_assert(headerOverhead == 13 && recordOverhead == 14);

struct Rectangle {
    int x = 0, y = 0, w = 0, h = 0;
};

// One 16-bit field of a piece: its name in messages and its index in the piece.
struct Field16 {
    const char* name;
    std::size_t at;
};

// The Overflow of a named field: what() is Dec16's own description, and the
// field, the value it held and its offset in the file say where.
class FieldOverflow : public RecordingError {
public:
    FieldOverflow(const RecordingError& error, Field16 field, int held, std::uint64_t offset)
        : RecordingError(error), field(field), held(held), offset(offset)
    {
    }
    Field16 field;
    int held;
    std::uint64_t offset;
};

// A frame record up to its pixels.
struct RecordHeader {
    // Delay length and text; the length is 0 until it was read.
    std::size_t delayLength = 0;
    std::string delayText;
    Rectangle rect;
};

// How the reading of a piece or of a record's header ended.
enum class PieceRead {
    Whole,
    // A piece found fewer bytes than it asked for, and the reader stops there.
    Cut,
    // The record's first bytes are not the marker.
    BadMarker,
};

// Reads a recording front to back in the pieces of its layout, through
// RecordingFile::readField. Each piece replaces `buf`, except the screen
// name, which is held apart. When a piece finds fewer bytes than it asked
// for, a reader that stops at a cut says so and reads on no further; one that
// does not takes the missing bytes of a 16-bit field as 0 and goes on, so the
// caller uses every byte it asked for. 16-bit fields go through Dec16 and throw
// FieldOverflow; what the file throws goes to the caller.
class FormatReader {
public:
    FormatReader(RecordingFile& file, Bytes& buf, bool stopAtCut)
        : file(file), buf(buf), stopAtCut(stopAtCut)
    {
    }

    // True when the first 8 bytes are exactly the magic.
    bool readMagic();
    // The name length, then the name into `name`.
    PieceRead readScreenName(Bytes& name);
    PieceRead readScreenSize(int& width, int& height);
    // Marker, delay length and text, skipped byte, the 4-byte and the 5-byte
    // piece: everything before the pixels, which the caller reads its own way.
    PieceRead readRecordHeader(RecordHeader& header);

private:
    // False when the piece came short.
    bool piece(std::size_t n);
    // The two 16-bit fields of the piece in `buf`, first then second.
    void twoFields(std::uint64_t pieceAt, Field16 first, int& a, Field16 second, int& b);

    RecordingFile& file;
    Bytes& buf;
    bool stopAtCut;
};

// Bytes of the file as text, in UTF-8: bytes that are valid UTF-8 as they
// are, any others as Windows-1252, the code page of older recorders (80 is
// the euro sign). Its five unassigned bytes 81, 8D, 8F, 90 and 9D stand for
// the C1 controls of the same value, so that no byte is lost. ASCII stays
// ASCII. Controls are kept; whatever shows the text shows them through one
// of the two functions below.
std::string fileText(std::string_view bytes);
std::string screenNameText(const Bytes& name);

// The code point of the UTF-8 sequence at text[i], and its length; a length
// of 0 when no valid sequence starts there (overlong forms, surrogates and
// values beyond U+10FFFF are not valid).
std::pair<char32_t, std::size_t> utf8At(std::string_view text, std::size_t i);

// Text from the file for a terminal: every C0 and C1 control and DEL as
// \xHH (two lower-case hex digits of the code point), so that no byte of the
// file can move, retitle or clear the terminal.
std::string escapedControls(std::string_view text);

// Text from the file for a title bar: C0 controls as their pictures (U+2400
// to U+241F), DEL as U+2421, and the C1 controls, which have no pictures, as
// \xHH; so a NUL cannot cut the caption short.
std::string picturedControls(std::string_view text);

// A screen name as the caption shows it.
std::string screenNameCaption(const Bytes& name);

// Seconds held in a delay text: the number at the start of the text, with a
// point as decimal separator; no number at all gives 0. Values beyond the
// range of a double come back as +-infinity.
double delaySeconds(std::string_view text);

// Recorded delays at or below this are not worth obeying; they pace at the
// replacement delay instead.
inline constexpr float shortDelaySeconds = 0.055f;
inline constexpr float replacementDelaySeconds = 0.12f;

// Timer interval in ms for a delay text's value in seconds. Throws Overflow
// for a delay beyond a single-precision number or a signed 32-bit interval.
int timerInterval(double seconds);

}  // namespace telmora
