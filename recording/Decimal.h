#pragma once

// std::from_chars for a double, which not every standard library has: where
// it is missing (the browser's), the C library's strtod stands in, in the
// "C" locale the program never leaves.

#include <charconv>

namespace telmora {

std::from_chars_result decimalFromChars(const char* first, const char* last, double& value);

}  // namespace telmora
