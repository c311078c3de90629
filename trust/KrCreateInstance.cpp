/*
 * Creates suite COM objects. KrCreateInstance either hands the call to CoCreateInstance or, like
 * KrCreateInstanceNoAuth, goes through CreateThroughSuiteFactory. That function gets a class
 * object from GetSuiteClassObject, optionally checks the module that holds the factory's first
 * function-table entry, then calls the factory's CreateInstance. The outer object never reaches a
 * suite factory.
 */
#include "trust/KrCreateInstance.h"

#include "trust/ErrorCodes.h"
#include "trust/KrClassFactory.h"
#include "trust/ModuleLookup.h"
#include "trust/TrustCheck.h"

#include <wrl/client.h>

namespace CodeTrust
{

namespace
{

using Microsoft::WRL::ComPtr;

// Both suite factory interfaces have CreateInstance(riid, ppv) in slot 3, so either pointer is used
// through the first one's declaration.
HRESULT GetSuiteClassObject(REFCLSID clsid, DWORD context, ComPtr<IKrClassFactory>& factory)
{
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IKrClassFactory,
                                  reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    if (FAILED(hr))
    {
        // Whatever a failing call left behind is released before the second try.
        hr = CoGetClassObject(clsid, context, nullptr, IID_IKrClassFactory_PreComponentization,
                              reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
        if (FAILED(hr))
        {
            factory.Reset();
            return hr;
        }
    }
    // A success code that left a null pointer still counts as failure, so after any success the
    // factory can be called.
    return factory ? hr : E_NOINTERFACE;
}

HRESULT CreateThroughSuiteFactory(REFCLSID clsid, DWORD context, REFIID iid, void** out, bool check)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IKrClassFactory> factory;
    const HRESULT got = GetSuiteClassObject(clsid, context, factory);
    if (FAILED(got))
        return got;
    // Whatever answer is not trusted yields E_ACCESSDENIED, and this happens before the factory is
    // asked for any object.
    if (check && IsCodeAddressTrusted(GetClassObjectCodeAddress(factory.Get())) != TRUST_ANSWER_TRUSTED)
        return E_ACCESSDENIED;
    return factory->CreateInstance(iid, out);
}

} // namespace

HRESULT KrCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out, int verify)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // With verify 0, the outer object goes to COM unchanged and no trust check runs.
    if (verify == 0)
        return CoCreateInstance(clsid, outer, context, iid, out);
    return CreateThroughSuiteFactory(clsid, context, iid, out, true);
}

HRESULT KrCreateInstanceNoAuth(REFCLSID clsid, IUnknown* /*outer*/, DWORD context, REFIID iid, void** out)
{
    return CreateThroughSuiteFactory(clsid, context, iid, out, false);
}

} // namespace CodeTrust
