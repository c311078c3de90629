// The tracker's inline parts: the record it collects and the fluent Add of its dimensions.
#pragma once

#include "AnalyticsAPI/PropertyMap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Zarvo::Analytics::internal
{

// Names with this prefix belong to the library's own record fields.
inline constexpr wchar_t PrivateDimensionPrefix[] = L"__";
inline constexpr size_t PrivateDimensionPrefixLength = 2;

inline bool IsPrivateDimension(const wchar_t* name)
{
    if (name == nullptr)
        return false;
    for (size_t i = 0; i < PrivateDimensionPrefixLength; ++i)
    {
        if (name[i] != PrivateDimensionPrefix[i])
            return false; // also ends a name shorter than the prefix at its terminator
    }
    return true;
}

// Level-2 lines of a refused Add.
void LogNullDimensionName();
void LogPrivateDimension(const std::wstring& name, const std::wstring& value);

class CTracker
{
public:
    // A null type gives an empty one.
    explicit CTracker(const wchar_t* type);
    virtual ~CTracker();
    CTracker(const CTracker&) = delete;
    CTracker& operator=(const CTracker&) = delete;

    // Stamps the record fields, then hands the record to a connector of its own; the outcome is
    // not reported. The fields stay in the record.
    virtual void Send();
    // Inserts or replaces; an empty name is ignored. Applies no private-name rule.
    virtual void Set(const std::wstring& name, const std::wstring& value);

    const PropertyMap& GetRecord() const;

protected:
    class _Impl;
    std::unique_ptr<_Impl> m_impl;
};

// Gives Derived (a CTracker) the Add operations that refuse the library's private names.
template <class Derived, class Tracker> class CFluentTracker
{
public:
    // A null name is logged and ignored; a null value counts as the empty text.
    Derived& Add(const wchar_t* name, const wchar_t* value)
    {
        if (name == nullptr)
        {
            LogNullDimensionName();
            return Self();
        }
        return Add(std::wstring(name), std::wstring(value != nullptr ? value : L""));
    }

    // A private name is logged and ignored; an empty one is ignored without a line.
    Derived& Add(const std::wstring& name, const std::wstring& value)
    {
        if (IsPrivateDimension(name.c_str()))
        {
            LogPrivateDimension(name, value);
            return Self();
        }
        static_cast<Tracker&>(Self()).Set(name, value);
        return Self();
    }

protected:
    CFluentTracker() = default;
    ~CFluentTracker() = default;

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

// The record fields of one Send from the clock readings given: the system clock in 100-nanosecond
// ticks since 1970 and the performance counter with its frequency.
void StampRecordFields(PropertyMap& record, const std::wstring& trackerType, int64_t systemTicks,
                       int64_t counter, int64_t frequency);

// The seconds since 1970 as UTC in the wcsftime format; false for negative seconds, a failed
// conversion, a field out of range or a text that does not fit (or is empty).
bool FormatUtcTime(wchar_t* buffer, size_t size, const wchar_t* format, int64_t seconds);

// The runtime's wcsftime knows no "%T"; this gives the same text.
inline constexpr wchar_t RecordTimeFormat[] = L"%Y-%m-%d %H:%M:%SZ";

} // namespace Zarvo::Analytics::internal
