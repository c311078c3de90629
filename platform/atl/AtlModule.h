// Module objects of the ATL layer: the base module (image, resource lock, failed-initialisation
// flag), the module with its lock count, the COM module with its object map, and the DLL module
// with the four exports' work.
#pragma once

#include "platform/atl/AtlSync.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <initializer_list>
#include <span>

namespace ATL
{

class CRegistrar;

class CAtlBaseModule
{
public:
    explicit CAtlBaseModule(LockInitFunction initLock = &InitLock) noexcept;
    CAtlBaseModule(const CAtlBaseModule&) = delete;
    CAtlBaseModule& operator=(const CAtlBaseModule&) = delete;

    // The image that links this layer (the DLL), from the linker's image base.
    static HINSTANCE GetModuleInstance() noexcept;
    // True when a lock of the module could not be created; the DLL must then refuse to load.
    bool InitFailed() const noexcept { return m_initFailed; }
    void MarkInitFailed() noexcept { m_initFailed = true; }

protected:
    ~CAtlBaseModule() = default;
    // Serialises the reading of the module's resources.
    CComCriticalSection m_resourceLock;

private:
    bool m_initFailed = false;
};

// A replacement handed to one registrar run in addition to the module's own.
struct RegistrarReplacement
{
    const wchar_t* name;
    const wchar_t* value;
};

class CAtlModule : public CAtlBaseModule
{
public:
    CAtlModule(const GUID& libid, LockInitFunction initLock = &InitLock) noexcept;
    virtual ~CAtlModule();

    virtual LONG Lock() noexcept;
    virtual LONG Unlock() noexcept;
    virtual LONG GetLockCount() noexcept;
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** git) noexcept;
    // Replacements common to every registrar run of the module.
    virtual HRESULT AddAppIdReplacement(CRegistrar& registrar) = 0;

    const GUID& GetLibId() const noexcept { return m_libid; }

    // Runs the REGISTRY resource with the id to register or unregister, with the module's full path
    // as MODULE, the module's common replacements and then the extra ones.
    HRESULT UpdateRegistryFromResource(UINT resourceId, bool doRegister,
                                       std::initializer_list<RegistrarReplacement> extra = {}) noexcept;

protected:
    // Serialises registration and unregistration of the module's data.
    CComCriticalSection m_staticDataLock;

private:
    LONG m_lockCount = 0;
    GUID m_libid;
};

// The module of this image; objects take and give back its lock.
extern CAtlModule* g_module;

using CreatorFunction = HRESULT (*)(void* outer, REFIID riid, void** ppv);
using ClassObjectCreatorFunction = HRESULT (*)(CreatorFunction instanceCreator, REFIID riid, void** ppv);

// One class of the object map. The class object is created on the first request and cached, with
// one reference, until the COM module ends.
struct ObjectMapEntry
{
    const CLSID* clsid;
    HRESULT (*updateRegistry)(bool doRegister);
    ClassObjectCreatorFunction createClassObject;
    CreatorFunction createInstance;
    std::atomic<IUnknown*> classObject;
};

class CAtlComModule
{
public:
    // A lock that cannot be created marks the module's initialisation as failed.
    CAtlComModule(std::span<ObjectMapEntry> objectMap, CAtlBaseModule& module) noexcept;
    ~CAtlComModule();
    CAtlComModule(const CAtlComModule&) = delete;
    CAtlComModule& operator=(const CAtlComModule&) = delete;

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept;
    // Each class's registration in map order; the first failure ends the run.
    HRESULT RegisterServer() noexcept;
    HRESULT UnregisterServer() noexcept;

private:
    HRESULT UpdateRegistry(bool doRegister) noexcept;

    CComCriticalSection m_objectMapLock;
    std::span<ObjectMapEntry> m_objectMap;
};

extern CAtlComModule* g_comModule;

// Registers and unregisters the type library resource of the image.
HRESULT RegisterModuleTypeLib(HINSTANCE instance) noexcept;
HRESULT UnregisterModuleTypeLib(HINSTANCE instance, const GUID& libid) noexcept;

// The work of the four exports. T supplies UpdateRegistryAppId(bool), the AppID script's run.
template <class T> class CAtlDllModuleT : public CAtlModule
{
public:
    using CAtlModule::CAtlModule;

    HRESULT DllCanUnloadNow() noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }

    HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return g_comModule->GetClassObject(clsid, riid, ppv);
    }

    HRESULT DllRegisterServer(bool registerTypeLib = true) noexcept
    {
        CComCritSecLock lock(m_staticDataLock);
        ThreadLocaleScope locale;
        HRESULT hr = static_cast<T*>(this)->UpdateRegistryAppId(true);
        if (SUCCEEDED(hr))
            hr = g_comModule->RegisterServer();
        if (SUCCEEDED(hr) && registerTypeLib)
            hr = RegisterModuleTypeLib(GetModuleInstance());
        return hr;
    }

    HRESULT DllUnregisterServer(bool unregisterTypeLib = true) noexcept
    {
        CComCritSecLock lock(m_staticDataLock);
        ThreadLocaleScope locale;
        HRESULT hr = g_comModule->UnregisterServer();
        if (SUCCEEDED(hr) && unregisterTypeLib)
            hr = UnregisterModuleTypeLib(GetModuleInstance(), GetLibId());
        if (SUCCEEDED(hr))
            hr = static_cast<T*>(this)->UpdateRegistryAppId(false);
        return hr;
    }

private:
    // Registration runs in the system default locale; the caller's thread locale comes back after.
    class ThreadLocaleScope
    {
    public:
        ThreadLocaleScope() noexcept : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
        ~ThreadLocaleScope() { SetThreadLocale(m_saved); }
        ThreadLocaleScope(const ThreadLocaleScope&) = delete;
        ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

    private:
        LCID m_saved;
    };
};

} // namespace ATL
