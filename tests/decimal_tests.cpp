// The browser's stand-in for std::from_chars of a double, built here on its
// own over this machine's C library, against the standard library's own on
// the texts a delay or an option can hold: the same value, the same end and
// the same verdict on the range.

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "recording/Decimal.h"

TEST(Decimal, TheBrowsersReadingOfADoubleIsTheStandardLibrarysOwn)
{
    for (const char* text : {"0", "7", "0.055", "0.0550000001", "0.05500000000000000027", "0.12", "12.5",
                             "86400", "123456789012345678901234567890", "1e3", "2.5E-2", "1e308", "1.8e308",
                             "1e309", "1e-320", "4.9e-324", "1e-400", ".5", "5.", "0.1000000000000000055511151231257827",
                             "2.2250738585072011e-308", "9007199254740993"}) {
        SCOPED_TRACE(text);
        const char* end = text + std::strlen(text);
        double wanted = -1, got = -1;
        const std::from_chars_result a = std::from_chars(text, end, wanted);
        const std::from_chars_result b = telmora::decimalFromChars(text, end, got);
        EXPECT_EQ(b.ec, a.ec);
        EXPECT_EQ(b.ptr, a.ptr);
        if (a.ec == std::errc())
            EXPECT_EQ(got, wanted);
        else
            EXPECT_EQ(got, -1) << "the value is left alone";
    }
}
