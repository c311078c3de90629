// The trust list at its fixed place: which lists a check uses, installation and the
// replacement seen from another process. Changes machine-wide state (restored).
#include "TrustMachineState.h"
#include "TrustTestFiles.h"
#include "tests/trust/ChildProcess.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

using namespace CodeTrust;

namespace
{

using TrustLists = TrustMachineState;

// Reads the process list's version under its shared lock and reports 0 while nothing is loaded, so
// a test can tell a loaded list from the built-in set.
DWORD LoadedVersion()
{
    CTrustList& list = *ProcessTrustList();
    AcquireSRWLockShared(&list.Lock());
    DWORD version = list.Loaded() ? list.Version() : 0;
    ReleaseSRWLockShared(&list.Lock());
    return version;
}

// With no file at the fixed place, the built-in names decide, and the attempt leaves the process
// list unloaded.
TEST_F(TrustLists, BuiltInListsDecideWithoutAFile)
{
    EXPECT_TRUE(Verify(L"trusted.dll"));
    EXPECT_FALSE(Verify(L"unlisted.dll"));
    EXPECT_FALSE(ProcessTrustList()->IsLoaded());
}

// The version 7 file is loaded during this check (LoadedVersion 7), yet the check still uses the
// built-in lists, which reject unlisted.dll.
TEST_F(TrustLists, FileOfTheBuiltInVersionIsReadButDoesNotDecideTheFirstCheck)
{
    PlaceFile(L"v7.js");
    EXPECT_FALSE(Verify(L"unlisted.dll"));
    EXPECT_EQ(7u, LoadedVersion());
    // From now on the file's lists alone decide, whatever its version.
    EXPECT_TRUE(Verify(L"unlisted.dll"));
    EXPECT_FALSE(Verify(L"trusted.dll"));
}

// Version 8 is newer than the built-in set, so the list it loads decides this very check and
// rejects what the built-in lists accept.
TEST_F(TrustLists, NewerFileDecidesTheCheckThatLoadsIt)
{
    PlaceFile(L"v8.js");
    EXPECT_TRUE(Verify(L"unlisted.dll"));
    EXPECT_EQ(8u, LoadedVersion());
    EXPECT_FALSE(Verify(L"trusted.dll"));
}

TEST_F(TrustLists, FileWithoutOrgAndShaAcceptsAnyNameAndRoot)
{
    PlaceFile(L"open.js");
    EXPECT_TRUE(Verify(L"unlisted.dll"));
    EXPECT_TRUE(Verify(L"trusted.dll"));
    // The chain must still end at a trusted root.
    EXPECT_FALSE(Verify(L"otherleaf.dll"));
}

// A list signed by another signer is never loaded, so the built-in lists keep deciding, both
// before and after the attempt.
TEST_F(TrustLists, FileNotSignedByTheTrustListSignerIsIgnored)
{
    PlaceFile(L"wrong-signer.js");
    EXPECT_FALSE(Verify(L"unlisted.dll"));
    EXPECT_FALSE(ProcessTrustList()->IsLoaded());
    EXPECT_TRUE(Verify(L"trusted.dll"));
}

TEST_F(TrustLists, InstallRefusesWhatIsNotNewer)
{
    // v7 is not newer than the built-in version, so nothing is written; a wrong signer, an
    // unsigned text and a null path are refused the same way.
    EXPECT_FALSE(InstallTrustList(TestFile(L"v7.js").c_str()));
    EXPECT_FALSE(PathFileExistsW(m_fixed.c_str()));
    EXPECT_FALSE(InstallTrustList(TestFile(L"wrong-signer.js").c_str()));
    EXPECT_FALSE(InstallTrustList(TestFile(L"v8.txt").c_str()));
    EXPECT_FALSE(InstallTrustList(nullptr));
    EXPECT_FALSE(PathFileExistsW(m_fixed.c_str()));

    // A successful install loads the new list, leaves the candidate's exact bytes at the fixed
    // place and adds the global replacement atom.
    ASSERT_TRUE(InstallTrustList(TestFile(L"v8.js").c_str()));
    EXPECT_EQ(8u, LoadedVersion());
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), InstalledBytes());
    EXPECT_NE(0, GlobalFindAtomW(TrustListReplacedAtom));
    // Equal to the loaded version: refused.
    EXPECT_FALSE(InstallTrustList(TestFile(L"v8.js").c_str()));
    ASSERT_TRUE(InstallTrustList(TestFile(L"v9.js").c_str()));
    EXPECT_EQ(9u, LoadedVersion());
    EXPECT_FALSE(InstallTrustList(TestFile(L"v8.js").c_str()));
    EXPECT_EQ(ReadBytes(TestFile(L"v9.js")), InstalledBytes());
}

TEST_F(TrustLists, InstallComparesWithTheLoadedListNotTheFileOnDisk)
{
    // The fixed file holds v9 but is not loaded, so v8 still counts as newer than what the process
    // knows, and it overwrites the file.
    PlaceFile(L"v9.js");
    ASSERT_FALSE(ProcessTrustList()->IsLoaded());
    ASSERT_TRUE(InstallTrustList(TestFile(L"v8.js").c_str()));
    EXPECT_EQ(8u, LoadedVersion());
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), InstalledBytes());
}

// Reads the helper program's path from the environment and runs it with the quoted candidate path;
// a result of 0 is taken as a successful install.
DWORD RunInstallHelper(const wchar_t* candidate)
{
    wchar_t helper[MAX_PATH] = {};
    GetEnvironmentVariableW(L"ZOD_TRUST_INSTALL_HELPER", helper, MAX_PATH);
    return TrustTest::RunChild(helper, L"\"" + TestFile(candidate) + L"\"");
}

TEST_F(TrustLists, ReplacementByAnotherProcessIsPickedUp)
{
    ASSERT_TRUE(InstallTrustList(TestFile(L"v8.js").c_str()));
    // A global atom can be added more than once and is found until every addition is deleted, so
    // the loop removes all of them and the check starts with no replacement signalled.
    while (ATOM atom = GlobalFindAtomW(TrustListReplacedAtom))
        GlobalDeleteAtom(atom);
    EXPECT_FALSE(Verify(L"trusted.dll"));

    // A file changed without the atom is not read again.
    PlaceFile(L"v9.js");
    // Without the atom, the process keeps its loaded v8 lists and does not read the changed file.
    EXPECT_FALSE(Verify(L"trusted.dll"));
    PlaceFile(L"v8.js");

    // The helper replaces the file and adds the atom. This process still holds v8 until its next
    // check, which sees the atom, reloads v9 and then trusts trusted.dll.
    ASSERT_EQ(0u, RunInstallHelper(L"v9.js"));
    EXPECT_NE(0, GlobalFindAtomW(TrustListReplacedAtom));
    EXPECT_EQ(8u, LoadedVersion());
    EXPECT_TRUE(Verify(L"trusted.dll"));
    EXPECT_EQ(9u, LoadedVersion());
}

} // namespace
