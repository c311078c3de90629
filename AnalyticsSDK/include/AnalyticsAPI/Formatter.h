// Turns a record into one flat JSON object.
#pragma once

#include "AnalyticsAPI/PropertyMap.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Zarvo::Analytics
{

class IFormatter
{
public:
    virtual ~IFormatter() = default;
    // False, with the text empty, for a record without entries.
    virtual bool Format(const PropertyMap& record, std::wstring& text) = 0;
};

// Every value is written as a JSON string, whatever it holds; no spaces, line breaks or nesting.
// Entries appear in the record's iteration order.
class CJSONFormatter : public IFormatter
{
public:
    bool Format(const PropertyMap& record, std::wstring& text) override;
};

std::unique_ptr<CJSONFormatter> CreateJSONFormatter();

namespace internal
{

// The escaped length of a key or value: 2 per character with a short escape, 6 per character
// written as a four-digit escape, 1 otherwise.
size_t JsonEscapedLength(const std::wstring& text);

// The exact length of the JSON text of a record (0 for an empty record).
size_t JsonTextLength(const PropertyMap& record);

// Appends the text escaped for a JSON string. Code units at 0xA0 and above pass unchanged, paired
// surrogates included; a surrogate without its other half is written as its four-digit escape.
void AppendJsonEscaped(std::wstring& out, const std::wstring& text);

} // namespace internal

} // namespace Zarvo::Analytics
