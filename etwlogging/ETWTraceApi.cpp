/*
 * Routes the classic event-tracing calls through a replaceable front: a process-wide one that
 * forwards to advapi32, or one that a program installs. The installed front sits in an atomic
 * pointer. CurrentETWTraceApi falls back to the system front while that slot is null.
 * SetETWTraceApi swaps the slot and reports the previous front, giving the system one for an empty
 * slot, so a caller can put back what it got.
 */
#include "etwlogging/ETWTraceApi.h"

#include <atomic>

namespace ETWLogging
{
namespace internal
{

namespace
{

class SystemTraceApi final : public ETWTraceApi
{
public:
    // Each override passes its arguments unchanged to the advapi32 function of the same name and
    // returns that function's result.
    ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid, ULONG guidCount,
                              TRACE_GUID_REGISTRATION* registrations, const wchar_t* mofImagePath,
                              const wchar_t* mofResourceName, TRACEHANDLE* registrationHandle) override
    {
        return ::RegisterTraceGuidsW(callback, context, controlGuid, guidCount, registrations, mofImagePath,
                                     mofResourceName, registrationHandle);
    }
    ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) override
    {
        return ::UnregisterTraceGuids(registrationHandle);
    }
    ULONG TraceEvent(TRACEHANDLE sessionHandle, EVENT_TRACE_HEADER* header) override
    {
        return ::TraceEvent(sessionHandle, header);
    }
    TRACEHANDLE GetTraceLoggerHandle(void* controlBuffer) override
    {
        return ::GetTraceLoggerHandle(controlBuffer);
    }
    UCHAR GetTraceEnableLevel(TRACEHANDLE sessionHandle) override
    {
        return ::GetTraceEnableLevel(sessionHandle);
    }
    ULONG GetTraceEnableFlags(TRACEHANDLE sessionHandle) override
    {
        return ::GetTraceEnableFlags(sessionHandle);
    }
};

std::atomic<ETWTraceApi*> g_installed{nullptr};

} // namespace

ETWTraceApi& SystemETWTraceApi()
{
    // Never destroyed: a logger torn down at module exit may still unregister through it.
    static SystemTraceApi* const api = new SystemTraceApi();
    return *api;
}

ETWTraceApi& CurrentETWTraceApi()
{
    ETWTraceApi* api = g_installed.load();
    return api ? *api : SystemETWTraceApi();
}

ETWTraceApi* SetETWTraceApi(ETWTraceApi* api)
{
    ETWTraceApi* previous = g_installed.exchange(api);
    return previous ? previous : &SystemETWTraceApi();
}

} // namespace internal
} // namespace ETWLogging
