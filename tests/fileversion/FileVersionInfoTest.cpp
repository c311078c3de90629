#include "foundation/FileVersionInfo.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <objbase.h>

#include <memory>
#include <string>

using Vantic::FileVersionInfo;
using Vantic::ShlObjAPI;
using Vantic::SystemFileVersionInfo;

using ZodTest::SystemDirectory;

namespace
{

PWSTR TaskMemCopy(const std::wstring& text)
{
    auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    wcscpy(copy, text.c_str());
    return copy;
}

// Answers the System folder lookup with a chosen folder or failure, and records how it was asked.
class FakeShell : public ShlObjAPI
{
public:
    HRESULT GetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) override
    {
        ++calls;
        askedForSystem = IsEqualGUID(folderId, FOLDERID_System) != 0;
        lastFlags = flags;
        lastToken = token;
        *path = folder.empty() ? nullptr : TaskMemCopy(folder);
        return result;
    }

    HRESULT result = S_OK;
    std::wstring folder;
    int calls = 0;
    bool askedForSystem = false;
    DWORD lastFlags = 0xFFFF;
    HANDLE lastToken = INVALID_HANDLE_VALUE;
};

TEST(FileVersionInfo, QueriesEveryTranslationInOrder)
{
    FileVersionInfo info;
    ASSERT_TRUE(info.Load(ZodTest::VersionedModulePath()));

    struct Case
    {
        const wchar_t* key;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"ProductVersion", L"10.0.2.3"},
        {L"SharedKey", L"first translation"},     // the first translation wins
        {L"OnlyInSecond", L"Nur in der zweiten"}, // found under the second translation
        {L"EmptyInFirst", L""},                   // an empty value of the first still answers
        {L"Missing", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.expected), info.QueryValue(c.key))
            << testing::PrintToString(std::wstring(c.key));
}

TEST(FileVersionInfo, LoadsOnlyOnce)
{
    FileVersionInfo info;
    EXPECT_TRUE(info.QueryValue(L"SharedKey").empty());
    ASSERT_TRUE(info.Load(ZodTest::VersionedModulePath()));
    EXPECT_FALSE(info.Load(SystemDirectory() + L"\\kernel32.dll"));
    EXPECT_EQ(L"first translation", info.QueryValue(L"SharedKey"));
}

TEST(FileVersionInfo, FailedLoadLeavesItUnloaded)
{
    FileVersionInfo info;
    // The test program carries no version resource.
    EXPECT_FALSE(info.Load(ZodTest::ProgramFolder() + L"\\fileversion_test.exe"));
    EXPECT_TRUE(info.QueryValue(L"ProductVersion").empty());
    EXPECT_FALSE(info.Load(ZodTest::ProgramFolder() + L"\\no-such-file.dll"));
    EXPECT_TRUE(info.Load(ZodTest::VersionedModulePath()));
    EXPECT_EQ(L"10.0.2.3", info.QueryValue(L"ProductVersion"));
}

TEST(SystemFileVersionInfo, DefaultShellReadsTheSystemFolder)
{
    SystemFileVersionInfo system;
    ASSERT_TRUE(system.Load(L"kernel32.dll"));
    FileVersionInfo direct;
    ASSERT_TRUE(direct.Load(SystemDirectory() + L"\\kernel32.dll"));
    EXPECT_FALSE(system.QueryValue(L"ProductVersion").empty());
    EXPECT_EQ(direct.QueryValue(L"ProductVersion"), system.QueryValue(L"ProductVersion"));
}

TEST(SystemFileVersionInfo, UsesTheFolderOfTheGivenShell)
{
    auto shell = std::make_shared<FakeShell>();
    shell->folder = ZodTest::ProgramFolder();
    SystemFileVersionInfo info(shell);
    ASSERT_TRUE(info.Load(L"zod_versioned.dll"));
    EXPECT_EQ(L"Nur in der zweiten", info.QueryValue(L"OnlyInSecond"));
    EXPECT_EQ(1, shell->calls);
    EXPECT_TRUE(shell->askedForSystem);
    EXPECT_EQ(0u, shell->lastFlags);
    EXPECT_EQ(nullptr, shell->lastToken);
}

TEST(SystemFileVersionInfo, FailedLookupUsesTheDriveRootAndAsksAgain)
{
    ZodTest::TempFolder scratch;
    ZodTest::CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.Path().c_str()));

    auto shell = std::make_shared<FakeShell>();
    shell->result = E_FAIL;
    // A path handed out with a failure is not used.
    shell->folder = ZodTest::ProgramFolder();
    SystemFileVersionInfo info(shell);
    EXPECT_FALSE(info.Load(L"zod_versioned.dll"));
    EXPECT_EQ(1, shell->calls);

    shell->result = S_OK;
    EXPECT_TRUE(info.Load(L"zod_versioned.dll"));
    EXPECT_EQ(2, shell->calls);
    // Found once, the folder is kept.
    EXPECT_FALSE(info.Load(L"zod_versioned.dll"));
    EXPECT_EQ(2, shell->calls);
}

TEST(SystemFileVersionInfo, FailedLookupFindsTheFileAtTheDriveRoot)
{
    ZodTest::TempFolder scratch;
    ZodTest::CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.Path().c_str()));
    const std::wstring name = L"zodos-root-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    const std::wstring atRoot = scratch.Path().substr(0, 2) + L"\\" + name;
    ASSERT_TRUE(CopyFileW(ZodTest::VersionedModulePath().c_str(), atRoot.c_str(), FALSE));

    auto shell = std::make_shared<FakeShell>();
    shell->result = E_FAIL;
    SystemFileVersionInfo info(shell);
    const bool loaded = info.Load(name);
    DeleteFileW(atRoot.c_str());
    EXPECT_TRUE(loaded);
    EXPECT_EQ(L"first translation", info.QueryValue(L"SharedKey"));
}

} // namespace
