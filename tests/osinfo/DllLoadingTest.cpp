/*
 * Tests the path and module helpers: a fully-qualified-path check, library loads limited to full
 * paths or to the System folder, module file name lookup and splitting, directory checks, and
 * directory-tree creation with its rules for relative paths. Files and folders are made inside a
 * ScratchFolder, and CurrentDirectoryGuard puts the process's current directory back. ModuleHolder
 * frees every module a test loads, even after a failed assertion. zod_versioned.dll, which lies
 * beside the program, serves as the module to load and copy; a bare-name check first asserts that
 * it is not loaded yet.
 */
#include "foundation/DirectoryTree.h"
#include "foundation/DllLoading.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestPaths::CurrentDirectoryGuard;
using TestPaths::ScratchFolder;

using namespace Vantic;

namespace
{

// GetSystemDirectoryW's count excludes the terminator; a failure returns 0 and gives an empty
// string.
std::wstring SystemDirectory()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

// Lower-cases each character so that paths from different APIs compare without regard to letter
// case.
std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// True for any existing file or folder.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Frees a module when the test ends, also on a failed assertion.
struct ModuleHolder
{
    HMODULE module;
    explicit ModuleHolder(HMODULE m) : module(m) {}
    // Frees only a non-null module, so a failed load needs no separate handling.
    ~ModuleHolder()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
};

TEST(IsFullyQualifiedPath, Cases)
{
    struct Case
    {
        const wchar_t* path;
        bool expected;
    };
    const Case cases[] = {
        {L"C:\\Windows\\System32\\name.dll", true},
        {L"\\\\server\\share\\name.dll", true},
        {L"C:/folder/name.dll", true},
        {L"//server/share/name.dll", true},
        {L"\\\\?\\C:\\folder\\name.dll", true},
        {L"C:\\name.dll", true},
        {L"name.dll", false},
        {L"\\name.dll", false},
        {L"folder\\name.dll", false},
        {L"C:\\folder\\file", false},
        {L"C:\\folder\\", false},
        {L"C:\\", false},
        {L"\\\\server", false},
        {L"", false},
        // Relative to the current directory of drive C: or of the process, although a colon is there.
        {L"C:name.dll", false},
        {L"folder\\C:\\name.dll", false},
        {L"ab:\\name.dll", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, IsFullyQualifiedPath(c.path)) << testing::PrintToString(std::wstring(c.path));
    // Null is refused rather than read.
    EXPECT_FALSE(IsFullyQualifiedPath(nullptr));
}

TEST(LoadLibraryIfFullPath, LoadsOnlyFullyQualifiedPaths)
{
    // The module lies beside the program, where the DLL search path would find its bare name.
    ASSERT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));
    // Refused although the search path would find the bare name, and null with flags 0 is refused
    // too; afterwards the module must still not be loaded.
    EXPECT_EQ(nullptr, LoadLibraryIfFullPath(L"zod_versioned.dll"));
    EXPECT_EQ(nullptr, LoadLibraryIfFullPath(nullptr, 0));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));

    // A full path loads the real module, whose export can be found.
    ModuleHolder loaded(LoadLibraryIfFullPath(TestPaths::VersionedModulePath().c_str()));
    ASSERT_NE(nullptr, loaded.module);
    EXPECT_NE(nullptr, GetProcAddress(loaded.module, "VersionedModuleMarker"));
}

TEST(LoadLibraryIfFullPath, PassesFlags)
{
    // The flags reach the load: mapped as a data file, the module is not registered under its
    // name, so GetModuleHandleW finds nothing.
    ModuleHolder asData(
        LoadLibraryIfFullPath(TestPaths::VersionedModulePath().c_str(), LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_NE(nullptr, asData.module);
    // A data-file mapping has no callable exports.
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));
}

TEST(LoadSystemLibrary, LoadsFromTheSystemFolderOnly)
{
    ModuleHolder version(LoadSystemLibrary(L"version.dll"));
    ASSERT_NE(nullptr, version.module);
    // The loaded module's file name lies in the System folder, compared case-insensitively.
    EXPECT_EQ(Lower(SystemDirectory() + L"\\version.dll"), Lower(GetModuleFileNameString(version.module)));

    // Beside the program, not in the System folder.
    EXPECT_EQ(nullptr, LoadSystemLibrary(L"zod_versioned.dll"));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));
    EXPECT_EQ(nullptr, LoadSystemLibrary(nullptr, 0));
}

