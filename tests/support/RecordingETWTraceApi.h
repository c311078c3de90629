// A trace front for tests that plays the trace session: it keeps every registration and event,
// and delivers enable and disable requests to the registered control callback from another
// thread, as the system's event-tracing support does. Installed while the object lives; create it
// before the loggers that should use it and let it outlive them.
#pragma once

#include "etwlogging/ETWTraceApi.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ZodTest
{

// Stands in for the process's trace front from construction to destruction; every recorded call
// and query locks m_mutex, and each control request runs the registered callback on a new thread
// that is joined before the request returns.
class RecordingETWTraceApi : public ETWLogging::internal::ETWTraceApi
{
public:
    // A copy of one RegisterTraceGuidsW call: null GUID pointers become the zero GUID, and only
    // whether the MOF path and resource name were passed is kept, not their text.
    struct Registration
    {
        WMIDPREQUEST callback = nullptr;
        void* context = nullptr;
        GUID controlGuid{};
        std::vector<GUID> eventClasses;
        bool mofImagePathGiven = false;
        bool mofResourceNameGiven = false;
        TRACEHANDLE handle = 0;
    };

    // The header and the bytes behind each field are copied during TraceEvent, so an event stays
    // readable after the logger's buffers are gone.
    struct Event
    {
        TRACEHANDLE session = 0;
        EVENT_TRACE_HEADER header{};
        std::vector<MOF_FIELD> fields;
        std::vector<std::vector<uint8_t>> data; // the bytes each field points at
    };

    // What the recorded functions return.
    ULONG registerResult = ERROR_SUCCESS;
    ULONG unregisterResult = ERROR_SUCCESS;
    ULONG traceEventResult = ERROR_SUCCESS;

    // The front that was installed is kept and put back on destruction, so recorders that overlap
    // must end in the reverse order of their creation.
    RecordingETWTraceApi() { m_previous = ETWLogging::internal::SetETWTraceApi(this); }
    ~RecordingETWTraceApi() override { ETWLogging::internal::SetETWTraceApi(m_previous); }
    RecordingETWTraceApi(const RecordingETWTraceApi&) = delete;
    RecordingETWTraceApi& operator=(const RecordingETWTraceApi&) = delete;

    // A trace session that enables providers with this level and these flags.
    TRACEHANDLE AddSession(UCHAR level, ULONG flags)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sessions are numbered from 1 above 0x5E550000: the first is 0x5E550001, the second
        // 0x5E550002, apart from the registration handles near 0x4E600000.
        const TRACEHANDLE handle = 0x5E550000 + (++m_sessionCount);
        m_sessions[handle] = {level, flags};
        return handle;
    }

    // Delivers WMI_ENABLE_EVENTS / WMI_DISABLE_EVENTS for a session; returns the callback's result.
    ULONG Enable(TRACEHANDLE session) { return Deliver(WMI_ENABLE_EVENTS, session); }
    ULONG Disable(TRACEHANDLE session) { return Deliver(WMI_DISABLE_EVENTS, session); }

    // Any request code, with a control buffer naming the session (which need not exist).
    ULONG Deliver(WMIDPREQUESTCODE code, TRACEHANDLE session) { return DeliverTo(code, session, true); }
    // The same with an empty callback context.
    ULONG DeliverWithoutContext(WMIDPREQUESTCODE code, TRACEHANDLE session)
    {
        return DeliverTo(code, session, false);
    }

    // Returns a copy taken under the lock, so a test can inspect it while loggers on other threads
    // go on calling.
    std::vector<Registration> Registrations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_registrations;
    }
    std::vector<TRACEHANDLE> Unregistrations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unregistrations;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void ClearEvents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    // Thread on which the last request reached the callback.
    DWORD LastCallbackThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastCallbackThread;
    }

    ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid, ULONG guidCount,
                              TRACE_GUID_REGISTRATION* registrations, const wchar_t* mofImagePath,
                              const wchar_t* mofResourceName, TRACEHANDLE* registrationHandle) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Registration r;
        r.callback = callback;
        r.context = context;
        r.controlGuid = controlGuid ? *controlGuid : GUID{};
        for (ULONG i = 0; registrations && i < guidCount; ++i)
            r.eventClasses.push_back(registrations[i].Guid ? *registrations[i].Guid : GUID{});
        r.mofImagePathGiven = mofImagePath != nullptr;
        r.mofResourceNameGiven = mofResourceName != nullptr;
        // The handle counts every call, failed ones included: the second registration gets
        // 0x4E600002 even if the first failed.
        r.handle = 0x4E600000 + m_registrations.size() + 1;
        m_registrations.push_back(r);
        // Only a successful registration becomes the one requests go to; a failed one is recorded
        // but leaves the earlier active registration in place.
        if (registerResult == ERROR_SUCCESS)
        {
            m_active = r;
            m_registered = true;
            if (registrationHandle)
                *registrationHandle = r.handle;
        }
        return registerResult;
    }

    ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unregistrations.push_back(registrationHandle);
        // A handle other than the active one is recorded but changes nothing; once the active one
        // is unregistered, DeliverTo answers ERROR_INVALID_HANDLE without calling anyone.
        if (m_registered && registrationHandle == m_active.handle)
            m_registered = false;
        return unregisterResult;
    }

    ULONG TraceEvent(TRACEHANDLE sessionHandle, EVENT_TRACE_HEADER* header) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Event e;
        e.session = sessionHandle;
        e.header = *header;
        // The fields that follow the header are counted from its Size: a header followed by two
        // MOF_FIELDs gives (Size - sizeof header) / sizeof(MOF_FIELD) = 2, and any leftover bytes
        // short of a whole field are ignored.
        if ((header->Flags & WNODE_FLAG_USE_MOF_PTR) && header->Size > sizeof(EVENT_TRACE_HEADER))
        {
            const size_t count = (header->Size - sizeof(EVENT_TRACE_HEADER)) / sizeof(MOF_FIELD);
            const MOF_FIELD* fields = reinterpret_cast<const MOF_FIELD*>(header + 1);
            for (size_t i = 0; i < count; ++i)
            {
                e.fields.push_back(fields[i]);
                // DataPtr holds the address as a 64-bit integer; a null address yields an empty
                // byte vector whatever Length says.
                const uint8_t* p =
                    reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(fields[i].DataPtr));
                e.data.emplace_back(p, p + (p ? fields[i].Length : 0));
            }
        }
        m_events.push_back(std::move(e));
        return traceEventResult;
    }

    TRACEHANDLE GetTraceLoggerHandle(void* controlBuffer) override
    {
        // The caller's last error is saved before locking and put back on success; an unknown or
        // null buffer gets ERROR_INVALID_HANDLE and an all-ones handle.
        const DWORD lastError = GetLastError();
        std::lock_guard<std::mutex> lock(m_mutex);
        const WNODE_HEADER* node = static_cast<const WNODE_HEADER*>(controlBuffer);
        // The session is read from HistoricalContext, the field DeliverTo fills with the session
        // it was given.
        if (!node || m_sessions.count(node->HistoricalContext) == 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return ~static_cast<TRACEHANDLE>(0);
        }
        SetLastError(lastError);
        return node->HistoricalContext;
    }

    UCHAR GetTraceEnableLevel(TRACEHANDLE sessionHandle) override
    {
        // The level is stored as a UCHAR but read through the ULONG helper, so it is narrowed back
        // here.
        return static_cast<UCHAR>(SessionField(sessionHandle, &Session::level));
    }

    ULONG GetTraceEnableFlags(TRACEHANDLE sessionHandle) override
    {
        return SessionField(sessionHandle, &Session::flags);
    }

