#include "tests/fakes/compversion/ComponentVersion.h"

#include "src/appinfo/AppInfoInterfaces.h"
#include "tests/fakes/common/InprocServer.h"

#include <cstring>
#include <cwchar>

using namespace ComponentVersion;

namespace
{

// Reset runs during static initialisation, before any export can be called.
State g_state = [] {
    State state;
    Reset(state);
    return state;
}();

HRESULT Answered(const Answer& answer, wchar_t** text, long* code)
{
    // The code is written before the text is copied, so it is already set even when the allocation
    // fails.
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

// What CreateInstance answers instead of an object, when the test set one.
bool CreationRefused(HRESULT* answer)
{
    // Either a failing createResult, or noObject with S_OK. In the second case CreateInstance
    // returns S_OK and leaves *ppv null.
    if (g_state.createResult == S_OK && !g_state.noObject)
        return false;
    *answer = g_state.createResult;
    return true;
}

using ClassObject = StandIn::ClassObject<VersionObject, &CreationRefused>;

} // namespace

std::span<const CLSID> StandIn::ServedClasses()
{
    return {&CLSID_KrComponentVersion, 1};
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    return StandIn::GetClassObject<ClassObject>(CLSID_KrComponentVersion, clsid, riid, ppv);
}

extern "C" State* WINAPI ComponentVersionState()
{
    return &g_state;
}
