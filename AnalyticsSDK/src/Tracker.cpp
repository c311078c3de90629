/*
 * Implements the tracker: the record held behind the _Impl pointer, the warning lines of a refused
 * Add, the event setters and the stamping done on Send. Send reads the system clock and the
 * performance counter, and StampRecordFields writes the library's fields into the record from
 * those readings. The record then goes to a connector that is made, initialized and closed within
 * that one call. FormatUtcTime supplies the readable creation time, and a raw count of seconds
 * takes its place when formatting fails.
 */
#include "AnalyticsAPI/Tracker.h"

#include "AnalyticsAPI/SDKConnector.h"
#include "etwlogging/LoggingFacade.h"

#include <windows.h>

#include <ctime>
#include <cwchar>
#include <new>

namespace Zarvo::Analytics
{

namespace internal
{

namespace
{

constexpr wchar_t SourceName[] = L"AnalyticsAPI/internal/Tracker";
constexpr wchar_t AddFunction[] =
    L"Zarvo::Analytics::internal::CFluentTracker<class Zarvo::Analytics::v2::CEvent,"
    L"class Zarvo::Analytics::internal::CTracker>::Add";
constexpr int32_t NullNameLine = 131;
constexpr int32_t PrivateNameLine = 224;

constexpr int64_t TicksPerSecond = 10'000'000;
// 100-nanosecond ticks from 1601-01-01 (the system clock's origin) to 1970-01-01.
constexpr int64_t TicksFrom1601To1970 = 116'444'736'000'000'000;
// Room for the 20 characters of a four-digit year in RecordTimeFormat, as in "1970-01-01
// 00:00:00Z", its terminator and a margin.
constexpr size_t CreatedTextChars = 50;

} // namespace

void LogNullDimensionName()
{
    if (ETWLogging::IsLogLevelEnabled(ETWLogging::LogLevelWarning))
        ETWLogging::LogMessage(ETWLogging::LogLevelWarning, SourceName, AddFunction, NullNameLine,
                               L"Adding dimension with a [null] name - ignored.");
}

void LogPrivateDimension(const std::wstring& name, const std::wstring& value)
{
    if (ETWLogging::IsLogLevelEnabled(ETWLogging::LogLevelWarning))
        ETWLogging::LogMessage(ETWLogging::LogLevelWarning, SourceName, AddFunction, PrivateNameLine,
                               L"Illegal request to add private dimension ('%s ='%s') - Ignored",
                               name.c_str(), value.c_str());
}

bool FormatUtcTime(wchar_t* buffer, size_t size, const wchar_t* format, int64_t seconds)
{
    // Times before 1970 are never handed to _gmtime64_s; the caller then records the raw count.
    if (seconds < 0)
        return false;
    const __time64_t time = seconds;
    std::tm utc = {};
    if (_gmtime64_s(&utc, &time) != 0)
        return false;
    const bool inRange = utc.tm_sec >= 0 && utc.tm_sec <= 60 && utc.tm_min >= 0 && utc.tm_min <= 59 &&
                         utc.tm_hour >= 0 && utc.tm_hour <= 23 && utc.tm_mday >= 1 && utc.tm_mday <= 31 &&
                         utc.tm_mon >= 0 && utc.tm_mon <= 11 && utc.tm_year >= 0 && utc.tm_wday >= 0 &&
                         utc.tm_wday <= 6 && utc.tm_yday >= 0 && utc.tm_yday <= 365;
    if (!inRange)
        return false;
    // A count that leaves no room for the terminator is a cut text (Wine's runtime returns one
    // instead of 0).
    const size_t written = std::wcsftime(buffer, size, format, &utc);
    return written != 0 && written < size;
}

void StampRecordFields(PropertyMap& record, const std::wstring& trackerType, int64_t systemTicks,
                       int64_t counter, int64_t frequency)
{
    record.insert_or_assign(L"__track.api.version", L"1.2.0");
    record.insert_or_assign(L"Tracker.Type", trackerType);
    // Integer division truncates toward zero: 25,000,000 ticks give 2 seconds, and a reading 5
    // ticks before 1970 also gives 0, which formats as 1970-01-01 00:00:00Z.
    const int64_t seconds = systemTicks / TicksPerSecond;
    wchar_t created[CreatedTextChars] = {};
    // Each Send replaces these fields; if one Send writes "__record.created" and a later one
    // "__record.created.raw", both names stay in the record.
    if (FormatUtcTime(created, CreatedTextChars, RecordTimeFormat, seconds))
        record.insert_or_assign(L"__record.created", created);
    else
        record.insert_or_assign(L"__record.created.raw", std::to_wstring(seconds));
    // Whole seconds of the performance counter: 50,000,000 counts at 10,000,000 per second give
    // "5"; a frequency of 0 or less gives "0" rather than being divided by.
    const int64_t monotonic = frequency > 0 ? counter / frequency : 0;
    record.insert_or_assign(L"__record.created.seconds", std::to_wstring(monotonic));
}

class CTracker::_Impl
{
public:
    explicit _Impl(const wchar_t* trackerType) : type(trackerType != nullptr ? trackerType : L"") {}
    virtual ~_Impl() = default;

