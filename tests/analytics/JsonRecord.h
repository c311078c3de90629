// Reads a record's JSON text back with a real JSON parser.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>

namespace AnalyticsTest
{

inline std::string ToUtf8(const std::wstring& text)
{
    // An empty text returns at once, because a conversion of zero characters would report failure.
    if (text.empty())
        return {};
    // The first call only measures the size. WC_ERR_INVALID_CHARS makes an unpaired surrogate fail
    // the conversion instead of becoming a replacement character.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        throw std::runtime_error("text is not valid UTF-16");
    std::string utf8(static_cast<size_t>(size), '\0');
    // The second call writes into a buffer of exactly the measured size. The text has already
    // passed the strict check.
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

inline std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    // Invalid UTF-8 fails here because of MB_ERR_INVALID_CHARS, instead of turning into
    // replacement characters.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        throw std::runtime_error("text is not valid UTF-8");
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The one flat object of a record: every value must be a string. Throws on anything else.
inline std::map<std::wstring, std::wstring> ParseRecord(const std::wstring& json)
{
    // Invalid JSON makes the parser throw, and text that is not valid UTF-16 throws in ToUtf8
    // first.
    const nlohmann::json parsed = nlohmann::json::parse(ToUtf8(json));
    if (!parsed.is_object())
        throw std::runtime_error("the record is not an object");
    std::map<std::wstring, std::wstring> record;
    for (const auto& [key, value] : parsed.items())
    {
        if (!value.is_string())
            throw std::runtime_error("a value is not a string: " + key);
        record[FromUtf8(key)] = FromUtf8(value.get<std::string>());
    }
    if (record.size() != parsed.size())
        throw std::runtime_error("a key appears twice");
    return record;
}

} // namespace AnalyticsTest
