// A stand-in's export as a test reads it: from the copy of the DLL that COM loads for that path.
#pragma once

#include "foundation/DllLoading.h"

#include <windows.h>

#include <string>

namespace ZodTest
{

// The DLL at path is loaded and stays loaded for the rest of the program, so what its export
// hands out stays valid. Null when the DLL cannot be loaded or lacks the export.
template <typename Function> Function LoadedExport(const std::wstring& path, const char* name)
{
    const HMODULE module = LoadLibraryW(path.c_str());
    return module != nullptr ? Vantic::GetProcAddressAs<Function>(module, name) : nullptr;
}

// Registers the stand-in at path as the server of its classes, as the prefix's set-up did, whatever
// a program that was stopped half-way left registered in its place.
inline HRESULT RegisterStandIn(const std::wstring& path)
{
    const auto registerServer = LoadedExport<HRESULT(WINAPI*)()>(path, "DllRegisterServer");
    return registerServer != nullptr ? registerServer() : E_NOTIMPL;
}

} // namespace ZodTest
