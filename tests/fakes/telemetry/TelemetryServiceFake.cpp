#include "tests/fakes/telemetry/TelemetryServiceFake.h"

#include "trust/KrClassFactory.h"

#include <new>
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
    bool null;
    std::wstring text; // all SysStringLen characters, embedded nulls included
};

struct Call
{
    Argument channel, record, attributes;
    DWORD threadId;
};

HMODULE g_module = nullptr;
SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<Call> g_calls;
LONG g_classObjects = 0;
LONG g_created = 0;
LONG g_live = 0;

Argument Keep(BSTR value)
{
    if (value == nullptr)
        return {true, {}};
    return {false, std::wstring(value, SysStringLen(value))};
}

BSTR Copy(const Argument& argument)
{
    return argument.null ? nullptr
                         : SysAllocStringLen(argument.text.data(), static_cast<UINT>(argument.text.size()));
}

// The reference count of an object offering the given interfaces.
template <class... Interfaces> class ComObject : public Interfaces...
{
public:
    virtual ~ComObject() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }

private:
    LONG m_refs = 1;
};

class Service final : public ComObject<ITelemetryService>
{
public:
    Service()
    {
        InterlockedIncrement(&g_created);
        InterlockedIncrement(&g_live);
    }
    ~Service() { InterlockedDecrement(&g_live); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITelemetryService))
            return E_NOINTERFACE;
        *ppv = static_cast<ITelemetryService*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SubmitRecord(BSTR channel, BSTR record, BSTR attributes) override
    {
        Call call{Keep(channel), Keep(record), Keep(attributes), GetCurrentThreadId()};
        AcquireSRWLockExclusive(&g_lock);
        g_calls.push_back(std::move(call));
        ReleaseSRWLockExclusive(&g_lock);
        return Answer;
    }
};

HRESULT MakeService(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    auto* service = new (std::nothrow) Service();
    if (service == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = service->QueryInterface(riid, ppv);
    service->Release();
    return hr;
}

// Offers the suite's factory interface and also the standard one, so that any creation that went
// around the verified road would show in the counts.
class ClassObject final : public ComObject<IKrClassFactory, IClassFactory>
{
public:
    ClassObject() { InterlockedIncrement(&g_classObjects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKrClassFactory))
            *ppv = static_cast<IKrClassFactory*>(this);
        else if (IsEqualIID(riid, IID_IClassFactory))
            *ppv = static_cast<IClassFactory*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override
    {
        return MakeService(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (outer != nullptr)
        {
            if (ppv != nullptr)
                *ppv = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        return MakeService(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

std::wstring ClassKey()
{
    wchar_t text[40] = {};
    StringFromGUID2(OwnClass, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

LSTATUS SetText(const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(clsid, OwnClass))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* object = new (std::nothrow) ClassObject();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    static_cast<IKrClassFactory*>(object)->Release();
    return hr;
}

// The records are kept in the DLL: it stays loaded so that they stay readable.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return E_FAIL;
    const std::wstring server = ClassKey() + L"\\InprocServer32";
    LSTATUS result = SetText(server, nullptr, path);
    if (result == ERROR_SUCCESS)
        result = SetText(server, L"ThreadingModel", L"Both");
    return HRESULT_FROM_WIN32(result);
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    const LSTATUS result = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return result == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(result);
}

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
    InterlockedExchange(&g_classObjects, 0);
    InterlockedExchange(&g_created, 0);
}
