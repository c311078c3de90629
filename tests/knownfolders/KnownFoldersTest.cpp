/*
 * Checks the known-folder helpers, which ask the shell for a folder path through a ShlObjAPI
 * object and turn the returned block into a std::wstring. The real ShlObjAPI is compared with
 * GetSystemDirectoryW and SHGetKnownFolderPath. FakeShell records the id and flags it is asked
 * with and hands out a chosen result and path. TaskMemorySpy counts task-memory blocks still
 * outstanding, which lets the tests see that GetKnownFolderPathString frees the shell's block on
 * success and on failure alike.
 */
#include "foundation/KnownFolders.h"

#include "tests/support/TaskMemorySpy.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cwctype>
#include <string>

using namespace Vantic;

using ZodTest::Lower;
using ZodTest::SystemDirectory;

namespace
{

// Answers every lookup with a chosen result and path; a path it hands out is the caller's.
class FakeShell : public ShlObjAPI
{
public:
    // Copies handOut, terminator included, into a fresh CoTaskMemAlloc block, so the caller frees
    // it as it would a real shell path; "X:\\Fake" has 7 characters and takes (7 + 1) * 2 = 16
    // bytes. With handOut null the path stays null whatever result is returned.
    HRESULT GetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE, PWSTR* path) override
    {
        askedId = folderId;
        askedFlags = flags;
        *path = nullptr;
        if (handOut != nullptr)
        {
            const size_t bytes = (wcslen(handOut) + 1) * sizeof(wchar_t);
            *path = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
            memcpy(*path, handOut, bytes);
        }
        return result;
    }

    HRESULT result = S_OK;
    const wchar_t* handOut = nullptr;
    GUID askedId{};
    // Starts at a value no test passes, so an unchanged value shows that no call arrived.
    DWORD askedFlags = 0xFFFF;
};

TEST(ShlObjAPI, FindsTheSystemFolder)
{
    ShlObjAPI shell;
    PWSTR path = nullptr;
    // The caller owns the returned block and frees it with CoTaskMemFree; both paths are
    // lower-cased before comparing.
    ASSERT_EQ(S_OK, shell.GetKnownFolderPath(FOLDERID_System, 0, nullptr, &path));
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(Lower(SystemDirectory()), Lower(path));
    CoTaskMemFree(path);
}

TEST(KnownFolders, SystemAndProgramDataFromTheShell)
{
    EXPECT_TRUE(IsEqualGUID(FOLDERID_System, SystemFolderId));
    EXPECT_TRUE(IsEqualGUID(FOLDERID_ProgramData, ProgramDataFolderId));

    std::wstring system;
    ASSERT_EQ(S_OK, GetSystemFolderPath(system));
    EXPECT_EQ(Lower(SystemDirectory()), Lower(system));

    std::wstring programData;
    ASSERT_EQ(S_OK, GetProgramDataFolderPath(programData));
    PWSTR expected = nullptr;
    ASSERT_EQ(S_OK, SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &expected));
    EXPECT_EQ(std::wstring(expected), programData);
    CoTaskMemFree(expected);
    // The helper's result carries no trailing backslash.
    EXPECT_NE(L'\\', programData.back());
}

TEST(KnownFolders, AsksThroughTheGivenFront)
{
    ZodTest::TaskMemorySpy spy;
    ASSERT_TRUE(spy.Registered());
    FakeShell shell;
    shell.handOut = L"X:\\Fake";
    std::wstring path;
    // The fake's recorded id and flags show that GetKnownFolderPathString forwards both unchanged.
    ASSERT_EQ(S_OK, GetKnownFolderPathString(shell, ProgramDataFolderId, KF_FLAG_CREATE, path));
    EXPECT_EQ(L"X:\\Fake", path);
    EXPECT_TRUE(IsEqualGUID(ProgramDataFolderId, shell.askedId));
    EXPECT_EQ(static_cast<DWORD>(KF_FLAG_CREATE), shell.askedFlags);
    EXPECT_EQ(0u, spy.Outstanding()) << "the shell's block is freed";
}

TEST(KnownFolders, FailuresLeaveThePathAsItWas)
{
    struct Case
    {
        HRESULT result;
        const wchar_t* handOut;
        HRESULT expected;
    };
    // Each row fails and must leave the output as it was. A failing HRESULT is passed on even when
    // a path came with it, and S_OK with a null path is turned into E_UNEXPECTED.
    const Case cases[] = {
        {E_FAIL, nullptr, E_FAIL},
        {E_INVALIDARG, L"X:\\HandedOutWithAFailure", E_INVALIDARG},
        {S_OK, nullptr, E_UNEXPECTED},
    };
    ZodTest::TaskMemorySpy spy;
    ASSERT_TRUE(spy.Registered());
    for (const auto& c : cases)
    {
        // Names the failing row by its HRESULT in any failure message.
        SCOPED_TRACE(testing::PrintToString(c.result));
        FakeShell shell;
        shell.result = c.result;
        shell.handOut = c.handOut;
        std::wstring path = L"untouched";
        EXPECT_EQ(c.expected, GetKnownFolderPathString(shell, SystemFolderId, 0, path));
        EXPECT_EQ(L"untouched", path);
        EXPECT_EQ(0u, spy.Outstanding()) << "a path handed out with a failure is freed too";
    }
}

} // namespace
