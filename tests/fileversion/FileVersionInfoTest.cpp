/*
 * Tests version-resource lookups. FileVersionInfo loads a file's version data once and answers
 * string queries by trying its translations in order. SystemFileVersionInfo finds a bare file name
 * through a shell's known-folder lookup, falling back to the current drive's root when that lookup
 * fails. FakeShell stands in for ShlObjAPI, so tests choose the folder or failure the lookup
 * returns and count how often it is asked. The hand-made tests build version blocks from bytes,
 * some stating lengths beyond their data, to check that reads stay inside it.
 */
#include "foundation/FileVersionInfo.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tests/support/VersionBlock.h"

#include <gtest/gtest.h>

#include <knownfolders.h>
#include <objbase.h>

#include <cstring>
#include <memory>
#include <string>

using Vantic::FileVersionInfo;
using Vantic::ShlObjAPI;
using Vantic::SystemFileVersionInfo;
using namespace ZodTest;

using ZodTest::SystemDirectory;

namespace
{

// Copies the text, terminating null included, into CoTaskMemAlloc memory, the kind a known-folder
// lookup hands its caller to free with CoTaskMemFree.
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
    // Counts and records each call, then answers with a copy of folder, or null when folder is
    // empty. It returns result even when that is a failure, so a path can come with a failure
    // code.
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
    // These start values differ from the expected flags 0 and null token, so those checks pass
    // only if a call set them.
    DWORD lastFlags = 0xFFFF;
    HANDLE lastToken = INVALID_HANDLE_VALUE;
};

// A key found under the first translation answers from it, and a key missing there is taken from
// the second. An empty value under the first still counts as found, and a key in neither gives an
// empty string.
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

// QueryValue answers empty before Load. A second Load fails even with another valid file and keeps
// the first file's data.
TEST(FileVersionInfo, LoadsOnlyOnce)
{
    FileVersionInfo info;
    EXPECT_TRUE(info.QueryValue(L"SharedKey").empty());
    ASSERT_TRUE(info.Load(ZodTest::VersionedModulePath()));
    EXPECT_FALSE(info.Load(SystemDirectory() + L"\\kernel32.dll"));
    EXPECT_EQ(L"first translation", info.QueryValue(L"SharedKey"));
}

// Loads that fail, on a file without version data or a missing file, leave the object unloaded, so
// a later Load still succeeds.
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

// Load asks the fake for FOLDERID_System once, with flags 0 and a null token, and reads the file
// from the folder it returns.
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

// A failed lookup sends the search to the root of the current directory's drive, where the file
// does not lie, so Load fails. The next Load asks the lookup again and succeeds. A third Load
// makes no call, since the folder is kept, and fails because the data is already loaded.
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
    // The process id keeps the name unique at the drive root. The copy is deleted before the
    // checks, so a failed expectation leaves no file behind.
    const std::wstring name = L"zodos-root-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    // The scratch path's first two characters are its drive, so "C:" gives "C:\" followed by the
    // name.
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

// The raw bytes of one translation entry, a language and a code page, placed right after the
// version data.
Bytes EntryBytes(WORD language, WORD codePage)
{
    const Vantic::VersionTranslation entry{language, codePage};
    Bytes bytes(sizeof(entry));
    std::memcpy(bytes.data(), &entry, sizeof(entry));
    return bytes;
}

// Table "040904B0" holds SharedKey and "040704E4" holds OnlyInSecond, one table for each of the
// two translations.
Bytes TwoTables()
{
    return StringFileInfo({StringTable(L"040904B0", {VersionString(L"SharedKey", L"first")}),
                           StringTable(L"040704E4", {VersionString(L"OnlyInSecond", L"second only")})});
}

TEST(FileVersionInfo, HandMadeBlocksReadLikeCompiledOnes)
{
    HandMadeVersionInfo info(
        VersionRoot({TwoTables(), TranslationVar({{0x0409, 0x04B0}, {0x0407, 0x04E4}}, 8)}));
    EXPECT_EQ(2u, info.TranslationTable().size());
    EXPECT_EQ(L"first", info.QueryValue(L"SharedKey"));
    EXPECT_EQ(L"second only", info.QueryValue(L"OnlyInSecond"));
}

TEST(FileVersionInfo, TranslationsStatedBeyondTheDataAreNotRead)
{
    // The table states two entries; only the first lies inside the data, the second right after it.
    HandMadeVersionInfo info(VersionRoot({TwoTables(), TranslationVar({{0x0409, 0x04B0}}, 8)}),
                             EntryBytes(0x0407, 0x04E4));
    // Reading stops at the end of the data, so only one translation is found and the second table
    // is never searched.
    ASSERT_EQ(1u, info.TranslationTable().size());
    EXPECT_EQ(L"first", info.QueryValue(L"SharedKey"));
    EXPECT_EQ(L"", info.QueryValue(L"OnlyInSecond"));
}

// The value's text lacks its terminating null and ends exactly where the data ends. A terminated
// "5, 6" follows outside it, and both queries stop at the data's end without taking those bytes.
// QueryText gives no value for a missing key.
TEST(FileVersionInfo, ATextWithoutTerminatorEndsWithTheData)
{
    const Bytes data = VersionRoot(
        {TranslationVar({{0x0409, 0x04B0}}, 4),
         StringFileInfo({StringTable(L"040904B0", {VersionString(L"FileVersion", L"1, 2, 3, 4", false)})})});
    Bytes beyond;
    AppendWide(beyond, L"5, 6", true);
    HandMadeVersionInfo info(data, beyond);
    EXPECT_EQ(L"1, 2, 3, 4", info.QueryValue(L"FileVersion"));
    EXPECT_EQ(L"1, 2, 3, 4", info.QueryText(L"\\StringFileInfo\\040904B0\\FileVersion").value_or(L"none"));
    EXPECT_FALSE(info.QueryText(L"\\StringFileInfo\\040904B0\\Missing"));
}

TEST(FileVersionInfo, ARootLongerThanTheDataIsNotWalked)
{
    const Bytes data = VersionRoot({TwoTables(), TranslationVar({{0x0409, 0x04B0}}, 4)});
    HandMadeVersionInfo info(data);
    ASSERT_EQ(L"first", info.QueryValue(L"SharedKey"));
    // A root length 64 bytes past the data leaves the whole block unread: no translations and no
    // values, though the same data answered before.
    info.SetRootLength(static_cast<WORD>(data.size() + 64));
    EXPECT_TRUE(info.TranslationTable().empty());
    EXPECT_EQ(L"", info.QueryValue(L"SharedKey"));
    EXPECT_FALSE(info.QueryText(L"\\StringFileInfo\\040904B0\\SharedKey"));
}

} // namespace
