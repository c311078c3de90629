#include "AnalyticsAPI/Formatter.h"

#include <iterator>

namespace Zarvo::Analytics
{

namespace
{

// The second character of a two-character escape, or 0 when the code unit has none.
wchar_t ShortEscape(wchar_t c)
{
    switch (c)
    {
    case L'\b':
        return L'b';
    case L'\t':
        return L't';
    case L'\n':
        return L'n';
    case L'\f':
        return L'f';
    case L'\r':
        return L'r';
    case L'"':
        return L'"';
    case L'/':
        return L'/';
    case L'\\':
        return L'\\';
    default:
        return 0;
    }
}

// Control characters of both ranges are written as \u00XX.
bool NeedsUnicodeEscape(wchar_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

namespace internal
{

size_t JsonEscapedLength(const std::wstring& text)
{
    size_t length = 0;
    for (const wchar_t c : text)
        length += ShortEscape(c) != 0 ? 2 : NeedsUnicodeEscape(c) ? 6 : 1;
    return length;
}

size_t JsonTextLength(const PropertyMap& record)
{
    if (record.empty())
        return 0;
    // The braces and, per entry, four quotation marks, the colon and the comma (one of the
    // commas being the closing brace).
    size_t length = 1 + 6 * record.size();
    for (const auto& [key, value] : record)
        length += JsonEscapedLength(key) + JsonEscapedLength(value);
    return length;
}

void AppendJsonEscaped(std::wstring& out, const std::wstring& text)
{
    static constexpr wchar_t Hex[] = L"0123456789ABCDEF";
    for (const wchar_t c : text)
    {
        if (const wchar_t escape = ShortEscape(c))
        {
            out += L'\\';
            out += escape;
        }
        else if (NeedsUnicodeEscape(c))
        {
            const wchar_t digits[] = {L'\\', L'u', L'0', L'0', Hex[(c >> 4) & 0xF], Hex[c & 0xF]};
            out.append(digits, std::size(digits));
        }
        else
        {
            out += c;
        }
    }
}

} // namespace internal

bool CJSONFormatter::Format(const PropertyMap& record, std::wstring& text)
{
    text.clear();
    if (record.empty())
        return false;
    text.reserve(internal::JsonTextLength(record));
    text += L'{';
    for (const auto& [key, value] : record)
    {
        text += L'"';
        internal::AppendJsonEscaped(text, key);
        text += L"\":\"";
        internal::AppendJsonEscaped(text, value);
        text += L"\",";
    }
    text.back() = L'}';
    return true;
}

std::unique_ptr<CJSONFormatter> CreateJSONFormatter()
{
    return std::make_unique<CJSONFormatter>();
}

} // namespace Zarvo::Analytics