TEST(LoadSystemLibrary, DropsAlteredSearchPathFlag)
{
    // Together these flags make LoadLibraryExW fail with ERROR_INVALID_PARAMETER, as the two
    // asserts confirm. The helper's success therefore shows it removed the altered-search-path
    // flag before loading.
    const DWORD flags = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32;
    // The platform refuses this combination, so success shows the flag was dropped.
    const std::wstring full = SystemDirectory() + L"\\version.dll";
    ASSERT_EQ(nullptr, LoadLibraryExW(full.c_str(), nullptr, flags));
    ASSERT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    ModuleHolder loaded(LoadSystemLibrary(L"version.dll", flags));
    EXPECT_NE(nullptr, loaded.module);
}

TEST(GetModuleFileNameString, ReadsTheProgramPath)
{
    // A null module gives the running program's own path.
    EXPECT_EQ(TestPaths::ProgramFolder() + L"\\" + L"foundation_paths_test.exe",
              GetModuleFileNameString(nullptr));
    // An address that is no module gives an empty string.
    EXPECT_TRUE(GetModuleFileNameString(reinterpret_cast<HMODULE>(0x10)).empty());
}

TEST(GetModuleFileNameString, PathsAroundTheFirstBufferSize)
{
    ScratchFolder scratch;
    // The folder is padded to 200 characters so each file path below reaches its target length
    // with a short name.
    std::wstring folder = scratch.Path() + L"\\";
    folder.append(200 - folder.size(), L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));

    // Lengths on both sides of the helper's first buffer size. For 256, the folder and separator
    // take 201 characters, then 51 letters and ".dll" follow. Each length uses its own letter (256
    // % 26 = 22 gives 'w'), so every file is a separate module.
    for (size_t length : {254u, 255u, 256u, 259u})
    {
        SCOPED_TRACE(length);
        std::wstring path = folder + L"\\";
        path.append(length - path.size() - 4, static_cast<wchar_t>(L'a' + length % 26));
        path += L".dll";
        ASSERT_EQ(length, path.size());
        ASSERT_TRUE(CopyFileW(TestPaths::VersionedModulePath().c_str(), path.c_str(), FALSE));

        ModuleHolder loaded(LoadLibraryW(path.c_str()));
        ASSERT_NE(nullptr, loaded.module);
        EXPECT_EQ(path, GetModuleFileNameString(loaded.module));
    }
}

TEST(GetModuleFolderAndName, SplitsAtTheLastBackslash)
{
    ScratchFolder scratch;
    const std::wstring dir = scratch / L"Dir";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(TestPaths::VersionedModulePath().c_str(), (dir + L"\\Mod.dll").c_str(), FALSE));
    ModuleHolder loaded(LoadLibraryW((dir + L"\\Mod.dll").c_str()));
    ASSERT_NE(nullptr, loaded.module);

    std::wstring folder, name;
    // With false the backslash between folder and name is dropped; with true it is kept on both
    // sides, ending the folder and starting the name.
    ASSERT_TRUE(GetModuleFolderAndName(loaded.module, folder, false, name));
    EXPECT_EQ(dir, folder);
    EXPECT_EQ(L"Mod.dll", name);

    ASSERT_TRUE(GetModuleFolderAndName(loaded.module, folder, true, name));
    EXPECT_EQ(dir + L"\\", folder);
    EXPECT_EQ(L"\\Mod.dll", name);
}

TEST(GetModuleFolderAndName, LeavesOutputsOnFailure)
{
    std::wstring folder = L"keep", name = L"these";
    // On failure both outputs keep their earlier values.
    EXPECT_FALSE(GetModuleFolderAndName(reinterpret_cast<HMODULE>(0x10), folder, false, name));
    EXPECT_EQ(L"keep", folder);
    EXPECT_EQ(L"these", name);
}

TEST(DirectoryExists, Cases)
{
    ScratchFolder scratch;
    const std::wstring file = scratch / L"file.txt";
    ASSERT_TRUE(CopyFileW(TestPaths::VersionedModulePath().c_str(), file.c_str(), FALSE));

    // Only an existing folder counts; a file, a missing path, an empty string and null all give
    // false.
    EXPECT_TRUE(DirectoryExists(scratch.Path().c_str()));
    EXPECT_FALSE(DirectoryExists(file.c_str()));
    EXPECT_FALSE(DirectoryExists((scratch / L"missing").c_str()));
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
    ScratchFolder scratch;
    DWORD error = 0xFFFF;
    // Null and empty both fail with the same code, 87; the error argument can also be left out.
    EXPECT_FALSE(CreateDirectoryTree(nullptr, &error));
    EXPECT_EQ(87u, error);
    error = 0xFFFF;
    EXPECT_FALSE(CreateDirectoryTree(L"", &error));
    EXPECT_EQ(87u, error);
    EXPECT_FALSE(CreateDirectoryTree(L""));

    error = 0xFFFF;
    // An existing folder counts as success, but the reported code is 183 rather than 0.
    EXPECT_TRUE(CreateDirectoryTree(scratch.Path().c_str(), &error));
    EXPECT_EQ(183u, error);
}

