// Text conversions between narrow and wide at the edges that need them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ATL
{

// Narrow text widened with the code page (the thread's ANSI code page by default); empty when the
// text cannot be converted.
inline std::wstring NarrowToWide(std::string_view text, UINT codePage = CP_THREAD_ACP)
{
    if (text.empty())
        return {};
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

} // namespace ATL
