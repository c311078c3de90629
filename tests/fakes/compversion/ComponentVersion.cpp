#include "tests/fakes/compversion/ComponentVersion.h"

#include "src/appinfo/AppInfoInterfaces.h"
#include "tests/fakes/common/InprocServer.h"
#include "trust/KrClassFactory.h"

#include <cstring>
#include <cwchar>

using namespace ComponentVersion;

namespace
{

HMODULE g_module = nullptr;
State g_state = [] {
    State state;
    Reset(state);
    return state;
}();

HRESULT Answered(const Answer& answer, wchar_t** text, long* code)
{
    if (text == nullptr || code == nullptr)
        return E_INVALIDARG;
    *text = nullptr;
    *code = answer.code;
    if (answer.hasText)
    {
        const size_t bytes = (wcslen(answer.text) + 1) * sizeof(wchar_t);
        *text = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        if (*text == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(*text, answer.text, bytes);
    }
    return answer.result;
}

class VersionObject final : public StandIn::SimpleObject<IKrVersion>
{
public:
    VersionObject() : SimpleObject(IID_IKrVersion)
    {
        InterlockedIncrement(&g_state.created);
        InterlockedIncrement(&g_state.live);
    }
    ~VersionObject() override { InterlockedDecrement(&g_state.live); }

    HRESULT STDMETHODCALLTYPE GetVersionText(wchar_t** text, long* code) override
    {
        InterlockedIncrement(&g_state.calls);
        return Answered(g_state.version, text, code);
    }
    HRESULT STDMETHODCALLTYPE GetComponentText(wchar_t** text, long* code) override
    {
        InterlockedIncrement(&g_state.calls);
        return Answered(g_state.component, text, code);
    }
};

// Offers the suite's factory interface only, as suite objects do.
class ClassObject final : public StandIn::SimpleObject<IKrClassFactory>
{
public:
    ClassObject() : SimpleObject(IID_IKrClassFactory) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override
    {
        if (ppv != nullptr && g_state.createResult != S_OK)
        {
            *ppv = nullptr;
            return g_state.createResult;
        }
        return StandIn::MakeObject<VersionObject>(riid, ppv);
    }
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    return StandIn::GetClassObject<ClassObject>(CLSID_KrComponentVersion, clsid, riid, ppv);
}

// The state must stay readable: the DLL is never unloaded by COM.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    return StandIn::RegisterServer(g_module, CLSID_KrComponentVersion);
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    return StandIn::UnregisterServer(CLSID_KrComponentVersion);
}

extern "C" State* WINAPI ComponentVersionState()
{
    return &g_state;
}
