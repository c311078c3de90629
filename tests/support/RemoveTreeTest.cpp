/*
 * Checks that RemoveTree deletes a folder with everything in it, read-only files included, and
 * that links inside go as links, so files they point at outside survive. Each test builds a tree
 * under a TempFolder, or in a fixture folder named by ZOD_LINK_FIXTURE, runs RemoveTree and uses
 * Exists to check what is gone and what stays.
 */
#include "tests/support/RemoveTree.h"

#include "tests/support/PlatformLimit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

using ZodTest::Exists;
using ZodTest::RemoveTree;
using ZodTest::TempFolder;

namespace
{

TEST(RemoveTree, RemovesEverythingBelowTheFolder)
{
    TempFolder scratch;
    const std::wstring tree = scratch / L"tree";
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\inner").c_str(), nullptr));
    ASSERT_TRUE(ZodTest::MakeTextFile(tree + L"\\inner\\file.txt"));
    ASSERT_TRUE(ZodTest::MakeTextFile(tree + L"\\read-only.txt"));
    // The read-only file shows that RemoveTree resets attributes before deleting; DeleteFileW
    // refuses a read-only file.
    ASSERT_TRUE(SetFileAttributesW((tree + L"\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    RemoveTree(tree);
    EXPECT_FALSE(Exists(tree));
}

// A folder link made by the build host before the program ran: Wine makes none itself, but shows a
// host link to a folder as a reparse point (a host link to a file it shows as a plain file).
TEST(RemoveTree, FollowsNoFolderLinkOutOfTheFolder)
{
    const char* fixture = std::getenv("ZOD_LINK_FIXTURE");
    // Without the fixture variable the test fails instead of skipping.
    ASSERT_NE(nullptr, fixture);
    const std::wstring base(fixture, fixture + strlen(fixture));
    const std::wstring tree = base + L"\\tree";
    const std::wstring kept = base + L"\\outside\\kept.txt";
    ASSERT_TRUE(Exists(kept));
    const DWORD link = GetFileAttributesW((tree + L"\\link").c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, link);
    // A link not marked as a reparse point would be walked into by RemoveTree, so the test could
    // not show what it means to.
    ASSERT_TRUE(link & FILE_ATTRIBUTE_REPARSE_POINT) << "the folder link shows as a reparse point";

    RemoveTree(tree);
    EXPECT_TRUE(Exists(kept)) << "the file behind the link is still there";
    EXPECT_TRUE(Exists(base + L"\\outside"));
    ZOD_PLATFORM_LIMIT("Wine opens and deletes only a link's target, so the link and its folder stay");
    EXPECT_FALSE(Exists(tree));
}

TEST(RemoveTree, FollowsNoSymbolicLinkItMadeItself)
{
    TempFolder outside;
    TempFolder scratch;
    const std::wstring kept = outside / L"kept.txt";
    ASSERT_TRUE(ZodTest::MakeTextFile(kept));
    const std::wstring tree = scratch / L"tree";
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
    const std::wstring folderLink = tree + L"\\folder-link";
    const std::wstring fileLink = tree + L"\\file-link";
    const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // The file link is tried only after the folder link was made, because the && stops at the
    // first failure.
    const bool made = CreateSymbolicLinkW(folderLink.c_str(), outside.Path().c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged) &&
                      CreateSymbolicLinkW(fileLink.c_str(), kept.c_str(), unprivileged);
    // A success reported without any link would let the test pass without testing links.
    if (made && !Exists(folderLink))
        ZOD_PLATFORM_LIMIT("CreateSymbolicLinkW reports success but makes no link");
    if (!made)
        GTEST_SKIP() << "this account may not make symbolic links: " << GetLastError();
    // On Windows both links go as links, the folder with them.
    RemoveTree(tree);
    EXPECT_FALSE(Exists(tree));
    // kept.txt can be reached through both links, so its survival shows that neither link was
    // followed.
    EXPECT_TRUE(Exists(kept));
}

} // namespace
