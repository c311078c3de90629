// The classic event-tracing functions the ETW logger calls, behind one replaceable front.
#pragma once

#include <windows.h>

#include <evntrace.h>
#include <wmistr.h>

namespace ETWLogging
{
namespace internal
{

// Default: advapi32's functions. A test program installs its own front to play the trace session.
class ETWTraceApi
{
public:
    virtual ~ETWTraceApi() = default;
    virtual ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid,
                                      ULONG guidCount, TRACE_GUID_REGISTRATION* registrations,
                                      const wchar_t* mofImagePath, const wchar_t* mofResourceName,
                                      TRACEHANDLE* registrationHandle) = 0;
    virtual ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) = 0;
    virtual ULONG TraceEvent(TRACEHANDLE sessionHandle, EVENT_TRACE_HEADER* header) = 0;
    // All ones on failure, with the last error set.
    virtual TRACEHANDLE GetTraceLoggerHandle(void* controlBuffer) = 0;
    virtual UCHAR GetTraceEnableLevel(TRACEHANDLE sessionHandle) = 0;
    virtual ULONG GetTraceEnableFlags(TRACEHANDLE sessionHandle) = 0;
};

// The front over advapi32; lives for the whole process.
ETWTraceApi& SystemETWTraceApi();

// The front that loggers constructed from now on use (each keeps the one it was built with).
ETWTraceApi& CurrentETWTraceApi();

// Installs a front (null: the system's) and returns the one installed before. The caller keeps
// the front alive for as long as any logger built with it exists.
ETWTraceApi* SetETWTraceApi(ETWTraceApi* api);

} // namespace internal
} // namespace ETWLogging
