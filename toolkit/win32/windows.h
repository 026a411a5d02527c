#pragma once
// The Windows headers as the Win32 backend uses them: wide-character functions, no min and max
// macros.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace tkwin {
std::wstring wide(const std::string& utf8);
std::string utf8(const wchar_t* text, int units);
inline std::string utf8(const std::wstring& text) {
    return utf8(text.data(), static_cast<int>(text.size()));
}
// Each control character (U+0000 to U+001F, U+007F to U+009F) as '?', one for one.
std::wstring shownText(std::wstring text);
} // namespace tkwin
