/*
 * Passes the version test straight to the system's VerifyVersionInfoW and asks at run time whether
 * the current process runs under WOW64.
 */
#include "foundation/OSInfo.h"

#include "foundation/DllLoading.h"

namespace Vantic
{

BOOL WinOSVersionAPI::VerifyVersionInfo(OSVERSIONINFOEXW* versionInfo, DWORD typeMask,
                                        DWORDLONG conditionMask)
{
    return ::VerifyVersionInfoW(versionInfo, typeMask, conditionMask);
}

namespace internal
{

bool QueryIsWow64Process()
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32");
    if (kernel == nullptr)
        return false;
    // The function is looked up by name, so a kernel32 without this export gives false instead of
    // a load failure.
    const auto isWow64Process = GetProcAddressAs<decltype(&::IsWow64Process)>(kernel, "IsWow64Process");
    if (isWow64Process == nullptr)
        return false;
    BOOL wow64 = FALSE;
    // The result is true only when the call succeeds and reports exactly 1.
    return isWow64Process(::GetCurrentProcess(), &wow64) && wow64 == 1;
}

} // namespace internal

} // namespace Vantic
