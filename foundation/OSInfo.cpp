#include "foundation/OSInfo.h"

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
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    // Through the generic function type, which converts to any other without a cast warning.
    const auto generic = reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "IsWow64Process"));
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(generic);
    if (isWow64Process == nullptr)
        return false;
    BOOL wow64 = FALSE;
    return isWow64Process(::GetCurrentProcess(), &wow64) && wow64 == 1;
}

} // namespace internal

} // namespace Vantic
