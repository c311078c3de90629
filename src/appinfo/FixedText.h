// A text in a buffer of fixed size that refuses an append that would not fit, so that it never
// overruns and never holds a cut text.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string_view>

template <size_t Capacity> class FixedText
{
public:
    static_assert(Capacity > 0, "room for the terminator");

    // False, and the text unchanged, when text and the terminator do not fit.
    [[nodiscard]] bool Append(std::wstring_view text)
    {
        if (text.size() >= Capacity - m_length)
            return false;
        wmemcpy(m_text + m_length, text.data(), text.size());
        m_length += text.size();
        m_text[m_length] = L'\0';
        return true;
    }
    const wchar_t* c_str() const { return m_text; }
    size_t size() const { return m_length; }

private:
    wchar_t m_text[Capacity] = {};
    size_t m_length = 0;
};
