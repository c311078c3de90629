#include "tests/fakes/compversion/ComponentVersion.h"

#include "src/appinfo/AppInfoInterfaces.h"
#include "trust/KrClassFactory.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

using namespace ComponentVersion;

namespace
{

HMODULE g_module = nullptr;
State g_state = [] {
    State state;
    Reset(state);
    return state;
}();

HRESULT Answered(const Answer& answer, wchar_t** text, long* code)
{
    if (text == nullptr || code == nullptr)
        return E_INVALIDARG;
    *text = nullptr;
    *code = answer.code;
    if (answer.hasText)
    {
        const size_t bytes = (wcslen(answer.text) + 1) * sizeof(wchar_t);
        *text = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        if (*text == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(*text, answer.text, bytes);
    }
    return answer.result;
}

class VersionObject final : public IKrVersion
{
public:
    VersionObject()
    {
        InterlockedIncrement(&g_state.created);
        InterlockedIncrement(&g_state.live);
    }
    ~VersionObject() { InterlockedDecrement(&g_state.live); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IKrVersion))
            return E_NOINTERFACE;
        *ppv = static_cast<IKrVersion*>(this);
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
    HRESULT STDMETHODCALLTYPE GetVersionText(wchar_t** text, long* code) override
    {
        InterlockedIncrement(&g_state.calls);
        return Answered(g_state.version, text, code);
    }
    HRESULT STDMETHODCALLTYPE GetComponentText(wchar_t** text, long* code) override
    {
        InterlockedIncrement(&g_state.calls);
        return Answered(g_state.component, text, code);
    }

private:
    LONG m_refs = 1;
};

// Offers the suite's factory interface only, as suite objects do.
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
        *ppv = this;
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
        if (g_state.createResult != S_OK)
            return g_state.createResult;
        auto* object = new (std::nothrow) VersionObject();
        if (object == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

private:
    LONG m_refs = 1;
};

std::wstring ClassKey()
{
    wchar_t text[40] = {};
    StringFromGUID2(CLSID_KrComponentVersion, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

HRESULT SetString(const std::wstring& subkey, const wchar_t* name, const wchar_t* value)
{
    return HRESULT_FROM_WIN32(RegSetKeyValueW(HKEY_CLASSES_ROOT, subkey.c_str(), name, REG_SZ, value,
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
    if (!IsEqualCLSID(clsid, CLSID_KrComponentVersion))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* object = new (std::nothrow) ClassObject();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// The state must stay readable: the DLL is never unloaded by COM.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    const std::wstring server = ClassKey() + L"\\InprocServer32";
    HRESULT hr = SetString(server, nullptr, path);
    if (SUCCEEDED(hr))
        hr = SetString(server, L"ThreadingModel", L"Both");
    return hr;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    const LSTATUS result = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(result);
}

extern "C" State* WINAPI ComponentVersionState()
{
    return &g_state;
}
