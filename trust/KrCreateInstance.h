// Creation of suite COM objects through the suite's class-factory interfaces.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace CodeTrust
{

// verify 0: plain CoCreateInstance. Otherwise the class object is obtained for IKrClassFactory (or,
// failing that, IKrClassFactory_PreComponentization) and used only when the module that holds its
// code is trusted (E_ACCESSDENIED otherwise); the outer object is then not passed on.
[[nodiscard]] HRESULT KrCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out,
                                       int verify);

// As KrCreateInstance with verify set, without the trust check of the class object's module.
[[nodiscard]] HRESULT KrCreateInstanceNoAuth(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                             void** out);

} // namespace CodeTrust
