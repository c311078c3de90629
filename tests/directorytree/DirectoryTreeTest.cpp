/*
 * Exercises folder helpers: DirectoryExists, the internal rule that turns a path into a full one
 * against a given current directory, creating every missing level with an optional error code
 * written out, CreateDirectoryRecursive with the long-path prefix, and reading the current
 * directory. Each test works inside its own TempFolder, and tests that change the current
 * directory restore it through CurrentDirectoryGuard.
 */
#include "foundation/DirectoryTree.h"

#include "tests/support/RemoveTree.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vantic;
using ZodTest::CurrentDirectoryGuard;
using ZodTest::Exists;
using ZodTest::TempFolder;

namespace
{

TEST(DirectoryExists, Cases)
{
    TempFolder scratch;
    const std::wstring file = scratch / L"file.txt";
    ASSERT_TRUE(ZodTest::MakeTextFile(file));

    EXPECT_TRUE(DirectoryExists(scratch.Path().c_str()));
    EXPECT_FALSE(DirectoryExists(file.c_str()));
    EXPECT_FALSE(DirectoryExists((scratch / L"missing").c_str()));
    // Empty and null inputs both give false rather than an error.
    EXPECT_FALSE(DirectoryExists(L""));
    EXPECT_FALSE(DirectoryExists(nullptr));
}

TEST(DirectoryTreeFullPath, RulesAgainstTheCurrentDirectory)
{
    struct Case
    {
        const wchar_t* path;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"logs", L"C:\\Work\\logs"},
        {L"\\logs", L"C:\\logs"},
        {L"a\\b", L"C:\\a\\b"},
        {L"D:\\x", L"D:\\x"},
        {L"\\\\?\\D:\\x", L"\\\\?\\D:\\x"},
        {L"D:x\\y", L"D:x\\y"},
        {L"\\\\server\\share\\x", L"C:\\\\server\\share\\x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.expected), Vantic::internal::DirectoryTreeFullPath(c.path, L"C:\\Work"))
            << testing::PrintToString(std::wstring(c.path));
}

TEST(CreateDirectoryTree, ArgumentsAndExistingFolders)
{
    TempFolder scratch;
    // Preset to a value no call should leave behind, so each check shows that error was written.
    DWORD error = 0xFFFF;
    EXPECT_FALSE(CreateDirectoryTree(nullptr, &error));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, error);
    error = 0xFFFF;
    EXPECT_FALSE(CreateDirectoryTree(L"", &error));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, error);
    EXPECT_FALSE(CreateDirectoryTree(L""));

    error = 0xFFFF;
    // An existing folder counts as success with ERROR_ALREADY_EXISTS as the code; a newly made
    // folder reports 0.
    EXPECT_TRUE(CreateDirectoryTree(scratch.Path().c_str(), &error));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, error);
}

TEST(CreateDirectoryTree, MakesEveryMissingLevel)
{
    TempFolder scratch;
    const std::wstring deep = scratch / L"one\\two\\three";
    DWORD error = 0xFFFF;
    EXPECT_TRUE(CreateDirectoryTree(deep.c_str(), &error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((scratch / L"one").c_str()));
    EXPECT_TRUE(DirectoryExists((scratch / L"one\\two").c_str()));
    EXPECT_TRUE(DirectoryExists(deep.c_str()));
}

TEST(CreateDirectoryTree, ReportsTheFailingCode)
{
    TempFolder scratch;
    const std::wstring file = scratch / L"file.txt";
    ASSERT_TRUE(ZodTest::MakeTextFile(file));

    // A file stands where a parent folder should be.
    DWORD error = 0;
    // Creating sub under a file fails with ERROR_PATH_NOT_FOUND and leaves nothing behind.
    EXPECT_FALSE(CreateDirectoryTree((file + L"\\sub\\leaf").c_str(), &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), error);
    EXPECT_FALSE(Exists(file + L"\\sub"));
}

TEST(CreateDirectoryTree, RelativePathsAgainstARealCurrentDirectory)
{
    TempFolder scratch;
    CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.Path().c_str()));
    // Drive-rooted cases land at the root of the current drive: use names of this run only.
    const std::wstring drive = scratch.Path().substr(0, 2);
    const std::wstring unique = L"zodos-root-" + std::to_wstring(GetCurrentProcessId());

    DWORD error = 0xFFFF;
    EXPECT_TRUE(CreateDirectoryTree(L"logs", &error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((scratch / L"logs").c_str()));

    EXPECT_TRUE(CreateDirectoryTree((L"\\" + unique + L"-a").c_str(), &error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((drive + L"\\" + unique + L"-a").c_str()));
    // Drive-root folders lie outside the scratch folder, so each one is removed here.
    ZodTest::RemoveTree(drive + L"\\" + unique + L"-a");

    // Folders inside but no drive: from the drive's root, not from the current directory.
    EXPECT_TRUE(CreateDirectoryTree((unique + L"-b\\inner").c_str(), &error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((drive + L"\\" + unique + L"-b\\inner").c_str()));
    EXPECT_FALSE(Exists(scratch / (unique + L"-b")));
    ZodTest::RemoveTree(drive + L"\\" + unique + L"-b");
}

TEST(CreateDirectoryRecursive, PathWithoutBackslashMakesNothing)
{
    TempFolder scratch;
    CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.Path().c_str()));
    // Returns 0 and makes nothing, because a path without a backslash gives no level to create.
    EXPECT_EQ(0u, CreateDirectoryRecursive(L"loose"));
    EXPECT_FALSE(Exists(scratch / L"loose"));
}

TEST(CreateDirectoryRecursive, CarriesTheLongPathPrefixToParents)
{
    TempFolder scratch;
    // Only the "\\?\" form keeps a trailing dot: a parent made without it would be "p", not "p.".
    const std::wstring prefixed = L"\\\\?\\" + scratch.Path();
    EXPECT_EQ(0u, CreateDirectoryRecursive(prefixed + L"\\p.\\q.\\r"));
    EXPECT_TRUE(DirectoryExists((prefixed + L"\\p.").c_str()));
    EXPECT_TRUE(DirectoryExists((prefixed + L"\\p.\\q.\\r").c_str()));
    EXPECT_FALSE(Exists(prefixed + L"\\p"));
}

TEST(GetCurrentDirectoryString, ReadsTheWholeDirectory)
{
    TempFolder scratch;
    // A 120-character folder name; the returned string must be the whole path.
    std::wstring longer = scratch / std::wstring(120, L'c');
    ASSERT_TRUE(CreateDirectoryW(longer.c_str(), nullptr));
    CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(longer.c_str()));
    EXPECT_EQ(longer, GetCurrentDirectoryString());
}

} // namespace
