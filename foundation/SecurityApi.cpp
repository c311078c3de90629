/*
 * Wraps the advapi32 functions named in VANTIC_SECURITY_FUNCTIONS, expanding that list once each
 * for resolving, clearing and checking the entry points. The constructor makes the lock and
 * records whether the OS is NT. Load takes the lock, loads advapi32 from the System folder once
 * and resolves every name. Each forwarder calls through its own pointer only when that pointer is
 * set and the platform is NT, and FreeModule clears all pointers before releasing the module.
 */
#include "foundation/SecurityApi.h"

#include "foundation/LockGuards.h"
#include "foundation/DllLoading.h"
#include "foundation/OSInfo.h"

#include <system_error>

namespace Vantic
{

CSecurityApi::CSecurityApi()
{
    if (!::InitializeCriticalSectionAndSpinCount(&m_lock, 4000))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CSecurityApi lock");
    // A throw here skips the destructor, so the handler deletes the lock and clears the module and
    // pointers itself before rethrowing.
    try
    {
        internal::OSInfoProxy<WinOSVersionAPI> osInfo;
        m_isNtPlatform = osInfo.IsPlatformId(VER_PLATFORM_WIN32_NT);
    }
    catch (...)
    {
        ::DeleteCriticalSection(&m_lock);
        FreeModule();
        throw;
    }
}

CSecurityApi::~CSecurityApi()
{
    ::DeleteCriticalSection(&m_lock);
    FreeModule();
}

void CSecurityApi::ForgetEntryPoints()
{
#define VANTIC_FORGET_ENTRY_POINT(name) m_##name = nullptr;
    VANTIC_SECURITY_FUNCTIONS(VANTIC_FORGET_ENTRY_POINT)
#undef VANTIC_FORGET_ENTRY_POINT
}

void CSecurityApi::FreeModule()
{
    // The entry points go with the module: a later guarded call must not jump into freed code.
    ForgetEntryPoints();
    m_module.reset();
}

bool CSecurityApi::Load()
{
    CriticalSectionGuard guard(m_lock);
    // Names are resolved only when the module is first loaded; later calls with it held just
    // recheck the pointers, so a missing export stays missing until FreeModule.
    if (!m_module)
    {
        m_module.reset(LoadSystemLibrary(L"advapi32.dll", 0));
        if (!m_module)
            return false;
#define VANTIC_RESOLVE_ENTRY_POINT(name)                                                                     \
    m_##name = GetProcAddressAs<decltype(m_##name)>(m_module.get(), #name);
        VANTIC_SECURITY_FUNCTIONS(VANTIC_RESOLVE_ENTRY_POINT)
#undef VANTIC_RESOLVE_ENTRY_POINT
    }
    return AllEntryPointsPresent();
}

bool CSecurityApi::AllEntryPointsPresent() const
{
#define VANTIC_ENTRY_POINT_PRESENT(name) &&m_##name != nullptr
    // Expands to true && m_SetEntriesInAclW != nullptr && ... over each listed name, so one null
    // pointer makes the result false.
    return true VANTIC_SECURITY_FUNCTIONS(VANTIC_ENTRY_POINT_PRESENT);
#undef VANTIC_ENTRY_POINT_PRESENT
}

DWORD CSecurityApi::SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl)
{
    // Only this pointer is checked, so the call works even when Load returned false because some
    // other export was missing.
    if (m_SetEntriesInAclW == nullptr || !m_isNtPlatform)
        return ERROR_INVALID_FUNCTION;
    return m_SetEntriesInAclW(count, entries, oldAcl, newAcl);
}

LONG CSecurityApi::RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information,
                                     PSECURITY_DESCRIPTOR descriptor, LPDWORD descriptorSize)
{
    if (m_RegGetKeySecurity == nullptr || !m_isNtPlatform)
        return ERROR_INVALID_FUNCTION;
    return m_RegGetKeySecurity(key, information, descriptor, descriptorSize);
}

BOOL CSecurityApi::InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (m_InitializeSecurityDescriptor == nullptr || !m_isNtPlatform)
        return FALSE;
    return m_InitializeSecurityDescriptor(descriptor, revision);
}

BOOL CSecurityApi::SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                                             BOOL daclDefaulted)
{
    if (m_SetSecurityDescriptorDacl == nullptr || !m_isNtPlatform)
        return FALSE;
    return m_SetSecurityDescriptorDacl(descriptor, daclPresent, dacl, daclDefaulted);
}

BOOL CSecurityApi::GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL daclPresent, PACL* dacl,
                                             LPBOOL daclDefaulted)
{
    if (m_GetSecurityDescriptorDacl == nullptr || !m_isNtPlatform)
        return FALSE;
    return m_GetSecurityDescriptorDacl(descriptor, daclPresent, dacl, daclDefaulted);
}

BOOL CSecurityApi::AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                                            DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                                            DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid)
{
    if (m_AllocateAndInitializeSid == nullptr || !m_isNtPlatform)
        return FALSE;
    return m_AllocateAndInitializeSid(authority, subAuthorityCount, sub0, sub1, sub2, sub3, sub4, sub5, sub6,
                                      sub7, sid);
}

} // namespace Vantic
