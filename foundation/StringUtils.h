// Wide-string formatting and splitting used throughout the foundation library.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace Vantic
{

// Formats with the runtime library's legacy wide rules: %s and %c take wide arguments, %S narrow.
// An encoding error raises std::length_error; allocation errors pass to the caller.
std::wstring FormatWString(const wchar_t* format, ...);
void FormatWStringV(std::wstring& out, const wchar_t* format, va_list args);

// Splits at every separator. An empty text gives no pieces; with dropEmpty, empty pieces are left out.
std::vector<std::wstring> SplitWString(const std::wstring& text, wchar_t separator, bool dropEmpty);

} // namespace Vantic
