// advapi32's access-list and security-descriptor functions, loaded at run time from the System
// folder. An object lives for one operation of its user and frees advapi32 when it goes.
#pragma once

#include "foundation/UniqueHandle.h"

#include <windows.h>
#include <aclapi.h>
#include <winsvc.h>

// The 16-bit era macro FreeModule(h) would rename the member below.
#ifdef FreeModule
#undef FreeModule
#endif

namespace Vantic
{

// The 26 advapi32 functions the object resolves, in the order of its entry-point fields; X(name)
// is applied to each.
#define VANTIC_SECURITY_FUNCTIONS(X)                                                                         \
    X(SetEntriesInAclW)                                                                                      \
    X(GetFileSecurityW)                                                                                      \
    X(RegGetKeySecurity)                                                                                     \
    X(RegSetKeySecurity)                                                                                     \
    X(InitializeSecurityDescriptor)                                                                          \
    X(SetSecurityDescriptorDacl)                                                                             \
    X(GetSecurityDescriptorDacl)                                                                             \
    X(AllocateAndInitializeSid)                                                                              \
    X(SetFileSecurityW)                                                                                      \
    X(FreeSid)                                                                                               \
    X(InitializeAcl)                                                                                         \
    X(InitializeSid)                                                                                         \
    X(GetSidSubAuthority)                                                                                    \
    X(AddAccessAllowedAce)                                                                                   \
    X(GetSecurityInfo)                                                                                       \
    X(SetSecurityInfo)                                                                                       \
    X(QueryServiceStatusEx)                                                                                  \
    X(OpenThreadToken)                                                                                       \
    X(GetTokenInformation)                                                                                   \
    X(LookupAccountSidW)                                                                                     \
    X(GetAce)                                                                                                \
    X(DeleteAce)                                                                                             \
    X(EqualSid)                                                                                              \
    X(GetAclInformation)                                                                                     \
    X(SetSecurityDescriptorControl)                                                                          \
    X(GetExplicitEntriesFromAclW)

class CSecurityApi
{
public:
    CSecurityApi();
    ~CSecurityApi();
    CSecurityApi(const CSecurityApi&) = delete;
    CSecurityApi& operator=(const CSecurityApi&) = delete;

    // True when advapi32 is held and all 26 entry points were found. Does not look at the NT
    // flag: callers test IsNtPlatform first.
    [[nodiscard]] bool Load();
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
    UniqueModule m_module;
    CRITICAL_SECTION m_lock;
    bool m_isNtPlatform = false;

#define VANTIC_SECURITY_ENTRY_POINT(name) decltype(&::name) m_##name = nullptr;
    VANTIC_SECURITY_FUNCTIONS(VANTIC_SECURITY_ENTRY_POINT)
#undef VANTIC_SECURITY_ENTRY_POINT

private:
    bool AllEntryPointsPresent() const;
    void ForgetEntryPoints();
};

} // namespace Vantic
