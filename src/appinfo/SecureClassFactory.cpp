#include "src/appinfo/SecureClassFactory.h"

#include "trust/TrustCheck.h"

// Kept out of line and without any layer of our own in front: the return address must be the one
// of the caller's call instruction (the second interface's this-adjusting thunk jumps, so it keeps
// it too).
__attribute__((noinline)) HRESULT STDMETHODCALLTYPE CKrSecureClassFactory::CreateInstance(REFIID riid,
                                                                                          void** ppv)
{
    const void* caller = __builtin_return_address(0);
    if (CodeTrust::IsCodeAddressTrusted(caller) != 0)
        return E_ACCESSDENIED;
    return CreateInstanceUnchecked(riid, ppv);
}
