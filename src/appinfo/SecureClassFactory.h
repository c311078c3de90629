// The server's gate: a class object that creates objects only for callers whose code lies in a
// trusted module. It offers the suite's two factory interfaces and not IClassFactory.
#pragma once

#include "platform/atl/AtlCom.h"
#include "trust/KrClassFactory.h"

class CKrSecureClassFactory : public IKrClassFactory, public IKrClassFactory_PreComponentization
{
public:
    // The caller is the module that holds this call's return address; it is checked on every call
    // and before the arguments, so an untrusted caller gets E_ACCESSDENIED and ppv stays as it was.
    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override;
    // The creation itself, behind the check; no interface offers it.
    virtual HRESULT CreateInstanceUnchecked(REFIID riid, void** ppv) = 0;
    virtual ~CKrSecureClassFactory() = default;
};

template <class Factory>
class CKrATLSecureClassFactory : public Factory, public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>
{
public:
    static const ATL::InterfaceEntry* Interfaces()
    {
        static const ATL::InterfaceEntry entries[] = {
            ATL::EntryOf<CKrATLSecureClassFactory, IKrClassFactory>(IID_IKrClassFactory),
            ATL::EntryOf<CKrATLSecureClassFactory, IKrClassFactory_PreComponentization>(
                IID_IKrClassFactory_PreComponentization),
            {nullptr, 0}};
        return entries;
    }

    void SetInstanceCreator(ATL::CreatorFunction creator) noexcept { m_creator = creator; }

    HRESULT CreateInstanceUnchecked(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return m_creator(nullptr, riid, ppv);
    }

private:
    ATL::CreatorFunction m_creator = nullptr;
};