TEST(CreateDirectoryTree, MakesEveryMissingLevel)
{
    ScratchFolder scratch;
    const std::wstring deep = scratch / L"one\\two\\three";
    DWORD error = 0xFFFF;
    EXPECT_TRUE(CreateDirectoryTree(deep.c_str(), &error));
    // Making missing levels reports 0, and every level in between now exists.
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((scratch / L"one").c_str()));
    EXPECT_TRUE(DirectoryExists((scratch / L"one\\two").c_str()));
    EXPECT_TRUE(DirectoryExists(deep.c_str()));
}

TEST(CreateDirectoryTree, ReportsTheFailingCode)
{
    ScratchFolder scratch;
    const std::wstring file = scratch / L"file.txt";
    ASSERT_TRUE(CopyFileW(TestPaths::VersionedModulePath().c_str(), file.c_str(), FALSE));

    // A file stands where a parent folder should be.
    DWORD error = 0;
    // Making sub under a file fails with ERROR_PATH_NOT_FOUND, and nothing is left behind.
    EXPECT_FALSE(CreateDirectoryTree((file + L"\\sub\\leaf").c_str(), &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), error);
    EXPECT_FALSE(Exists(file + L"\\sub"));
}

TEST(CreateDirectoryTree, RelativePathsAgainstARealCurrentDirectory)
{
    ScratchFolder scratch;
    CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.Path().c_str()));
    // Drive-rooted cases land at the root of the current drive: use names of this run only.
    const std::wstring drive = scratch.Path().substr(0, 2);
    const std::wstring unique = L"zodos-root-" + std::to_wstring(GetCurrentProcessId());

    DWORD error = 0xFFFF;
    // A bare name is made inside the current directory.
    EXPECT_TRUE(CreateDirectoryTree(L"logs", &error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((scratch / L"logs").c_str()));

    EXPECT_TRUE(CreateDirectoryTree((L"\\" + unique + L"-a").c_str(), &error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((drive + L"\\" + unique + L"-a").c_str()));
    TestPaths::RemoveTree(drive + L"\\" + unique + L"-a");

    // Folders inside but no drive: from the drive's root, not from the current directory.
    EXPECT_TRUE(CreateDirectoryTree((unique + L"-b\\inner").c_str(), &error));
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DirectoryExists((drive + L"\\" + unique + L"-b\\inner").c_str()));
    // Nothing of that name appears under the scratch folder, even though it is the current
    // directory.
    EXPECT_FALSE(Exists(scratch / (unique + L"-b")));
    TestPaths::RemoveTree(drive + L"\\" + unique + L"-b");
}

TEST(CreateDirectoryRecursive, PathWithoutBackslashMakesNothing)
{
    ScratchFolder scratch;
    CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.Path().c_str()));
    // A name without any backslash returns 0 but creates nothing.
    EXPECT_EQ(0u, CreateDirectoryRecursive(L"loose"));
    EXPECT_FALSE(Exists(scratch / L"loose"));
}

TEST(CreateDirectoryRecursive, CarriesTheLongPathPrefixToParents)
{
    ScratchFolder scratch;
    // Only the "\\?\" form keeps a trailing dot: a parent made without it would be "p", not "p.".
    const std::wstring prefixed = L"\\\\?\\" + scratch.Path();
    // The parents p. and q. are made with the prefix too, so they keep their dots; the check for a
    // plain p shows the dot was not dropped.
    EXPECT_EQ(0u, CreateDirectoryRecursive(prefixed + L"\\p.\\q.\\r"));
    EXPECT_TRUE(DirectoryExists((prefixed + L"\\p.").c_str()));
    EXPECT_TRUE(DirectoryExists((prefixed + L"\\p.\\q.\\r").c_str()));
    EXPECT_FALSE(Exists(prefixed + L"\\p"));
}

TEST(GetCurrentDirectoryString, ReadsTheWholeDirectory)
{
    ScratchFolder scratch;
    // The 120-character subfolder makes the current directory longer than the scratch path alone,
    // and the whole of it must come back.
    std::wstring longer = scratch / std::wstring(120, L'c');
    ASSERT_TRUE(CreateDirectoryW(longer.c_str(), nullptr));
    CurrentDirectoryGuard restore;
    ASSERT_TRUE(SetCurrentDirectoryW(longer.c_str()));
    EXPECT_EQ(longer, GetCurrentDirectoryString());
}

} // namespace
