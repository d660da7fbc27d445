#pragma once

// The Windows API without the parts that clash with standard C++ (min, max)
// or that nothing here uses.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace telmora::windows {

// UTF-8 of `length` wide characters.
std::string utf8(const wchar_t* text, int length);

// The reasons users meet most read as they do elsewhere; any other comes in
// the system's words, without its closing full stop.
std::string reasonFor(DWORD error);

}  // namespace telmora::windows
