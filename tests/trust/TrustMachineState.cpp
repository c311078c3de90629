/*
 * Implements the fixture that gives each trust-list test a known machine state. SetUp moves any
 * list at the fixed place aside, and Clear removes the trust-list state and empties the process
 * list. TearDown clears again and moves the saved file back. Verify and Check pass the built-in
 * version, names, root thumbprints and denied serials, so every decision is measured against the
 * same built-in set.
 */
#include "TrustMachineState.h"

#include "TrustTestFiles.h"
#include "trust/CabinetTrust.h"
#include "tests/support/KnownTrustState.h"

#include <shlobj.h>
#include <shlwapi.h>

using namespace CodeTrust;

void TrustMachineState::SetUp()
{
    m_fixed = ProcessTrustList()->Path();
    // The process list must use the path the test support expects; otherwise the tests would move
    // and overwrite some other file.
    ASSERT_EQ(ZodTest::FixedTrustListPath(), m_fixed);
    m_saved = m_fixed + ZodTest::SavedTrustListSuffix;
    if (PathFileExistsW(m_fixed.c_str()))
    {
        ASSERT_TRUE(MoveFileExW(m_fixed.c_str(), m_saved.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    Clear();
}

void TrustMachineState::TearDown()
{
    Clear();
    // Only a file saved in SetUp is restored; with none, the fixed place is left empty.
    if (PathFileExistsW(m_saved.c_str()))
    {
        EXPECT_TRUE(MoveFileExW(m_saved.c_str(), m_fixed.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
}

void TrustMachineState::Clear()
{
    std::wstring left;
    EXPECT_TRUE(ZodTest::RemoveTrustListState(left)) << ::testing::PrintToString(left);
    // With the state removed, Reload must fail, and a failed reload empties the process list, so
    // no earlier test's lists carry over.
    EXPECT_FALSE(ProcessTrustList()->Reload());
    EXPECT_FALSE(ProcessTrustList()->IsLoaded());
}

void TrustMachineState::PlaceFile(const wchar_t* name)
{
    // The folder is the path up to its last backslash. SHCreateDirectoryExW creates it with any
    // missing parents, and its result is not checked because the CopyFileW assertion fails if the
    // folder is absent.
    std::wstring folder = m_fixed.substr(0, m_fixed.rfind(L'\\'));
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(TestFile(name).c_str(), m_fixed.c_str(), FALSE));
}

std::string TrustMachineState::InstalledBytes() const
{
    return ReadBytes(m_fixed);
}

bool TrustMachineState::Verify(const wchar_t* name)
{
    return VerifyFileWithTrustLists(TestFile(name).c_str(), BuiltInTrustListVersion, BuiltInSignerNames,
                                    BuiltInRootThumbprints, BuiltInRootThumbprintCount, BuiltInDeniedSerials);
}

bool TrustMachineState::Check(const wchar_t* name)
{
    return CheckSignerTrust(TestFile(name).c_str(), BuiltInTrustListVersion, BuiltInSignerNames,
                            BuiltInRootThumbprints, BuiltInRootThumbprintCount, BuiltInDeniedSerials);
}
