/*
 * Decodes the pieces of a recording from its bytes, and turns its names and delays into text and
 * numbers the program can use. FormatReader's methods read on from the file's current position and
 * share one buffer, so they are called in the order of the file's layout, and whatever is needed
 * later is copied out before the next piece. With stopAtCut set, a piece cut short ends the
 * reading as Cut; otherwise its missing bytes count as 0. Raw text becomes UTF-8 in fileText(),
 * and a delay goes through delaySeconds() and then timerInterval().
 */
#include "recording/Format.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "recording/Decimal.h"

namespace telmora {

namespace {

// Whether the bytes are exactly the text.
bool holds(const Bytes& bytes, std::string_view text)
{
    // Given both ends, std::equal compares the lengths too, so a piece cut short never matches.
    return std::equal(bytes.begin(), bytes.end(), text.begin(), text.end(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// Whether the bytes could be the start of the text: a piece of it cut short.
bool startsLike(const Bytes& bytes, std::string_view text)
{
    // The size test comes first because std::equal is given no end for the text. An empty piece
    // counts as a start, as when the file ends right before a marker.
    return bytes.size() <= text.size() &&
           std::equal(bytes.begin(), bytes.end(), text.begin(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

}  // namespace

bool FormatReader::piece(std::size_t n)
{
    file.readField(n, buf);
    return buf.size() == n;
}

// Decodes two 16-bit fields, low byte first, from the piece in buf, which began at pieceAt in the
// file. An overflow is thrown again with the field, its unsigned value (bytes 01 80 give 32769)
// and its own offset. If the second field throws, the first has already been stored.
void FormatReader::twoFields(std::uint64_t pieceAt, Field16 first, int& a, Field16 second, int& b)
{
    for (auto [field, value] : {std::pair{first, &a}, std::pair{second, &b}}) {
        // A piece cut short reads its missing bytes as 0.
        auto at = [this](std::size_t i) -> std::uint8_t { return i < buf.size() ? buf[i] : 0; };
        std::uint8_t b0 = at(field.at), b1 = at(field.at + 1);
        try {
            *value = Dec16(b0, b1);
        } catch (const RecordingError& error) {
            throw FieldOverflow(error, field, b1 * 256 + b0, pieceAt + field.at);
        }
    }
}

bool FormatReader::readMagic()
{
    piece(magic.size());
    return holds(buf, magic);
}

PieceRead FormatReader::readScreenName(Bytes& name)
{
    if (!piece(nameLengthBytes) && stopAtCut)
        return PieceRead::Cut;
    // A missing length byte counts as 0 and gives an empty name.
    std::size_t length = buf.empty() ? 0 : buf[0];
    file.readField(length, name);
    return name.size() == length || !stopAtCut ? PieceRead::Whole : PieceRead::Cut;
}

PieceRead FormatReader::readScreenSize(int& width, int& height)
{
    std::uint64_t at = file.position();
    if (!piece(screenSizeBytes) && stopAtCut)
        return PieceRead::Cut;
    twoFields(at, {"screen width", 0}, width, {"screen height", 2}, height);
    return PieceRead::Whole;
}

PieceRead FormatReader::readRecordHeader(RecordHeader& header)
{
    // Only a short piece that agrees with the marker so far is a cut. A short piece with a wrong
    // byte, or without stopAtCut any short piece, falls through to BadMarker: the marker is never
    // filled up with zeros.
    if (!piece(recordMarker.size()) && stopAtCut && startsLike(buf, recordMarker))
        return PieceRead::Cut;
    if (!holds(buf, recordMarker))
        return PieceRead::BadMarker;
    const PieceRead cut = stopAtCut ? PieceRead::Cut : PieceRead::Whole;
    if (!piece(delayLengthBytes) && stopAtCut)
        return cut;
    header.delayLength = buf.empty() ? 0 : buf[0];
    bool whole = piece(header.delayLength);
    // Copied before the next piece overwrites buf, and even when cut short, so the caller still
    // gets the part of the delay that was there.
    header.delayText.assign(buf.begin(), buf.end());
    if (!whole && stopAtCut)
        return cut;
    if (!piece(skippedBytes) && stopAtCut)
        return cut;
    // Taken before the read moves the position, so that an overflow is reported at the field's own
    // bytes.
    std::uint64_t at = file.position();
    if (!piece(positionBytes) && stopAtCut)
        return cut;
    twoFields(at, {"x", 0}, header.rect.x, {"y", 2}, header.rect.y);
    at = file.position();
    if (!piece(sizeBytes) && stopAtCut)
        return cut;
    twoFields(at, {"width", 0}, header.rect.w, {"height", 2}, header.rect.h);
    return PieceRead::Whole;
}

namespace {

// Six bits go into each byte after the first: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Decodes the code point that starts at i, which must be inside the text, and gives it with its
// length in bytes. Length 0 means the bytes there are not valid UTF-8; callers must test for it,
// or a loop adding the length would never end.
std::pair<char32_t, std::size_t> utf8At(std::string_view text, std::size_t i)
{
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t lead = b(i);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size())
        return {0, 0};
    // The shift leaves the lead byte's value bits: for E2 82 AC the mask is 0F, giving 2, and the
    // two bytes after it make that 82 and then 20AC.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return {0, 0};
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    // The least value for each length rejects overlong forms: C0 80 decodes to 0, which is below
    // 0x80. Surrogates and values above 10FFFF are refused as well.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {0, 0};
    return {c, length};
}

namespace {

bool isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8At(text, i).second;
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Windows-1252's bytes 80 to 9F; the five it leaves unassigned keep their
// value, as the C1 controls of the same number.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Two digits are enough, since isControl() accepts nothing from A0 up.
void appendEscape(std::string& out, char32_t c)
{
    constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[(c >> 4) & 0xF];
    out += hex[c & 0xF];
}

// Calls `each` with every code point of valid UTF-8 text.
template <class Each>
void forEachCodePoint(std::string_view text, Each each)
{
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = utf8At(text, i);
        if (length == 0) {
            // Not from fileText; kept byte for byte.
            c = static_cast<std::uint8_t>(text[i]);
            length = 1;
        }
        each(c, text.substr(i, length));
        i += length;
    }
}

}  // namespace

// The choice is made for the whole text: a single invalid byte makes all of it read as
// Windows-1252. A lone E9 becomes U+00E9, while C3 A9 is valid UTF-8 and is kept as it is.
std::string fileText(std::string_view bytes)
{
    if (isUtf8(bytes))
        return std::string(bytes);
    std::string text;
    // No byte grows to more than three, as every entry of the table is below 0x10000.
    text.reserve(bytes.size() * 3);
    for (char byte : bytes) {
        auto b = static_cast<std::uint8_t>(byte);
        appendUtf8(text, b >= 0x80 && b < 0xA0 ? windows1252High[b - 0x80] : b);
    }
    return text;
}

std::string screenNameText(const Bytes& name)
{
    return fileText(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::string escapedControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, std::string_view piece) {
        if (isControl(c))
            appendEscape(out, c);
        else
            out += piece;
    });
    return out;
}

// Unicode has a picture for each control below 20 and for 7F, so a line feed shows as U+240A.
// Those from 80 to 9F have none and are escaped, 85 as \x85.
std::string picturedControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, std::string_view piece) {
        if (c < 0x20)
            appendUtf8(out, 0x2400 + c);
        else if (c == 0x7F)
            appendUtf8(out, 0x2421);
        else if (isControl(c))
            appendEscape(out, c);
        else
            out += piece;
    });
    return out;
}

std::string screenNameCaption(const Bytes& name) { return picturedControls(screenNameText(name)); }

// Reads the number at the start of the text and ignores what follows it: " 1.5e2 s" gives 150, and
// a text without a number gives 0. The extent is found by hand, so decimalFromChars() sees only
// digits, a point and an exponent.
double delaySeconds(std::string_view text)
{
    std::size_t i = 0;
    auto digitsFrom = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        return end;
    };
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign is left out because std::from_chars takes no plus; a minus is applied at the end.
    std::size_t start = i;
    std::size_t end = digitsFrom(i);
    bool anyDigits = end > start;
    if (end < text.size() && text[end] == '.') {
        std::size_t fraction = digitsFrom(end + 1);
        // Digits on either side of the point will do: ".5" and "5." are numbers, "." is not.
        anyDigits = anyDigits || fraction > end + 1;
        end = fraction;
    }
    if (!anyDigits)
        return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t at = end + 1;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        std::size_t exponentEnd = digitsFrom(at);
        // An exponent counts only with digits of its own, so "2e+" reads as 2.
        if (exponentEnd > at)
            end = exponentEnd;
    }
    double value = 0.0;
    auto [ptr, ec] = decimalFromChars(text.data() + start, text.data() + end, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; tell tiny from huge by the
        // exponent's sign.
        bool tiny = text.substr(start, end - start).find("e-") != std::string_view::npos ||
                    text.substr(start, end - start).find("E-") != std::string_view::npos;
        // "1e-400" becomes 0, and "1e400" becomes infinity, which timerInterval() refuses.
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

int timerInterval(double seconds)
{
    // Also catches NaN, for which every comparison is false, and keeps the conversion to float
    // below in range.
    if (!(std::fabs(seconds) <= FLT_MAX))
        throw RecordingError(ErrorKind::Overflow, Operation::Decode,
                             "Overflow: a frame's delay is too large to be held.");
    float t = static_cast<float>(seconds);
    // Zero and negative delays take the replacement too, so no wait comes out as 0 or less.
    if (!(t > shortDelaySeconds))
        t = replacementDelaySeconds;
    // Rounding matters here: 0.12 as a float times 1000 is just under 120, and cutting would give
    // 119.
    double ms = std::nearbyint(static_cast<double>(t) * 1000.0);
    if (ms > INT32_MAX || ms < INT32_MIN)
        throw RecordingError(ErrorKind::Overflow, Operation::Decode,
                             "Overflow: a frame's delay of " + std::to_string(t) +
                                 " s is longer than the timer can wait.");
    return static_cast<int>(ms);
}

}  // namespace telmora
