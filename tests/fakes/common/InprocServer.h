// COM plumbing shared by the in-process stand-ins of suite components: a reference-counted
// object of one interface, class objects of the suite's factory interface (with IClassFactory
// beside it where a stand-in needs it), the class-object export's work, and registration with
// threading model "Both" under HKEY_CLASSES_ROOT\CLSID.
#pragma once

#include "trust/KrClassFactory.h"

#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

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

// A new Object(args...) for riid (Object's first reference is the creator's). The creator gets
// the object's own answer (Query), so a test's steering of QueryInterface does not touch creation.
template <typename Object, typename... Args> HRESULT MakeObject(REFIID riid, void** ppv, Args&&... args)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    auto* object = new (std::nothrow) Object(std::forward<Args>(args)...);
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->Query(riid, ppv);
    object->Release();
    return hr;
}

// IClassFactory::CreateInstance's work: suite objects are never aggregated.
template <typename Object, typename... Args>
HRESULT MakeUnaggregated(IUnknown* outer, REFIID riid, void** ppv, Args&&... args)
{
    if (outer != nullptr)
    {
        if (ppv != nullptr)
            *ppv = nullptr;
        return CLASS_E_NOAGGREGATION;
    }
    return MakeObject<Object>(riid, ppv, std::forward<Args>(args)...);
}

// A stand-in's say over a creation: true with the code the creation answers instead of making an
// object.
using Refusal = bool (*)(HRESULT* answer);

// A class object of the suite's factory interface only, as suite objects have, making objects of
// Object. Refuse, where given, is asked before each creation that has somewhere to put an object.
template <typename Object, auto Refuse = nullptr> class ClassObject : public SimpleObject<IKrClassFactory>
{
    static_assert(std::is_null_pointer_v<decltype(Refuse)> || std::is_same_v<decltype(Refuse), Refusal>);

public:
    ClassObject() : SimpleObject(IID_IKrClassFactory) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override
    {
        if constexpr (!std::is_null_pointer_v<decltype(Refuse)>)
        {
            HRESULT answer = S_OK;
            if (ppv != nullptr && Refuse(&answer))
            {
                *ppv = nullptr;
                return answer;
            }
        }
        return MakeObject<Object>(riid, ppv);
    }
};

// The suite's factory interface and also IClassFactory (IUnknown stays the suite's interface), so
// that a creation that went around the suite's road would show.
template <typename Object>
class ClassObjectWithClassFactory : public ClassObject<Object>, public IClassFactory
{
    using Base = ClassObject<Object>;

public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return Query(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }

    HRESULT Query(REFIID riid, void** ppv)
    {
        if (!IsEqualIID(riid, IID_IClassFactory))
            return Base::Query(riid, ppv);
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }

    using Base::CreateInstance;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        return MakeUnaggregated<Object>(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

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

// The key of the class's in-process server, under HKEY_CLASSES_ROOT.
inline std::wstring ServerKey(REFCLSID clsid)
{
    return ClassKey(clsid) + L"\\InprocServer32";
}

// Registers the module as the class's in-process server.
inline HRESULT RegisterServer(HMODULE module, REFCLSID clsid)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    const std::wstring server = ServerKey(clsid);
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

// The classes a stand-in serves, defined by the stand-in itself. The exports every stand-in shares
// (DllCanUnloadNow, DllRegisterServer, DllUnregisterServer, from the standin_inproc objects)
// register them as served by the stand-in's own module.
std::span<const CLSID> ServedClasses();

} // namespace StandIn
