// advapi32's access-list and security-descriptor functions, loaded at run time from the System
// folder. An object lives for one operation of its user and frees advapi32 when it goes.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <winsvc.h>

// The 16-bit era macro FreeModule(h) would rename the member below.
#ifdef FreeModule
#undef FreeModule
#endif

class CSecurityApi
{
public:
    CSecurityApi();
    ~CSecurityApi();
    CSecurityApi(const CSecurityApi&) = delete;
    CSecurityApi& operator=(const CSecurityApi&) = delete;

    // True when advapi32 is held and all 26 entry points were found. Does not look at the NT
    // flag: callers test IsNtPlatform first.
    bool Load();
    // Frees advapi32 and forgets its entry points; not to be called while another thread uses the object.
    void FreeModule();

    bool IsNtPlatform() const { return m_isNtPlatform; }

    // Each calls advapi32 only on the NT platform once its entry point is loaded; otherwise
    // ERROR_INVALID_FUNCTION for the first two and FALSE for the others.
    DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl);
    LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                           LPDWORD descriptorSize);
    BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
    BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                                   BOOL daclDefaulted);
    BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL daclPresent, PACL* dacl,
                                   LPBOOL daclDefaulted);
    BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD sub0,
                                  DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6,
                                  DWORD sub7, PSID* sid);

protected:
    HMODULE m_module = nullptr;
    CRITICAL_SECTION m_lock;
    bool m_isNtPlatform = false;

    decltype(&::SetEntriesInAclW) m_SetEntriesInAclW = nullptr;
    decltype(&::GetFileSecurityW) m_GetFileSecurityW = nullptr;
    decltype(&::RegGetKeySecurity) m_RegGetKeySecurity = nullptr;
    decltype(&::RegSetKeySecurity) m_RegSetKeySecurity = nullptr;
    decltype(&::InitializeSecurityDescriptor) m_InitializeSecurityDescriptor = nullptr;
    decltype(&::SetSecurityDescriptorDacl) m_SetSecurityDescriptorDacl = nullptr;
    decltype(&::GetSecurityDescriptorDacl) m_GetSecurityDescriptorDacl = nullptr;
    decltype(&::AllocateAndInitializeSid) m_AllocateAndInitializeSid = nullptr;
    decltype(&::SetFileSecurityW) m_SetFileSecurityW = nullptr;
    decltype(&::FreeSid) m_FreeSid = nullptr;
    decltype(&::InitializeAcl) m_InitializeAcl = nullptr;
    decltype(&::InitializeSid) m_InitializeSid = nullptr;
    decltype(&::GetSidSubAuthority) m_GetSidSubAuthority = nullptr;
    decltype(&::AddAccessAllowedAce) m_AddAccessAllowedAce = nullptr;
    decltype(&::GetSecurityInfo) m_GetSecurityInfo = nullptr;
    decltype(&::SetSecurityInfo) m_SetSecurityInfo = nullptr;
    decltype(&::QueryServiceStatusEx) m_QueryServiceStatusEx = nullptr;
    decltype(&::OpenThreadToken) m_OpenThreadToken = nullptr;
    decltype(&::GetTokenInformation) m_GetTokenInformation = nullptr;
    decltype(&::LookupAccountSidW) m_LookupAccountSidW = nullptr;
    decltype(&::GetAce) m_GetAce = nullptr;
    decltype(&::DeleteAce) m_DeleteAce = nullptr;
    decltype(&::EqualSid) m_EqualSid = nullptr;
    decltype(&::GetAclInformation) m_GetAclInformation = nullptr;
    decltype(&::SetSecurityDescriptorControl) m_SetSecurityDescriptorControl = nullptr;
    decltype(&::GetExplicitEntriesFromAclW) m_GetExplicitEntriesFromAclW = nullptr;

private:
    bool AllEntryPointsPresent() const;
};
