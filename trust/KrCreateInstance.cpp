#include "trust/KrCreateInstance.h"

#include "trust/KrClassFactory.h"
#include "trust/TrustCheck.h"

namespace
{

// Both suite factory interfaces have CreateInstance(riid, ppv) in slot 3, so either pointer is used
// through the first one's declaration.
HRESULT GetSuiteClassObject(REFCLSID clsid, DWORD context, IKrClassFactory** factory)
{
    void* object = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IKrClassFactory, &object);
    if (FAILED(hr))
    {
        if (object != nullptr)
            static_cast<IUnknown*>(object)->Release();
        object = nullptr;
        hr = CoGetClassObject(clsid, context, nullptr, IID_IKrClassFactory_PreComponentization, &object);
        if (FAILED(hr))
        {
            if (object != nullptr)
                static_cast<IUnknown*>(object)->Release();
            return hr;
        }
    }
    if (object == nullptr)
        return E_NOINTERFACE;
    *factory = static_cast<IKrClassFactory*>(object);
    return hr;
}

HRESULT CreateThroughSuiteFactory(REFCLSID clsid, DWORD context, REFIID iid, void** out, bool check)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    IKrClassFactory* factory = nullptr;
    const HRESULT got = GetSuiteClassObject(clsid, context, &factory);
    if (FAILED(got))
        return got;
    HRESULT hr = E_ACCESSDENIED;
    if (!check || IsCodeAddressTrusted(GetClassObjectCodeAddress(factory)) == ERROR_SUCCESS)
        hr = factory->CreateInstance(iid, out);
    factory->Release();
    return hr;
}

} // namespace

HRESULT KrCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out, int verify)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (verify == 0)
        return CoCreateInstance(clsid, outer, context, iid, out);
    return CreateThroughSuiteFactory(clsid, context, iid, out, true);
}

HRESULT KrCreateInstanceNoAuth(REFCLSID clsid, IUnknown* /*outer*/, DWORD context, REFIID iid, void** out)
{
    return CreateThroughSuiteFactory(clsid, context, iid, out, false);
}
