#include "tests/fakes/krserver/KrTestServer.h"
#include "trust/KrClassFactory.h"

#include <windows.h>

#include <cwchar>
#include <new>
#include <string>

#ifndef KR_TEST_SERVER
#error "KR_TEST_SERVER selects the server's class ids"
#endif

using namespace KrTest;

namespace
{

HMODULE g_module = nullptr;
ServerState g_state = {};

class TestObject final : public IKrTestObject
{
public:
    explicit TestObject(CreatedThrough through) : m_through(through)
    {
        InterlockedIncrement(&g_state.created);
        InterlockedIncrement(&g_state.live);
    }
    ~TestObject() { InterlockedDecrement(&g_state.live); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKrTestObject))
        {
            *ppv = static_cast<IKrTestObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }
    HRESULT STDMETHODCALLTYPE GetCreatedThrough(DWORD* through) override
    {
        if (through == nullptr)
            return E_POINTER;
        *through = static_cast<DWORD>(m_through);
        return S_OK;
    }

private:
    LONG m_refs = 1;
    CreatedThrough m_through;
};

HRESULT MakeObject(CreatedThrough through, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    auto* object = new (std::nothrow) TestObject(through);
    if (object == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// A class object whose interfaces are separate parts, so each CreateInstance knows which
// interface it was called through; IUnknown is the first part the kind offers.
class ClassObject
{
public:
    explicit ClassObject(FactoryKind kind) : m_kind(kind), m_kr(this), m_pre(this), m_cf(this) {}

    HRESULT QueryInterface(REFIID riid, void** ppv)
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        const bool both = m_kind == FactoryKind::Both;
        const bool pre = both || m_kind == FactoryKind::PreComponentization;
        const bool cf = m_kind == FactoryKind::ClassFactory;
        if (IsEqualIID(riid, IID_IUnknown))
            *ppv = both ? static_cast<IUnknown*>(&m_kr) : pre ? static_cast<IUnknown*>(&m_pre) : &m_cf;
        else if (both && IsEqualIID(riid, IID_IKrClassFactory))
            *ppv = &m_kr;
        else if (pre && IsEqualIID(riid, IID_IKrClassFactory_PreComponentization))
            *ppv = &m_pre;
        else if (cf && IsEqualIID(riid, IID_IClassFactory))
            *ppv = &m_cf;
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() { return InterlockedIncrement(&m_refs); }
    ULONG Release()
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }

private:
    template <class Interface, CreatedThrough Through> struct KrPart final : public Interface
    {
        explicit KrPart(ClassObject* owner) : owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return owner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
        HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override
        {
            return MakeObject(Through, riid, ppv);
        }
        ClassObject* owner;
    };

    struct ClassFactoryPart final : public IClassFactory
    {
        explicit ClassFactoryPart(ClassObject* owner) : owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return owner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
        {
            g_state.lastOuter = outer;
            if (outer != nullptr)
            {
                if (ppv != nullptr)
                    *ppv = nullptr;
                return CLASS_E_NOAGGREGATION;
            }
            return MakeObject(CreatedThrough::ClassFactory, riid, ppv);
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
        ClassObject* owner;
    };

    LONG m_refs = 1;
    FactoryKind m_kind;
    KrPart<IKrClassFactory, CreatedThrough::KrClassFactory> m_kr;
    KrPart<IKrClassFactory_PreComponentization, CreatedThrough::PreComponentization> m_pre;
    ClassFactoryPart m_cf;
};

constexpr FactoryKind Kinds[] = {FactoryKind::Both, FactoryKind::PreComponentization,
                                 FactoryKind::ClassFactory};

std::wstring ClassKeyPath(FactoryKind kind)
{
    wchar_t text[40] = {};
    StringFromGUID2(ClassId(KR_TEST_SERVER, kind), text, 40);
    return std::wstring(L"CLSID\\") + text;
}

HRESULT SetString(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS)
    {
        result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    return HRESULT_FROM_WIN32(result);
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
    for (FactoryKind kind : Kinds)
    {
        if (!IsEqualCLSID(clsid, ClassId(KR_TEST_SERVER, kind)))
            continue;
        auto* object = new (std::nothrow) ClassObject(kind);
        if (object == nullptr)
            return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Objects are counted in the exported state; the DLL stays loaded so that the state stays readable.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameW(g_module, path, MAX_PATH) == 0)
        return HRESULT_FROM_WIN32(GetLastError());
    for (FactoryKind kind : Kinds)
    {
        const std::wstring server = ClassKeyPath(kind) + L"\\InprocServer32";
        HRESULT hr = SetString(HKEY_CLASSES_ROOT, server, nullptr, path);
        if (SUCCEEDED(hr))
            hr = SetString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", L"Both");
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    for (FactoryKind kind : Kinds)
    {
        const std::wstring key = ClassKeyPath(kind);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + L"\\InprocServer32").c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
    return S_OK;
}

extern "C" ServerState* WINAPI KrTestServerState()
{
    return &g_state;
}
