// Conversions between wide text and the calling thread's ANSI code page (CP_THREAD_ACP).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace Vantic
{

enum class AnsiFit
{
    // A character without a form in the code page becomes the platform's best fit or default.
    BestFit,
    // Such a character fails the conversion: nothing may stand in for it (a path that would name
    // another file, a name that would be another name).
    Exact,
};

// 0, or the conversion's Win32 code (ERROR_NO_UNICODE_TRANSLATION when Exact meets such a
// character); narrow is unchanged on failure. Embedded NULs are converted like any character.
[[nodiscard]] DWORD WideToThreadAnsi(std::wstring_view wide, std::string& narrow,
                                     AnsiFit fit = AnsiFit::BestFit);

// 0, or the conversion's Win32 code; wide is unchanged on failure.
[[nodiscard]] DWORD ThreadAnsiToWide(std::string_view narrow, std::wstring& wide);

} // namespace Vantic
