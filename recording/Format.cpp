#include "Format.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace telmora {

bool holds(const Bytes& bytes, std::string_view text)
{
    return std::equal(bytes.begin(), bytes.end(), text.begin(), text.end(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

namespace {

// Whether the bytes could be the start of the text: a piece of it cut short.
bool startsLike(const Bytes& bytes, std::string_view text)
{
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
    if (!piece(recordMarker.size()) && stopAtCut && startsLike(buf, recordMarker))
        return PieceRead::Cut;
    if (!holds(buf, recordMarker))
        return PieceRead::BadMarker;
    const PieceRead cut = stopAtCut ? PieceRead::Cut : PieceRead::Whole;
    if (!piece(delayLengthBytes) && stopAtCut)
        return cut;
    header.delayLength = buf.empty() ? 0 : buf[0];
    bool whole = piece(header.delayLength);
    header.delayText.assign(buf.begin(), buf.end());
    if (!whole && stopAtCut)
        return cut;
    if (!piece(skippedBytes) && stopAtCut)
        return cut;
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

// Screen names are stored one byte per character; Latin-1 maps each byte to
// a character.
std::string screenNameText(const Bytes& name)
{
    std::string text;
    text.reserve(name.size() * 2);
    for (std::uint8_t b : name) {
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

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
    std::size_t start = i;
    std::size_t end = digitsFrom(i);
    bool anyDigits = end > start;
    if (end < text.size() && text[end] == '.') {
        std::size_t fraction = digitsFrom(end + 1);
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
        if (exponentEnd > at)
            end = exponentEnd;
    }
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; tell tiny from huge by the
        // exponent's sign.
        bool tiny = text.substr(start, end - start).find("e-") != std::string_view::npos ||
                    text.substr(start, end - start).find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

int timerInterval(double seconds)
{
    if (!(std::fabs(seconds) <= FLT_MAX))
        throw RecordingError(ErrorKind::Overflow, Operation::Decode,
                             "Overflow: a frame's delay is too large to be held.");
    float t = static_cast<float>(seconds);
    if (!(t > shortDelaySeconds))
        t = replacementDelaySeconds;
    double ms = std::nearbyint(static_cast<double>(t) * 1000.0);
    if (ms > INT32_MAX || ms < INT32_MIN)
        throw RecordingError(ErrorKind::Overflow, Operation::Decode,
                             "Overflow: a frame's delay of " + std::to_string(t) +
                                 " s is longer than the timer can wait.");
    return static_cast<int>(ms);
}

}  // namespace telmora
