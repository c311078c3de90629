/*
 * Registers or unregisters the type library held in the image's own file. The library is first
 * loaded from the module path without touching the registry. Registration then records it under
 * that path. Unregistration removes the given library id, using the version, locale and system
 * kind that the loaded library reports.
 */
#include "platform/atl/AtlComPtr.h"
#include "platform/atl/AtlModule.h"

#include <oleauto.h>

namespace ATL
{

namespace
{

// The type library resource of the image, loaded without registering anything.
HRESULT LoadModuleTypeLib(HINSTANCE instance, wchar_t (&path)[MAX_PATH], CComPtr<ITypeLib>& typeLib) noexcept
{
    const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    // A result equal to MAX_PATH means the path was truncated, so it is refused instead of loading
    // a wrong file.
    if (length == 0)
        return HRESULT_FROM_WIN32(GetLastError());
    if (length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // With REGKIND_NONE the library is only loaded, leaving registration to the caller.
    return LoadTypeLibEx(path, REGKIND_NONE, typeLib.put());
}

} // namespace

HRESULT RegisterModuleTypeLib(HINSTANCE instance) noexcept
{
    wchar_t path[MAX_PATH];
    CComPtr<ITypeLib> typeLib;
    const HRESULT hr = LoadModuleTypeLib(instance, path, typeLib);
    if (FAILED(hr))
        return hr;
    return RegisterTypeLib(typeLib.get(), path, nullptr);
}

HRESULT UnregisterModuleTypeLib(HINSTANCE instance, const GUID& libid) noexcept
{
    wchar_t path[MAX_PATH];
    CComPtr<ITypeLib> typeLib;
    HRESULT hr = LoadModuleTypeLib(instance, path, typeLib);
    if (FAILED(hr))
        return hr;
    TLIBATTR* attributes = nullptr;
    hr = typeLib->GetLibAttr(&attributes);
    if (FAILED(hr))
        return hr;
    // The module's library, in the version, locale and system kind that its resource carries.
    hr = UnRegisterTypeLib(libid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
    // The attribute block is released only after UnRegisterTypeLib has read its fields.
    typeLib->ReleaseTLibAttr(attributes);
    return hr;
}

} // namespace ATL
