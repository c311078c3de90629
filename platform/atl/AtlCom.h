// COM object plumbing of the ATL layer: the multithreaded object root with its interface table,
// the heap object that takes a module lock for its life, the cached class object, and creators.
#pragma once

#include "platform/atl/AtlModule.h"
#include "platform/atl/AtlSync.h"

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace ATL
{

// One interface of a class: its id and where its function table lies in the object. The first
// entry of a table also answers IUnknown; a table ends with a null id.
struct InterfaceEntry
{
    const IID* iid;
    std::ptrdiff_t offset;
};

template <class Class, class Interface> InterfaceEntry EntryOf(const IID& iid) noexcept
{
    // Measured on a nominal address: the base's position does not depend on where the object is.
    constexpr std::uintptr_t nominal = 0x1000;
    auto* object = reinterpret_cast<Class*>(nominal);
    const auto base = reinterpret_cast<std::uintptr_t>(static_cast<Interface*>(object));
    return {&iid, static_cast<std::ptrdiff_t>(base - nominal)};
}

template <class ThreadModel> class CComObjectRootEx
{
public:
    CComObjectRootEx() = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_refs); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_refs); }

    // Creation steps run by the creator: the object's lock first, then the class's own step.
    HRESULT InitialConstruct() noexcept { return m_lock.Init(); }
    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}

    void Lock() noexcept { m_lock.Lock(); }
    void Unlock() noexcept { m_lock.Unlock(); }

    static HRESULT InternalQueryInterface(void* object, const InterfaceEntry* entries, REFIID riid,
                                          void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        for (const InterfaceEntry* entry = entries; entry->iid != nullptr; ++entry)
        {
            if (IsEqualIID(riid, *entry->iid) || (entry == entries && IsEqualIID(riid, IID_IUnknown)))
            {
                auto* found = reinterpret_cast<IUnknown*>(static_cast<char*>(object) + entry->offset);
                found->AddRef();
                *ppv = found;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

protected:
    ~CComObjectRootEx() = default;

private:
    LONG m_refs = 0;
    typename ThreadModel::CriticalSection m_lock;
};

// A heap object that holds one module lock from construction to destruction. Base supplies
// Interfaces(), its interface table.
template <class Base> class CComObject final : public Base
{
public:
    CComObject() { g_module->Lock(); }
    ~CComObject()
    {
        this->FinalRelease();
        g_module->Unlock();
    }

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG refs = this->InternalRelease();
        if (refs == 0)
            delete this;
        return refs;
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return this->InternalQueryInterface(this, Base::Interfaces(), riid, ppv);
    }
};

// A class object cached by the module: the cache holds the first reference, so only references
// beyond it hold the module lock (taken when the count goes from 1 to 2, given back from 2 to 1).
template <class Base> class CComObjectCached final : public Base
{
public:
    ~CComObjectCached() { this->FinalRelease(); }

    STDMETHOD_(ULONG, AddRef)() override
    {
        const ULONG refs = this->InternalAddRef();
        if (refs == 2)
            g_module->Lock();
        return refs;
    }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG refs = this->InternalRelease();
        if (refs == 0)
            delete this;
        else if (refs == 1)
            g_module->Unlock();
        return refs;
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        return this->InternalQueryInterface(this, Base::Interfaces(), riid, ppv);
    }
};

// Makes an object of T (never aggregated) and hands out riid. The object is destroyed unless its
// creation steps and the query all give S_OK.
template <class T> struct CComCreator
{
    static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        T* object = Allocate();
        if (object == nullptr)
            return E_OUTOFMEMORY;
        return Finish(object, riid, ppv);
    }

    // Null when the memory or the construction fails.
    static T* Allocate() noexcept
    {
        try
        {
            return new (std::nothrow) T();
        }
        catch (...)
        {
            return nullptr;
        }
    }

    // The creation steps and the query of a constructed object, which is destroyed on failure.
    static HRESULT Finish(T* object, REFIID riid, void** ppv) noexcept
    {
        object->InternalAddRef();
        HRESULT hr = object->InitialConstruct();
        if (SUCCEEDED(hr))
            hr = object->FinalConstruct();
        object->InternalRelease();
        if (hr == S_OK)
            hr = object->QueryInterface(riid, ppv);
        // The query hands out nothing unless it gives S_OK, so no reference is left to drop.
        if (hr != S_OK)
            delete object;
        return hr;
    }
};

// Makes the cached class object of T, which keeps the instance creator of its map entry.
template <class T> struct CComClassObjectCreator
{
    static HRESULT CreateInstance(CreatorFunction instanceCreator, REFIID riid, void** ppv) noexcept
    {
        using Object = CComObjectCached<T>;
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        Object* object = CComCreator<Object>::Allocate();
        if (object == nullptr)
            return E_OUTOFMEMORY;
        object->SetInstanceCreator(instanceCreator);
        return CComCreator<Object>::Finish(object, riid, ppv);
    }
};

} // namespace ATL