private:
    struct Session
    {
        UCHAR level = 0;
        ULONG flags = 0;
    };

    // One field of a known session, keeping the caller's last error; 0 and
    // ERROR_INVALID_HANDLE for an unknown one, as the system answers.
    template <typename Field> ULONG SessionField(TRACEHANDLE sessionHandle, Field Session::*field)
    {
        const DWORD lastError = GetLastError();
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sessions.find(sessionHandle);
        if (it == m_sessions.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        SetLastError(lastError);
        return it->second.*field;
    }

    ULONG DeliverTo(WMIDPREQUESTCODE code, TRACEHANDLE session, bool withContext)
    {
        WMIDPREQUEST callback = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The lock is released before the callback runs: a callback that asks
            // GetTraceLoggerHandle or GetTraceEnableLevel locks m_mutex itself and would otherwise
            // block forever.
            if (!m_registered)
                return ERROR_INVALID_HANDLE; // nobody to notify
            callback = m_active.callback;
            context = withContext ? m_active.context : nullptr;
        }
        WNODE_HEADER node{};
        node.BufferSize = sizeof(node);
        node.HistoricalContext = session;
        ULONG size = sizeof(node);
        ULONG result = 0;
        // Capturing by reference holds because the thread is joined before node, size and result
        // leave scope; result is read only after the join.
        std::thread notifier([&] {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastCallbackThread = GetCurrentThreadId();
            }
            result = callback(code, context, &size, &node);
        });
        notifier.join();
        return result;
    }

    ETWLogging::internal::ETWTraceApi* m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<Registration> m_registrations;
    std::vector<TRACEHANDLE> m_unregistrations;
    std::vector<Event> m_events;
    std::map<TRACEHANDLE, Session> m_sessions;
    // A copy of the last successful registration; m_registered tells whether it is still
    // registered.
    Registration m_active;
    bool m_registered = false;
    TRACEHANDLE m_sessionCount = 0;
    DWORD m_lastCallbackThread = 0;
};

} // namespace ZodTest
