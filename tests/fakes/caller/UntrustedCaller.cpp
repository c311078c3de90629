// An unsigned module that calls a class object's CreateInstance, so that the call's return
// address lies in a module that is not trusted.
#include <windows.h>
#include <unknwn.h>

using CreateInstanceSlot = HRESULT(STDMETHODCALLTYPE*)(void* self, REFIID riid, void** ppv);

// Calls slot 3 (CreateInstance) of the factory interface given. Built without sibling-call
// optimisation: the call must return here, not to the caller of this function.
extern "C" __declspec(dllexport) HRESULT WINAPI CallCreateInstance(void* factory, REFIID riid, void** ppv)
{
    auto* table = *static_cast<CreateInstanceSlot**>(factory);
    const HRESULT hr = table[3](factory, riid, ppv);
    return hr;
}
