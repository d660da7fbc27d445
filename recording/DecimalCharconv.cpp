/*
 * Passes the call to std::from_chars and returns its result unchanged.
 */
#include "recording/Decimal.h"

namespace telmora {

std::from_chars_result decimalFromChars(const char* first, const char* last, double& value)
{
    return std::from_chars(first, last, value);
}

}  // namespace telmora
