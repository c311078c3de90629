#include "tests/fakes/usermode/UserModeStandIn.h"
#include "trust/KrClassFactory.h"

#include <new>
#include <string>

using namespace UserModeTest;

namespace
{

HMODULE g_module = nullptr;
LONG g_live = 0;

DWORD Steering(const wchar_t* name)
{
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, SteeringKey, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
        ERROR_SUCCESS)
        return 0;
    return value;
}

// Counts itself among the live objects from construction to destruction.
template <typename Interface> class Object : public Interface
{
public:
    explicit Object(REFIID iid) : m_iid(iid) { InterlockedIncrement(&g_live); }
    virtual ~Object() { InterlockedDecrement(&g_live); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, m_iid))
            return E_NOINTERFACE;
        *ppv = static_cast<Interface*>(this);
        this->AddRef();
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

private:
    IID m_iid;
    LONG m_refs = 1;
};

class UserModeObject final : public Object<IKrUserMode>
{
public:
    UserModeObject() : Object(IID_IKrUserMode) {}

    HRESULT STDMETHODCALLTYPE Entry3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUserMode(LONG* mode, long* code) override
    {
        if (mode == nullptr || code == nullptr)
            return E_POINTER;
        *mode = static_cast<LONG>(Steering(L"Mode"));
        *code = static_cast<long>(Steering(L"Code"));
        return static_cast<HRESULT>(Steering(L"Result"));
    }
};

class ClassObject final : public Object<IKrClassFactory>
{
public:
    ClassObject() : Object(IID_IKrClassFactory) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        auto* object = new (std::nothrow) UserModeObject();
        if (object == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
};

std::wstring ServerKeyPath()
{
    wchar_t text[40] = {};
    StringFromGUID2(CLSID_KrUserMode, text, 40);
    return std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
}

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
    if (!IsEqualCLSID(clsid, CLSID_KrUserMode) || Steering(L"Absent") != 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* object = new (std::nothrow) ClassObject();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// The live count stays readable for the whole test.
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
    const LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, ServerKeyPath().c_str(), 0, nullptr, 0, KEY_WRITE,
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

extern "C" LONG WINAPI UserModeStandInLive()
{
    return g_live;
}
