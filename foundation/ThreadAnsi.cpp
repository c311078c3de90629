/*
 * Converts between wide text and the calling thread's ANSI code page in the platform's two-call
 * way: measure with no buffer, allocate that many units, convert, and require the second call to
 * write exactly the measured count. The result is built in a local string and moved into the
 * output only on success, so every failure leaves the caller's string as it was.
 */
#include "foundation/ThreadAnsi.h"

#include "foundation/Result.h"

#include <climits>

namespace Vantic
{

namespace
{

// The narrow form's size in bytes, 0 with the last error set on failure. Code pages that take no
// flags (UTF-8 among them) are exact by nature and are asked again without.
int MeasureNarrow(std::wstring_view wide, DWORD& flags)
{
    const int length = static_cast<int>(wide.size());
    int size = ::WideCharToMultiByte(CP_THREAD_ACP, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    // Retried only on ERROR_INVALID_FLAGS; flags is cleared through the reference so the caller
    // converts with the same flags the measurement accepted.
    if (size == 0 && flags != 0 && ::GetLastError() == ERROR_INVALID_FLAGS)
    {
        flags = 0;
        size = ::WideCharToMultiByte(CP_THREAD_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    }
    return size;
}

} // namespace

DWORD WideToThreadAnsi(std::wstring_view wide, std::string& narrow, AnsiFit fit)
{
    if (wide.empty())
    {
        narrow.clear();
        return ERROR_SUCCESS;
    }
    // The API takes lengths as int, and a length that wrapped to -1 would mean a NUL-terminated
    // text.
    if (wide.size() > static_cast<size_t>(INT_MAX))
        return ERROR_INVALID_PARAMETER;
    DWORD flags = fit == AnsiFit::Exact ? WC_NO_BEST_FIT_CHARS : 0;
    const int size = MeasureNarrow(wide, flags);
    if (size <= 0)
        return LastErrorOr(ERROR_NO_UNICODE_TRANSLATION);
    std::string converted(static_cast<size_t>(size), '\0');
    BOOL substituted = FALSE;
    // The substitution flag is asked for only while flags are set, so it stays out of calls to
    // code pages that refused flags; with BestFit or after the retry, flags is 0 and no
    // substitution can be reported.
    if (::WideCharToMultiByte(CP_THREAD_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                              converted.data(), size, nullptr, flags != 0 ? &substituted : nullptr) != size)
        return LastErrorOr(ERROR_NO_UNICODE_TRANSLATION);
    if (substituted)
        return ERROR_NO_UNICODE_TRANSLATION;
    narrow = std::move(converted);
    return ERROR_SUCCESS;
}

DWORD ThreadAnsiToWide(std::string_view narrow, std::wstring& wide)
{
    if (narrow.empty())
    {
        wide.clear();
        return ERROR_SUCCESS;
    }
    if (narrow.size() > static_cast<size_t>(INT_MAX))
        return ERROR_INVALID_PARAMETER;
    const int length = static_cast<int>(narrow.size());
    const int size = ::MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.data(), length, nullptr, 0);
    if (size <= 0)
        return LastErrorOr(ERROR_NO_UNICODE_TRANSLATION);
    std::wstring converted(static_cast<size_t>(size), L'\0');
    if (::MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.data(), length, converted.data(), size) != size)
        return LastErrorOr(ERROR_NO_UNICODE_TRANSLATION);
    wide = std::move(converted);
    return ERROR_SUCCESS;
}

} // namespace Vantic
