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

bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Control characters of both ranges, and a surrogate that is not half of a pair: no UTF-8 text
// downstream can carry a lone surrogate, while its escape is still valid JSON.
bool NeedsUnicodeEscape(const std::wstring& text, size_t at)
{
    const wchar_t c = text[at];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (IsHighSurrogate(c))
        return at + 1 == text.size() || !IsLowSurrogate(text[at + 1]);
    if (IsLowSurrogate(c))
        return at == 0 || !IsHighSurrogate(text[at - 1]);
    return false;
}

} // namespace

namespace internal
{

size_t JsonEscapedLength(const std::wstring& text)
{
    size_t length = 0;
    for (size_t at = 0; at < text.size(); ++at)
        length += ShortEscape(text[at]) != 0 ? 2 : NeedsUnicodeEscape(text, at) ? 6 : 1;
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
    for (size_t at = 0; at < text.size(); ++at)
    {
        const wchar_t c = text[at];
        if (const wchar_t escape = ShortEscape(c))
        {
            out += L'\\';
            out += escape;
        }
        else if (NeedsUnicodeEscape(text, at))
        {
            const wchar_t digits[] = {
                L'\\', L'u', Hex[(c >> 12) & 0xF], Hex[(c >> 8) & 0xF], Hex[(c >> 4) & 0xF], Hex[c & 0xF]};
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
