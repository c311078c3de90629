// The exports every in-process stand-in has alike, over the classes it names in ServedClasses.
#include "tests/fakes/common/InprocServer.h"

// The linker's name for the start of this module's image.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// What a stand-in saw is kept in the DLL: it stays loaded so that a test can still read it.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    const HMODULE module = reinterpret_cast<HMODULE>(&__ImageBase);
    for (const CLSID& clsid : StandIn::ServedClasses())
    {
        const HRESULT hr = StandIn::RegisterServer(module, clsid);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Removes every class's key; the first failure is the answer.
extern "C" HRESULT WINAPI DllUnregisterServer()
{
    HRESULT result = S_OK;
    for (const CLSID& clsid : StandIn::ServedClasses())
    {
        const HRESULT hr = StandIn::UnregisterServer(clsid);
        if (SUCCEEDED(result))
            result = hr;
    }
    return result;
}
