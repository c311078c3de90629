#include "src/zelorbi/ZelMem.h"

#include "src/zelorbi/LogSite.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace
{

constexpr size_t LongestCopiedText = 0x7FFFFFFF;
// The line number is part of the log format (the tests check it): a fixed number, never __LINE__.
constexpr LogSite CopyFailed = {L"ZelMem", L"CCoMemAlloc<wchar_t>::_CopyString", 210};

} // namespace

void CCoMemAlloc<wchar_t>::CopyString(const wchar_t* text, size_t room)
{
    if (text == nullptr)
        return;
    const size_t length = wcsnlen(text, LongestCopiedText);
    Free();
    AllocateZeroed(std::max<uint64_t>(static_cast<uint64_t>(length) + 1, room) * sizeof(wchar_t));
    if (m_p == nullptr)
        return;
    // The characters only: the zeroed block already ends with the terminator, also for a text cut
    // at the longest length.
    if (memcpy_s(m_p, static_cast<size_t>(m_size), text, length * sizeof(wchar_t)) != 0)
        LogAt(ETWLogging::LogLevelError, CopyFailed,
              L"Failed to copy memory to m_p in _CopyString() (Err %d)\r\n",
              static_cast<int>(GetLastError()));
}

wchar_t* CSKrParam<tagKRPRODUCT_INFO>::AddString(const wchar_t* text)
{
    CCoMemAlloc<wchar_t> copy;
    copy._CopyString(text);
    wchar_t* const p = copy.m_p;
    try
    {
        m_strings.push_back(std::move(copy));
    }
    catch (const std::bad_alloc&)
    {
        // The list could not grow: the copy is freed with its holder and no record points to it.
        return nullptr;
    }
    return p;
}

bool CSKrProductInfo::SetInfo(unsigned index, const wchar_t* label, const wchar_t* value)
{
    if (index >= m_records.GetCount() || m_records.m_p == nullptr)
        return false;
    tagKRPRODUCT_INFO& record = m_records.m_p[index];
    record.pwszLabel = AddString(label);
    record.pwszValue = AddString(value);
    return true;
}
