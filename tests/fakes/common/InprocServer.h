// COM plumbing shared by the in-process stand-ins of suite components: a reference-counted
// object of one interface, the class-object export's work, and registration with threading model
// "Both" under HKEY_CLASSES_ROOT\CLSID.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <new>
#include <string>

namespace StandIn
{

// A COM object of one interface: its reference count, and its answer for IUnknown and that
// interface.
template <typename Interface> class SimpleObject : public Interface
{
public:
    explicit SimpleObject(REFIID iid) : m_iid(iid) {}
    virtual ~SimpleObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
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

    // The object's own answer, without a test's steering.
    HRESULT Query(REFIID riid, void** ppv)
    {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, m_iid))
            return E_NOINTERFACE;
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    const IID m_iid;
    LONG m_refs = 1;
};

// A new object of Object for riid (Object's first reference is the creator's).
template <typename Object> HRESULT MakeObject(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    auto* object = new (std::nothrow) Object();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// DllGetClassObject of a stand-in that serves one class with class objects of ClassObject.
template <typename ClassObject>
HRESULT GetClassObject(REFCLSID served, REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(clsid, served))
        return CLASS_E_CLASSNOTAVAILABLE;
    return MakeObject<ClassObject>(riid, ppv);
}

inline std::wstring ClassKey(REFCLSID clsid)
{
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

// Registers the module as the class's in-process server.
inline HRESULT RegisterServer(HMODULE module, REFCLSID clsid)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    const std::wstring server = ClassKey(clsid) + L"\\InprocServer32";
    LSTATUS result = RegSetKeyValueW(HKEY_CLASSES_ROOT, server.c_str(), nullptr, REG_SZ, path,
                                     static_cast<DWORD>((wcslen(path) + 1) * sizeof(wchar_t)));
    if (result == ERROR_SUCCESS)
        result = RegSetKeyValueW(HKEY_CLASSES_ROOT, server.c_str(), L"ThreadingModel", REG_SZ, L"Both",
                                 sizeof(L"Both"));
    return HRESULT_FROM_WIN32(result);
}

inline HRESULT UnregisterServer(REFCLSID clsid)
{
    const std::wstring key = ClassKey(clsid);
    const LSTATUS result = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(result);
}

} // namespace StandIn
