#include "foundation/StringUtils.h"

#include <cwchar>
#include <stdexcept>
#include <stdio.h>

namespace Vantic
{

void FormatWStringV(std::wstring& out, const wchar_t* format, va_list args)
{
    // The ISO wide printf family follows C99 rules under this runtime (%s narrow); the msvcrt
    // counting and bounded printers keep the legacy wide rules every format here is written for.
    va_list measure;
    va_copy(measure, args);
    const int count = _vscwprintf(format, measure);
    va_end(measure);
    if (count < 0)
        throw std::length_error("FormatWStringV: format cannot be printed");

    out.resize(static_cast<size_t>(count));
    vswprintf_s(out.data(), static_cast<size_t>(count) + 1, format, args);
}

std::wstring FormatWString(const wchar_t* format, ...)
{
    std::wstring out;
    va_list args;
    va_start(args, format);
    try
    {
        FormatWStringV(out, format, args);
    }
    catch (...)
    {
        va_end(args);
        throw;
    }
    va_end(args);
    return out;
}

std::vector<std::wstring> SplitWString(const std::wstring& text, wchar_t separator, bool dropEmpty)
{
    std::vector<std::wstring> pieces;
    if (text.empty())
        return pieces;

    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        const size_t length = (end == std::wstring::npos ? text.size() : end) - start;
        if (length != 0 || !dropEmpty)
            pieces.push_back(text.substr(start, length));
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

} // namespace Vantic
