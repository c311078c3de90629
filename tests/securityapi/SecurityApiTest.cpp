/*
 * Tests a wrapper that loads advapi32 and forwards security calls to it. On an NT-family system,
 * after Load, the calls reach the real functions. Before Load, after FreeModule, or once the
 * platform flag is cleared, each call instead gives a fixed failure and leaves the caller's
 * outputs unwritten. A subclass exposes the held module and clears the flag, so both paths can be
 * reached. ExpectNoCallsReachAdvapi is the shared check for the guarded path: it fills outputs
 * with marker bytes and sentinel values and confirms they come back unchanged.
 */
#include "foundation/SecurityApi.h"

#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <string>

using namespace Vantic;

using ZodTest::Lower;

namespace
{

// Reaches the held module and lets a test play a system that is not of the NT family.
class TestableSecurityApi : public CSecurityApi
{
public:
    // Writes the inherited flag directly, so an instance that has already loaded can be sent down
    // the off-platform path.
    void ForgetNtPlatform() { m_isNtPlatform = false; }
    // Null after FreeModule, as FreeModuleTakesItsEntryPoints checks.
    HMODULE Module() const { return m_module.get(); }
};

// Marker byte that IsUntouched looks for in buffers the guarded calls must not write.
constexpr unsigned char Untouched = 0xCC;

// True only if each of the size bytes still equals Untouched; a size of 0 gives true.
bool IsUntouched(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] != Untouched)
            return false;
    }
    return true;
}

// Every guarded call must answer its fixed result and leave the caller's buffers alone.
void ExpectNoCallsReachAdvapi(CSecurityApi& api)
{
    // A non-null sentinel: the guard must return ERROR_INVALID_FUNCTION and leave newAcl at
    // 0x1234, not null it.
    PACL newAcl = reinterpret_cast<PACL>(0x1234);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), api.SetEntriesInAclW(0, nullptr, nullptr, &newAcl));
    EXPECT_EQ(reinterpret_cast<PACL>(0x1234), newAcl);

    // Must stay 0 here; on the loaded path the real call writes the needed size into it.
    DWORD size = 0;
    EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_FUNCTION),
              api.RegGetKeySecurity(HKEY_CURRENT_USER, DACL_SECURITY_INFORMATION, nullptr, &size));
    EXPECT_EQ(0u, size);

    unsigned char descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH];
    // Filled with the marker so IsUntouched can show that none of the three descriptor calls below
    // wrote to it.
    std::memset(descriptor, Untouched, sizeof(descriptor));
    EXPECT_EQ(FALSE, api.InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_EQ(FALSE, api.SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE));
    // 7 is neither TRUE nor FALSE, so any write by the guarded call would show.
    BOOL present = 7, defaulted = 7;
    PACL dacl = reinterpret_cast<PACL>(0x1234);
    EXPECT_EQ(FALSE, api.GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(IsUntouched(descriptor, sizeof(descriptor)));
    EXPECT_EQ(7, present);

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_EQ(FALSE, api.AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
    // The guard leaves the output SID as it was given.
    EXPECT_EQ(nullptr, sid);
}

TEST(CSecurityApi, LoadsAdvapiFromTheSystemFolderAndCalls)
{
    TestableSecurityApi api;
    EXPECT_TRUE(api.IsNtPlatform());
    ASSERT_TRUE(api.Load());
    // A second Load on a loaded instance must also succeed.
    EXPECT_TRUE(api.Load());

    wchar_t system[MAX_PATH], modulePath[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_NE(0u, GetModuleFileNameW(api.Module(), modulePath, MAX_PATH));
    // Compared through Lower, case-insensitively, against the system folder plus the DLL name: the
    // module must come from the system folder, not from a search of other folders.
    EXPECT_EQ(Lower(std::wstring(system) + L"\\advapi32.dll"), Lower(modulePath));

    // Pointer alignment and zero fill for a buffer that the real API initializes as a descriptor.
    alignas(void*) unsigned char descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
    ASSERT_TRUE(api.InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(api.AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    ASSERT_TRUE(IsValidSid(everyone));

    EXPLICIT_ACCESS_W access = {};
    access.grfAccessPermissions = GENERIC_READ;
    access.grfAccessMode = SET_ACCESS;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID the SID pointer travels in the name field.
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    // The system allocates acl; it is freed with LocalFree at the end.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), api.SetEntriesInAclW(1, &access, nullptr, &acl));
    ASSERT_NE(nullptr, acl);
    EXPECT_EQ(1u, acl->AceCount);

    ASSERT_TRUE(api.SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE));
    BOOL present = FALSE, defaulted = TRUE;
    PACL readBack = nullptr;
    ASSERT_TRUE(api.GetSecurityDescriptorDacl(descriptor, &present, &readBack, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    // The descriptor keeps the ACL pointer it was given, so the same address is read back.
    EXPECT_EQ(acl, readBack);

    // Asked for the size only: the real function answers that the buffer is too small.
    DWORD size = 0;
    EXPECT_EQ(static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER),
              api.RegGetKeySecurity(HKEY_CURRENT_USER, DACL_SECURITY_INFORMATION, nullptr, &size));
    EXPECT_GT(size, 0u);

    LocalFree(acl);
    // The SID from AllocateAndInitializeSid is released with FreeSid.
    FreeSid(everyone);
}

TEST(CSecurityApi, NothingIsCalledBeforeLoad)
{
    // Never loaded, so every call must take the guard.
    CSecurityApi api;
    ExpectNoCallsReachAdvapi(api);
}

TEST(CSecurityApi, NothingIsCalledOffTheNtPlatformEvenWhenLoaded)
{
    TestableSecurityApi api;
    ASSERT_TRUE(api.Load());
    // Cleared after a successful Load: the module is held, yet the guard must still refuse.
    api.ForgetNtPlatform();
    // Load itself does not look at the platform.
    EXPECT_TRUE(api.Load());
    ExpectNoCallsReachAdvapi(api);
}

TEST(CSecurityApi, FreedModuleTakesItsEntryPoints)
{
    TestableSecurityApi api;
    ASSERT_TRUE(api.Load());
    // FreeModule drops the handle and the entry points, so the calls fall back to the guard.
    api.FreeModule();
    EXPECT_EQ(nullptr, api.Module());
    ExpectNoCallsReachAdvapi(api);

    // Loading again after FreeModule brings the real calls back.
    ASSERT_TRUE(api.Load());
    alignas(void*) unsigned char descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
    EXPECT_TRUE(api.InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
}

} // namespace
