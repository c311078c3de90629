/*
 * Runs the module objects of the ATL layer: CAtlBaseModule keeps the resource lock and the image
 * handle, CAtlModule adds the module lock count and registration from script resources, and
 * CAtlComModule keeps the object map whose class objects are made on first request and cached.
 * Constructors publish the objects in g_module and g_comModule and destructors clear them; a lock
 * that fails to initialize is recorded with the init-failed flag rather than thrown, as these
 * constructors are noexcept.
 */
#include "platform/atl/AtlModule.h"

#include "foundation/Result.h"
#include "platform/atl/AtlRegistrar.h"

#include <string>

// The linker places this symbol at the start of the image, so its address is this DLL's instance
// handle rather than the host executable's.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ATL
{

constinit CAtlModule* g_module = nullptr;
constinit CAtlComModule* g_comModule = nullptr;

CAtlBaseModule::CAtlBaseModule(LockInitFunction initLock) noexcept
{
    if (FAILED(initLock(m_resourceLock)))
        m_initFailed = true;
}

HINSTANCE CAtlBaseModule::GetModuleInstance() noexcept
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

CAtlModule::CAtlModule(const GUID& libid, LockInitFunction initLock) noexcept
    : CAtlBaseModule(initLock), m_libid(libid)
{
    if (FAILED(initLock(m_staticDataLock)))
        MarkInitFailed();
    // Published last; CComObject's constructor and destructor reach the lock count through
    // g_module, so COM objects may only live while this module does.
    g_module = this;
}

CAtlModule::~CAtlModule()
{
    g_module = nullptr;
}

LONG CAtlModule::Lock() noexcept
{
    return InterlockedIncrement(&m_lockCount);
}

LONG CAtlModule::Unlock() noexcept
{
    return InterlockedDecrement(&m_lockCount);
}

LONG CAtlModule::GetLockCount() noexcept
{
    // Swaps 0 for 0, which changes nothing, to read the count atomically.
    return InterlockedCompareExchange(&m_lockCount, 0, 0);
}

HRESULT CAtlModule::GetGITPtr(IGlobalInterfaceTable** git) noexcept
{
    if (git == nullptr)
        return E_POINTER;
    // The table is one object per process: asking again hands out the same one.
    return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IGlobalInterfaceTable, reinterpret_cast<void**>(git));
}

HRESULT CAtlModule::UpdateRegistryFromResource(UINT resourceId, bool doRegister,
                                               std::initializer_list<RegistrarReplacement> extra) noexcept
{
    return Vantic::GuardHResult([&]() -> HRESULT {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(GetModuleInstance(), path, MAX_PATH);
        if (length == 0)
            return HRESULT_FROM_WIN32(GetLastError());
        // A cut path would register a server that does not exist.
        if (length >= MAX_PATH)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

        CRegistrar registrar;
        registrar.AddReplacement(L"MODULE", path);
        HRESULT hr = AddAppIdReplacement(registrar);
        if (FAILED(hr))
            return hr;
        for (const RegistrarReplacement& replacement : extra)
            registrar.AddReplacement(replacement.name, replacement.value);

        std::wstring script;
        {
            // Only the resource load is serialized; the registrar runs outside the lock.
            CComCritSecLock lock(m_resourceLock);
            hr = LoadRegistrarScript(GetModuleInstance(), resourceId, script);
        }
        if (FAILED(hr))
            return hr;
        return doRegister ? registrar.Register(script) : registrar.Unregister(script);
    });
}

CAtlComModule::CAtlComModule(std::span<ObjectMapEntry> objectMap, CAtlBaseModule& module) noexcept
    : m_objectMap(objectMap)
{
    if (FAILED(m_objectMapLock.Init()))
        module.MarkInitFailed();
    g_comModule = this;
}

CAtlComModule::~CAtlComModule()
{
    for (ObjectMapEntry& entry : m_objectMap)
    {
        // Exchanged for null so each cached class object drops the cache's reference exactly once.
        if (IUnknown* classObject = entry.classObject.exchange(nullptr))
            classObject->Release();
    }
    g_comModule = nullptr;
}

HRESULT CAtlComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    for (ObjectMapEntry& entry : m_objectMap)
    {
        if (!IsEqualCLSID(*entry.clsid, clsid))
            continue;
        // Double-checked creation: this acquire load pairs with the release store below, so a
        // thread that sees the pointer also sees the finished object, and under the lock the
        // recheck can be relaxed. A failed creation is not cached, and the next call tries again.
        IUnknown* classObject = entry.classObject.load(std::memory_order_acquire);
        if (classObject == nullptr)
        {
            CComCritSecLock lock(m_objectMapLock);
            classObject = entry.classObject.load(std::memory_order_relaxed);
            if (classObject == nullptr)
            {
                const HRESULT hr = entry.createClassObject(entry.createInstance, IID_IUnknown,
                                                           reinterpret_cast<void**>(&classObject));
                if (FAILED(hr))
                    return hr;
                entry.classObject.store(classObject, std::memory_order_release);
            }
        }
        // The cache keeps the creation reference and this query hands the caller a second one,
        // taking the count from 1 to 2, which is when the cached object takes a module lock.
        return classObject->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CAtlComModule::RegisterServer() noexcept
{
    return UpdateRegistry(true);
}

HRESULT CAtlComModule::UnregisterServer() noexcept
{
    return UpdateRegistry(false);
}

HRESULT CAtlComModule::UpdateRegistry(bool doRegister) noexcept
{
    for (const ObjectMapEntry& entry : m_objectMap)
    {
        // Stops at the first failure without undoing the entries already done.
        const HRESULT hr = entry.updateRegistry(doRegister);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace ATL
