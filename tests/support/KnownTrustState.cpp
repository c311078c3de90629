#include "tests/support/KnownTrustState.h"

#include "foundation/UniqueHandle.h"
#include "tests/support/ChildScenario.h"
#include "trust/TrustList.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace ZodTest
{

namespace
{

constexpr wchar_t ValidationSettingsKey[] = L"Software\\Korvel\\Brivane";
constexpr wchar_t ValidationSettingsParent[] = L"Software\\Korvel";

void RemoveFile(const std::wstring& path, std::wstring& left)
{
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND)
        left += path + L"; ";
}

void RemoveValidationSettings(std::wstring& left)
{
    {
        Vantic::UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ValidationSettingsKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                          key.put()) != ERROR_SUCCESS)
            return;
        RegDeleteTreeW(key.get(), nullptr);
    }
    if (RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ValidationSettingsKey, KEY_WOW64_32KEY, 0) != ERROR_SUCCESS)
        left += L"HKLM\\Software\\Korvel\\Brivane (32-bit view); ";
    // Also its parent, unless something else lives there.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ValidationSettingsParent, KEY_WOW64_32KEY, 0);
}

// What an earlier program left is gone before this one's first test. A child of this program runs
// one scenario of it and inherits what its parent set up, so it keeps the state as it finds it.
struct StartFromKnownTrustState
{
    StartFromKnownTrustState()
    {
        if (!InChildScenario())
            ResetTrustState(left);
    }
    std::wstring left;
};

StartFromKnownTrustState g_start;

// Says so when the state could not be brought back.
class KnownTrustStateCheck : public ::testing::Environment
{
public:
    void SetUp() override
    {
        EXPECT_TRUE(g_start.left.empty())
            << "trust state left by an earlier program: " << ::testing::PrintToString(g_start.left);
    }
};

[[maybe_unused]] ::testing::Environment* const g_check =
    ::testing::AddGlobalTestEnvironment(new KnownTrustStateCheck);

} // namespace

std::wstring FixedTrustListPath()
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring folder = windows;
    const std::wstring root = folder.substr(0, folder.find(L'\\') + 1);
    return root + L"Program Files\\Common Files\\Korvel\\Platform\\Core\\trusted.js";
}

bool RemoveTrustListState(std::wstring& left)
{
    const size_t before = left.size();
    const std::wstring file = FixedTrustListPath();
    RemoveFile(file, left);
    RemoveFile(file.substr(0, file.rfind(L'\\')) + L"\\trusted.tmp", left);
    while (const ATOM atom = GlobalFindAtomW(CodeTrust::TrustListReplacedAtom))
    {
        if (GlobalDeleteAtom(atom) != 0)
        {
            left += L"the replacement atom; ";
            break;
        }
    }
    return left.size() == before;
}

bool ResetTrustState(std::wstring& left)
{
    const size_t before = left.size();
    RemoveFile(FixedTrustListPath() + SavedTrustListSuffix, left);
    RemoveTrustListState(left);
    RemoveValidationSettings(left);
    return left.size() == before;
}

} // namespace ZodTest
