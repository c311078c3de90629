/*
 * Builds an in-process server of one class whose service objects record every SubmitRecord call
 * and answer with a fixed HRESULT chosen at compile time by TELEMETRY_FAKE_VARIANT. Each call is
 * stored in g_calls under an SRW lock, keeping null arguments apart from empty ones and preserving
 * embedded nulls, together with the calling thread. Class objects, created services and live
 * services are counted with Interlocked operations. A test reads TelemetryFakeCallCount, then
 * TelemetryFakeCall for each index, and frees the returned BSTRs. TelemetryFakeReset clears the
 * calls and two of the counters.
 */
#include "tests/fakes/telemetry/TelemetryServiceFake.h"

#include "tests/fakes/common/InprocServer.h"

#include <string>
#include <vector>

#ifndef TELEMETRY_FAKE_VARIANT
#error "TELEMETRY_FAKE_VARIANT selects the class id and the answer"
#endif

using namespace TelemetryFake;
using Zarvo::Analytics::IID_ITelemetryService;
using Zarvo::Analytics::ITelemetryService;

namespace
{

#if TELEMETRY_FAKE_VARIANT == 1
// Variants 1 to 3 pick their class and answer here; any other value picks HesitantClass, answering
// S_FALSE.
constexpr const CLSID& OwnClass = ServiceClass;
constexpr HRESULT Answer = S_OK;
#elif TELEMETRY_FAKE_VARIANT == 2
constexpr const CLSID& OwnClass = UnsignedClass;
constexpr HRESULT Answer = S_OK;
#elif TELEMETRY_FAKE_VARIANT == 3
constexpr const CLSID& OwnClass = RefusingClass;
constexpr HRESULT Answer = RefusalCode;
#else
constexpr const CLSID& OwnClass = HesitantClass;
constexpr HRESULT Answer = S_FALSE;
#endif

struct Argument
{
    // true for a null BSTR, which is distinct from an empty one (false with empty text).
    bool null;
    std::wstring text; // all SysStringLen characters, embedded nulls included
};

struct Call
{
    Argument channel, record, attributes;
    DWORD threadId;
};

SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<Call> g_calls;
LONG g_classObjects = 0;
LONG g_created = 0;
LONG g_live = 0;

// The length comes from SysStringLen, so a BSTR holding a, NUL, b is kept as three characters.
Argument Keep(BSTR value)
{
    if (value == nullptr)
        return {true, {}};
    return {false, std::wstring(value, SysStringLen(value))};
}

// A null argument comes back as null; otherwise each call allocates a new BSTR that the reader
// must free.
BSTR Copy(const Argument& argument)
{
    return argument.null ? nullptr
                         : SysAllocStringLen(argument.text.data(), static_cast<UINT>(argument.text.size()));
}

class Service final : public StandIn::SimpleObject<ITelemetryService>
{
public:
    Service() : SimpleObject(IID_ITelemetryService)
    {
        InterlockedIncrement(&g_created);
        InterlockedIncrement(&g_live);
    }
    ~Service() override { InterlockedDecrement(&g_live); }

    HRESULT STDMETHODCALLTYPE SubmitRecord(BSTR channel, BSTR record, BSTR attributes) override
    {
        // Arguments are copied before taking the lock, so the exclusive lock covers only the
        // push_back.
        Call call{Keep(channel), Keep(record), Keep(attributes), GetCurrentThreadId()};
        AcquireSRWLockExclusive(&g_lock);
        g_calls.push_back(std::move(call));
        ReleaseSRWLockExclusive(&g_lock);
        // The answer is the variant's fixed HRESULT, whatever the arguments.
        return Answer;
    }
};

// Offers the suite's factory interface and also the standard one, so that any creation that went
// around the verified road would show in the counts. Each one made is counted.
class ClassObject final : public StandIn::ClassObjectWithClassFactory<Service>
{
public:
    ClassObject() { InterlockedIncrement(&g_classObjects); }
};

} // namespace

std::span<const CLSID> StandIn::ServedClasses()
{
    return {&OwnClass, 1};
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    return StandIn::GetClassObject<ClassObject>(OwnClass, clsid, riid, ppv);
}

// The count can grow right after it is read if calls continue on other threads.
extern "C" ULONG WINAPI TelemetryFakeCallCount()
{
    AcquireSRWLockShared(&g_lock);
    const ULONG count = static_cast<ULONG>(g_calls.size());
    ReleaseSRWLockShared(&g_lock);
    return count;
}

extern "C" BOOL WINAPI TelemetryFakeCall(ULONG index, RecordedCall* out)
{
    if (out == nullptr)
        return FALSE;
    *out = {};
    AcquireSRWLockShared(&g_lock);
    const bool present = index < g_calls.size();
    if (present)
    {
        const Call& call = g_calls[index];
        *out = {Copy(call.channel), Copy(call.record), Copy(call.attributes), call.threadId};
    }
    ReleaseSRWLockShared(&g_lock);
    return present ? TRUE : FALSE;
}

// Class objects handed out, service objects made and service objects not yet released.
extern "C" LONG WINAPI TelemetryFakeClassObjects()
{
    // Comparing with 0 and exchanging with 0 reads the counter atomically without changing it.
    return InterlockedCompareExchange(&g_classObjects, 0, 0);
}

extern "C" LONG WINAPI TelemetryFakeCreated()
{
    return InterlockedCompareExchange(&g_created, 0, 0);
}

extern "C" LONG WINAPI TelemetryFakeLive()
{
    return InterlockedCompareExchange(&g_live, 0, 0);
}

extern "C" void WINAPI TelemetryFakeReset()
{
    AcquireSRWLockExclusive(&g_lock);
    g_calls.clear();
    ReleaseSRWLockExclusive(&g_lock);
    // g_live is not reset: services still alive decrement it when destroyed, and clearing it would
    // drive it negative.
    InterlockedExchange(&g_classObjects, 0);
    InterlockedExchange(&g_created, 0);
}
