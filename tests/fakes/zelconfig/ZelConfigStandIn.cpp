#include "tests/fakes/zelconfig/ZelConfigStandIn.h"
#include "trust/KrClassFactory.h"

#include <windows.h>
#include <oleauto.h>

#include <new>

using namespace ZelConfigTest;

namespace
{

HMODULE g_module = nullptr;
StandInState g_state = {};

// Outcome code of a property this object does not know: not supported.
constexpr long NotSupported = 0x08000032;

// Takes one failure from the count named countName when there is one left.
bool TakeFailure(const wchar_t* countName, const wchar_t* resultName, HRESULT* result)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SteeringKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD count = 0;
    DWORD value = 0;
    DWORD bytes = sizeof(count);
    bool fail = RegQueryValueExW(key, countName, nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &bytes) ==
                    ERROR_SUCCESS &&
                count > 0;
    bytes = sizeof(value);
    if (fail && RegQueryValueExW(key, resultName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                 &bytes) == ERROR_SUCCESS)
    {
        --count;
        RegSetValueExW(key, countName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count));
        *result = static_cast<HRESULT>(value);
    }
    else
    {
        fail = false;
    }
    RegCloseKey(key);
    return fail;
}

class ConfigObject final : public IZelConfig
{
public:
    ConfigObject()
    {
        InterlockedIncrement(&g_state.created);
        InterlockedIncrement(&g_state.live);
    }
    ~ConfigObject() { InterlockedDecrement(&g_state.live); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IZelConfig))
        {
            InterlockedIncrement(&g_state.queries);
            HRESULT failure = S_OK;
            if (TakeFailure(L"QueryFailures", L"QueryResult", &failure))
                return failure;
        }
        return Query(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }

    // Properties are answered by ReadProperty; an unknown one is not supported.
    HRESULT STDMETHODCALLTYPE GetProperty(LONG id, VARIANT* value, long* code) override
    {
        if (value == nullptr || code == nullptr)
            return E_POINTER;
        VariantInit(value);
        *code = ReadProperty(id, value) ? 0 : NotSupported;
        return S_OK;
    }

    // The object's own answer, without the test's steering.
    HRESULT Query(REFIID riid, void** ppv)
    {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IZelConfig))
            return E_NOINTERFACE;
        *ppv = static_cast<IZelConfig*>(this);
        AddRef();
        return S_OK;
    }

private:
    bool ReadProperty(LONG, VARIANT*) { return false; }

    LONG m_refs = 1;
};

class ClassObject final : public IKrClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IKrClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IKrClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        HRESULT failure = S_OK;
        if (TakeFailure(L"CreateFailures", L"CreateResult", &failure))
            return failure;
        auto* object = new (std::nothrow) ConfigObject();
        if (object == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->Query(riid, ppv);
        object->Release();
        return hr;
    }

private:
    LONG m_refs = 1;
};

HRESULT SetString(HKEY key, const wchar_t* name, const wchar_t* value)
{
    return HRESULT_FROM_WIN32(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                             static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))));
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
    if (!IsEqualCLSID(clsid, CLSID_ZelConfig))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* object = new (std::nothrow) ClassObject();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    if (SUCCEEDED(hr))
        InterlockedIncrement(&g_state.classObjects);
    object->Release();
    return hr;
}

// The state stays readable for the whole test.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameW(g_module, path, MAX_PATH) == 0)
        return HRESULT_FROM_WIN32(GetLastError());
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, ServerKeyPath().c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(result);
    HRESULT hr = SetString(key, nullptr, path);
    if (SUCCEEDED(hr))
        hr = SetString(key, L"ThreadingModel", L"Both");
    RegCloseKey(key);
    return hr;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    const std::wstring server = ServerKeyPath();
    RegDeleteKeyW(HKEY_CLASSES_ROOT, server.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, server.substr(0, server.rfind(L'\\')).c_str());
    return S_OK;
}

extern "C" StandInState* WINAPI ZelConfigStandInState()
{
    return &g_state;
}
