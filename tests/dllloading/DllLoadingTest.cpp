/*
 * Exercises module-loading helpers: the full-path check, loading only fully qualified paths or
 * only from the System folder, reading a module's file name in string and error-code forms, typed
 * export lookup, and splitting a module path. A copy of zod_versioned.dll sits beside the program,
 * where a load by bare name would find it, so GetModuleHandleW checks show that a refused name was
 * never loaded. Other tests copy that module under chosen names to control the path that is read
 * back.
 */
#include "foundation/DllLoading.h"

#include "foundation/UniqueHandle.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vantic;
using ZodTest::TempFolder;

using ZodTest::Lower;
using ZodTest::SystemDirectory;

namespace
{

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
    EXPECT_FALSE(IsFullyQualifiedPath(nullptr));
}

TEST(LoadLibraryIfFullPath, LoadsOnlyFullyQualifiedPaths)
{
    // The module lies beside the program, where the DLL search path would find its bare name.
    ASSERT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));
    EXPECT_EQ(nullptr, LoadLibraryIfFullPath(L"zod_versioned.dll"));
    // A null path is refused, here with flags 0.
    EXPECT_EQ(nullptr, LoadLibraryIfFullPath(nullptr, 0));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));

    UniqueModule loaded(LoadLibraryIfFullPath(ZodTest::VersionedModulePath().c_str()));
    ASSERT_NE(nullptr, loaded.get());
    EXPECT_NE(nullptr, GetProcAddress(loaded.get(), "VersionedModuleMarker"));
}

TEST(LoadLibraryIfFullPath, PassesFlags)
{
    UniqueModule asData(
        LoadLibraryIfFullPath(ZodTest::VersionedModulePath().c_str(), LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_NE(nullptr, asData.get());
    // A data-file mapping has no callable exports.
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));
}

TEST(LoadSystemLibrary, LoadsFromTheSystemFolderOnly)
{
    UniqueModule version(LoadSystemLibrary(L"version.dll"));
    ASSERT_NE(nullptr, version.get());
    // Both sides are lower-cased because Windows paths compare without regard to case.
    EXPECT_EQ(Lower(SystemDirectory() + L"\\version.dll"), Lower(GetModuleFileNameString(version.get())));

    // Beside the program, not in the System folder.
    EXPECT_EQ(nullptr, LoadSystemLibrary(L"zod_versioned.dll"));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zod_versioned.dll"));
    EXPECT_EQ(nullptr, LoadSystemLibrary(nullptr, 0));
}

TEST(LoadSystemLibrary, DropsAlteredSearchPathFlag)
{
    const DWORD flags = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32;
    // The platform refuses this combination, so success shows the flag was dropped.
    const std::wstring full = SystemDirectory() + L"\\version.dll";
    // The platform rejects this pair with ERROR_INVALID_PARAMETER, so LoadSystemLibrary succeeding
    // below shows it removed LOAD_WITH_ALTERED_SEARCH_PATH.
    ASSERT_EQ(nullptr, LoadLibraryExW(full.c_str(), nullptr, flags));
    ASSERT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    UniqueModule loaded(LoadSystemLibrary(L"version.dll", flags));
    EXPECT_NE(nullptr, loaded.get());
}

TEST(GetModuleFileNameString, ReadsTheProgramPath)
{
    const std::wstring program = ZodTest::ProgramFolder() + L"\\" + L"dllloading_test.exe";
    // A null module stands for the running program.
    EXPECT_EQ(program, GetModuleFileNameString(nullptr));
    // On failure the string form returns an empty result.
    EXPECT_TRUE(GetModuleFileNameString(reinterpret_cast<HMODULE>(0x10)).empty());

    std::wstring path = L"untouched";
    // This overload returns the error code and writes the path only on success.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetModuleFileNameString(nullptr, path));
    EXPECT_EQ(program, path);
}

TEST(GetModuleFileNameString, ReportsWhyAPathCannotBeRead)
{
    std::wstring path = L"untouched";
    const DWORD error = GetModuleFileNameString(reinterpret_cast<HMODULE>(0x10), path);
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), error);
    EXPECT_EQ(L"untouched", path);
}

TEST(GetProcAddressAs, TypedExportOrNull)
{
    UniqueModule loaded(LoadLibraryIfFullPath(ZodTest::VersionedModulePath().c_str()));
    ASSERT_TRUE(loaded);
    // The export is returned as the requested function type; a missing export gives nullptr.
    const auto marker = GetProcAddressAs<int (*)()>(loaded.get(), "VersionedModuleMarker");
    ASSERT_NE(nullptr, marker);
    EXPECT_EQ(42, marker());
    EXPECT_EQ(nullptr, GetProcAddressAs<int (*)()>(loaded.get(), "NoSuchExport"));
}

TEST(GetModuleFileNameString, PathsAroundTheFirstBufferSize)
{
    TempFolder scratch;
    std::wstring folder = scratch.Path() + L"\\";
    // Pads the folder path to 200 characters, which requires the scratch path to be shorter than
    // that.
    folder.append(200 - folder.size(), L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));

    // Full lengths from 254 to 259: with its terminating null, 255 needs 256 characters and 259
    // needs 260, which is MAX_PATH.
    for (size_t length : {254u, 255u, 256u, 259u})
    {
        SCOPED_TRACE(length);
        std::wstring path = folder + L"\\";
        // Fills up to length minus 4 for .dll; for 254 that is 254 - 201 - 4 = 49 letters. The
        // letter comes from length % 26, so each length gets its own file name.
        path.append(length - path.size() - 4, static_cast<wchar_t>(L'a' + length % 26));
        path += L".dll";
        ASSERT_EQ(length, path.size());
        ASSERT_TRUE(CopyFileW(ZodTest::VersionedModulePath().c_str(), path.c_str(), FALSE));

        UniqueModule loaded(LoadLibraryW(path.c_str()));
        ASSERT_NE(nullptr, loaded.get());
        EXPECT_EQ(path, GetModuleFileNameString(loaded.get()));
    }
}

TEST(GetModuleFolderAndName, SplitsAtTheLastBackslash)
{
    TempFolder scratch;
    const std::wstring dir = scratch / L"Dir";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(ZodTest::VersionedModulePath().c_str(), (dir + L"\\Mod.dll").c_str(), FALSE));
    UniqueModule loaded(LoadLibraryW((dir + L"\\Mod.dll").c_str()));
    ASSERT_NE(nullptr, loaded.get());

    std::wstring folder, name;
    // With false, the split drops the last backslash; with true, both the folder and the name keep
    // it.
    ASSERT_TRUE(GetModuleFolderAndName(loaded.get(), folder, false, name));
    EXPECT_EQ(dir, folder);
    EXPECT_EQ(L"Mod.dll", name);

    ASSERT_TRUE(GetModuleFolderAndName(loaded.get(), folder, true, name));
    EXPECT_EQ(dir + L"\\", folder);
    EXPECT_EQ(L"\\Mod.dll", name);
}

TEST(GetModuleFolderAndName, LeavesOutputsOnFailure)
{
    std::wstring folder = L"keep", name = L"these";
    // Both outputs keep their old text when the module path cannot be read.
    EXPECT_FALSE(GetModuleFolderAndName(reinterpret_cast<HMODULE>(0x10), folder, false, name));
    EXPECT_EQ(L"keep", folder);
    EXPECT_EQ(L"these", name);
}

} // namespace
