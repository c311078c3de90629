// Trackers: events with named dimensions, sent as telemetry records.
#pragma once

#include "AnalyticsAPI/internal/Tracker.h"

#include <cstdint>
#include <string>

namespace Zarvo::Analytics
{

inline const wchar_t* BoolText(bool flag)
{
    return flag ? L"true" : L"false";
}

namespace v2
{

// A tracker of type "event" with category, action, label and value.
class CEvent : public internal::CFluentTracker<CEvent, internal::CTracker>, public internal::CTracker
{
public:
    CEvent();
    ~CEvent() override;

    // The wide-string setters store as given; the text setters go through Add, so a null text
    // stores the empty one.
    virtual CEvent& Category(const std::wstring& category);
    virtual CEvent& Category(const wchar_t* category);
    virtual CEvent& Action(const std::wstring& action);
    virtual CEvent& Action(const wchar_t* action);
    virtual CEvent& Label(const std::wstring& label);
    virtual CEvent& Label(const wchar_t* label);
    virtual CEvent& Value(uint32_t value);
};

} // namespace v2

// Adds "UserInitiated" as "true" or "false".
template <class Tracker> Tracker& AddUserInitiated(Tracker& tracker, bool flag)
{
    return tracker.Add(L"UserInitiated", BoolText(flag));
}

// Constructs an event in place (storage of sizeof(v2::CEvent), suitably aligned) with
// "UniqueIdentifier"; when that Add fails the event is destroyed again before the failure passes.
v2::CEvent& MakeIdentifiedEvent(void* place, const wchar_t* identifier);

} // namespace Zarvo::Analytics