    const std::wstring type;
    PropertyMap record;
};

CTracker::CTracker(const wchar_t* type) : m_impl(std::make_unique<_Impl>(type)) {}

CTracker::~CTracker() = default;

void CTracker::Send()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond ticks since 1601; subtracting the offset moves the origin to
    // 1970, so a reading of exactly 116,444,736,000,000,000 gives 0 ticks.
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
        TicksFrom1601To1970;
    LARGE_INTEGER counter = {};
    LARGE_INTEGER frequency = {};
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    StampRecordFields(m_impl->record, m_impl->type, ticks, counter.QuadPart, frequency.QuadPart);

    // The connector lives only for this call: Initialize picks a transport anew each time, opening
    // list entries as it goes, and the results of Initialize and Send are discarded.
    CSDKConnector connector;
    connector.Initialize();
    connector.Send(m_impl->record);
    connector.Close();
}

void CTracker::Set(const std::wstring& name, const std::wstring& value)
{
    if (name.empty())
        return;
    m_impl->record.insert_or_assign(name, value);
}

const PropertyMap& CTracker::GetRecord() const
{
    return m_impl->record;
}

} // namespace internal

namespace v2
{

CEvent::CEvent() : CTracker(L"event") {}

CEvent::~CEvent() = default;

CEvent& CEvent::Category(const std::wstring& category)
{
    // The wide-string setters call Set directly, so they skip Add's private-name check and its
    // logging; their names are fixed and carry no private prefix.
    Set(L"Event.Category", category);
    return *this;
}

CEvent& CEvent::Category(const wchar_t* category)
{
    return Add(L"Event.Category", category);
}

CEvent& CEvent::Action(const std::wstring& action)
{
    Set(L"Event.Action", action);
    return *this;
}

CEvent& CEvent::Action(const wchar_t* action)
{
    return Add(L"Event.Action", action);
}

CEvent& CEvent::Label(const std::wstring& label)
{
    Set(L"Event.Label", label);
    return *this;
}

CEvent& CEvent::Label(const wchar_t* label)
{
    return Add(L"Event.Label", label);
}

CEvent& CEvent::Value(uint32_t value)
{
    // Goes through the wide-string Add; a value of 42 is stored as "42".
    return Add(std::wstring(L"Event.Value"), std::to_wstring(value));
}

} // namespace v2

v2::CEvent& MakeIdentifiedEvent(void* place, const wchar_t* identifier)
{
    auto* event = new (place) v2::CEvent();
    try
    {
        // Add can throw while it builds its strings; the catch destroys the event, so the storage
        // holds no constructed event when the exception reaches the caller.
        event->Add(L"UniqueIdentifier", identifier);
    }
    catch (...)
    {
        event->~CEvent();
        throw;
    }
    return *event;
}

} // namespace Zarvo::Analytics
