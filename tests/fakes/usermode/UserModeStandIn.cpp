/*
 * Serves a single class, the user-mode object. Its GetUserMode answers from DWORD values read
 * afresh from the test key on every call, and the other entries it overrides return E_NOTIMPL.
 * DllGetClassObject checks the "Absent" value first and only then passes creation to the shared
 * in-process server templates. Each object made and destroyed adjusts a process-wide live count,
 * which tests read through UserModeStandInLive.
 */
#include "tests/fakes/usermode/UserModeStandIn.h"

#include "tests/fakes/common/InprocServer.h"

using namespace UserModeTest;

namespace
{

// Objects constructed minus objects destroyed. It is changed only with interlocked operations, so
// creation and destruction on different threads still keep it exact.
LONG g_live = 0;

// Returns 0 both when the value is missing and when it is not a REG_DWORD, so a test that never
// wrote a value gets 0.
DWORD Steering(const wchar_t* name)
{
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, SteeringKey, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
        ERROR_SUCCESS)
        return 0;
    return value;
}

class UserModeObject final : public StandIn::SimpleObject<IKrUserMode>
{
public:
    UserModeObject() : SimpleObject(IID_IKrUserMode) { InterlockedIncrement(&g_live); }
    ~UserModeObject() override { InterlockedDecrement(&g_live); }

    HRESULT STDMETHODCALLTYPE Entry3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Entry10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUserMode(LONG* mode, long* code) override
    {
        if (mode == nullptr || code == nullptr)
            return E_POINTER;
        *mode = static_cast<LONG>(Steering(L"Mode"));
        *code = static_cast<long>(Steering(L"Code"));
        // The steered DWORD is reinterpreted as an HRESULT: writing 0x80004005 makes the call fail
        // with E_FAIL, and a missing value yields S_OK. The out values are filled in either case.
        return static_cast<HRESULT>(Steering(L"Result"));
    }
};

} // namespace

std::span<const CLSID> StandIn::ServedClasses()
{
    return {&CLSID_KrUserMode, 1};
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    // Checked before any class object is made, so with "Absent" set nothing is created and the
    // live count stays unchanged.
    if (Steering(L"Absent") != 0)
    {
        if (ppv != nullptr)
            *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return StandIn::GetClassObject<StandIn::ClassObject<UserModeObject>>(CLSID_KrUserMode, clsid, riid, ppv);
}

extern "C" LONG WINAPI UserModeStandInLive()
{
    return g_live;
}
