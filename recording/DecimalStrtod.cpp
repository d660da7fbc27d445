#include "recording/Decimal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace telmora {

// As from_chars for the texts given here, which hold no blanks, no "inf" and
// no hexadecimal: the value is left alone when it is out of range.
std::from_chars_result decimalFromChars(const char* first, const char* last, double& value)
{
    const std::string text(first, last);
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return {first, std::errc::invalid_argument};
    const char* stop = first + (end - text.c_str());
    // A value too small for a normal double is still one; only nothing at
    // all, or more than a double holds, is out of its range.
    if (errno == ERANGE && (parsed == 0 || std::isinf(parsed)))
        return {stop, std::errc::result_out_of_range};
    value = parsed;
    return {stop, std::errc()};
}

}  // namespace telmora
