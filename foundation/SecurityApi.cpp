#include "foundation/SecurityApi.h"

#include "foundation/DllLoading.h"
#include "foundation/OSInfo.h"

#include <system_error>

namespace
{

template <class Function> void Resolve(HMODULE module, const char* name, Function& entry)
{
    // Through the generic function type, which converts to any other without a cast warning.
    entry = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

class CriticalSectionScope
{
public:
    explicit CriticalSectionScope(CRITICAL_SECTION& lock) : m_lock(lock) { ::EnterCriticalSection(&m_lock); }
    ~CriticalSectionScope() { ::LeaveCriticalSection(&m_lock); }
    CriticalSectionScope(const CriticalSectionScope&) = delete;
    CriticalSectionScope& operator=(const CriticalSectionScope&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};

} // namespace

CSecurityApi::CSecurityApi()
{
    if (!::InitializeCriticalSectionAndSpinCount(&m_lock, 4000))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CSecurityApi lock");
    try
    {
        Vantic::internal::OSInfoProxy<Vantic::WinOSVersionAPI> osInfo;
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

void CSecurityApi::FreeModule()
{
    if (m_module == nullptr)
        return;
    // The entry points go with the module: a later guarded call must not jump into freed code.
    m_SetEntriesInAclW = nullptr;
    m_GetFileSecurityW = nullptr;
    m_RegGetKeySecurity = nullptr;
    m_RegSetKeySecurity = nullptr;
    m_InitializeSecurityDescriptor = nullptr;
    m_SetSecurityDescriptorDacl = nullptr;
    m_GetSecurityDescriptorDacl = nullptr;
    m_AllocateAndInitializeSid = nullptr;
    m_SetFileSecurityW = nullptr;
    m_FreeSid = nullptr;
    m_InitializeAcl = nullptr;
    m_InitializeSid = nullptr;
    m_GetSidSubAuthority = nullptr;
    m_AddAccessAllowedAce = nullptr;
    m_GetSecurityInfo = nullptr;
    m_SetSecurityInfo = nullptr;
    m_QueryServiceStatusEx = nullptr;
    m_OpenThreadToken = nullptr;
    m_GetTokenInformation = nullptr;
    m_LookupAccountSidW = nullptr;
    m_GetAce = nullptr;
    m_DeleteAce = nullptr;
    m_EqualSid = nullptr;
    m_GetAclInformation = nullptr;
    m_SetSecurityDescriptorControl = nullptr;
    m_GetExplicitEntriesFromAclW = nullptr;
    ::FreeLibrary(m_module);
    m_module = nullptr;
}

bool CSecurityApi::Load()
{
    CriticalSectionScope scope(m_lock);
    if (m_module == nullptr)
    {
        m_module = LoadSystemLibrary(L"advapi32.dll", 0);
        if (m_module == nullptr)
            return false;
        Resolve(m_module, "SetEntriesInAclW", m_SetEntriesInAclW);
        Resolve(m_module, "GetFileSecurityW", m_GetFileSecurityW);
        Resolve(m_module, "RegGetKeySecurity", m_RegGetKeySecurity);
        Resolve(m_module, "RegSetKeySecurity", m_RegSetKeySecurity);
        Resolve(m_module, "InitializeSecurityDescriptor", m_InitializeSecurityDescriptor);
        Resolve(m_module, "SetSecurityDescriptorDacl", m_SetSecurityDescriptorDacl);
        Resolve(m_module, "GetSecurityDescriptorDacl", m_GetSecurityDescriptorDacl);
        Resolve(m_module, "AllocateAndInitializeSid", m_AllocateAndInitializeSid);
        Resolve(m_module, "SetFileSecurityW", m_SetFileSecurityW);
        Resolve(m_module, "FreeSid", m_FreeSid);
        Resolve(m_module, "InitializeAcl", m_InitializeAcl);
        Resolve(m_module, "InitializeSid", m_InitializeSid);
        Resolve(m_module, "GetSidSubAuthority", m_GetSidSubAuthority);
        Resolve(m_module, "AddAccessAllowedAce", m_AddAccessAllowedAce);
        Resolve(m_module, "GetSecurityInfo", m_GetSecurityInfo);
        Resolve(m_module, "SetSecurityInfo", m_SetSecurityInfo);
        Resolve(m_module, "QueryServiceStatusEx", m_QueryServiceStatusEx);
        Resolve(m_module, "OpenThreadToken", m_OpenThreadToken);
        Resolve(m_module, "GetTokenInformation", m_GetTokenInformation);
        Resolve(m_module, "LookupAccountSidW", m_LookupAccountSidW);
        Resolve(m_module, "GetAce", m_GetAce);
        Resolve(m_module, "DeleteAce", m_DeleteAce);
        Resolve(m_module, "EqualSid", m_EqualSid);
        Resolve(m_module, "GetAclInformation", m_GetAclInformation);
        Resolve(m_module, "SetSecurityDescriptorControl", m_SetSecurityDescriptorControl);
        Resolve(m_module, "GetExplicitEntriesFromAclW", m_GetExplicitEntriesFromAclW);
    }
    return AllEntryPointsPresent();
}

bool CSecurityApi::AllEntryPointsPresent() const
{
    const void* const entries[] = {
        reinterpret_cast<const void*>(m_SetEntriesInAclW),
        reinterpret_cast<const void*>(m_GetFileSecurityW),
        reinterpret_cast<const void*>(m_RegGetKeySecurity),
        reinterpret_cast<const void*>(m_RegSetKeySecurity),
        reinterpret_cast<const void*>(m_InitializeSecurityDescriptor),
        reinterpret_cast<const void*>(m_SetSecurityDescriptorDacl),
        reinterpret_cast<const void*>(m_GetSecurityDescriptorDacl),
        reinterpret_cast<const void*>(m_AllocateAndInitializeSid),
        reinterpret_cast<const void*>(m_SetFileSecurityW),
        reinterpret_cast<const void*>(m_FreeSid),
        reinterpret_cast<const void*>(m_InitializeAcl),
        reinterpret_cast<const void*>(m_InitializeSid),
        reinterpret_cast<const void*>(m_GetSidSubAuthority),
        reinterpret_cast<const void*>(m_AddAccessAllowedAce),
        reinterpret_cast<const void*>(m_GetSecurityInfo),
        reinterpret_cast<const void*>(m_SetSecurityInfo),
        reinterpret_cast<const void*>(m_QueryServiceStatusEx),
        reinterpret_cast<const void*>(m_OpenThreadToken),
        reinterpret_cast<const void*>(m_GetTokenInformation),
        reinterpret_cast<const void*>(m_LookupAccountSidW),
        reinterpret_cast<const void*>(m_GetAce),
        reinterpret_cast<const void*>(m_DeleteAce),
        reinterpret_cast<const void*>(m_EqualSid),
        reinterpret_cast<const void*>(m_GetAclInformation),
        reinterpret_cast<const void*>(m_SetSecurityDescriptorControl),
        reinterpret_cast<const void*>(m_GetExplicitEntriesFromAclW),
    };
    for (const void* entry : entries)
    {
        if (entry == nullptr)
            return false;
    }
    return true;
}

DWORD CSecurityApi::SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl)
{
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
