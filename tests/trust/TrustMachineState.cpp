#include "TrustMachineState.h"

#include "TrustTestFiles.h"
#include "trust/CabinetTrust.h"

#include <shlobj.h>
#include <shlwapi.h>

using namespace CodeTrust;

void TrustMachineState::SetUp()
{
    m_fixed = ProcessTrustList()->Path();
    m_saved = m_fixed + L".saved-by-test";
    if (PathFileExistsW(m_fixed.c_str()))
    {
        ASSERT_TRUE(MoveFileExW(m_fixed.c_str(), m_saved.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    Clear();
}

void TrustMachineState::TearDown()
{
    Clear();
    if (PathFileExistsW(m_saved.c_str()))
    {
        EXPECT_TRUE(MoveFileExW(m_saved.c_str(), m_fixed.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
}

void TrustMachineState::Clear()
{
    DeleteFileW(m_fixed.c_str());
    std::wstring temporary = m_fixed.substr(0, m_fixed.rfind(L'\\')) + L"\\trusted.tmp";
    DeleteFileW(temporary.c_str());
    while (ATOM atom = GlobalFindAtomW(TrustListReplacedAtom))
    {
        if (GlobalDeleteAtom(atom) != 0)
            break;
    }
    EXPECT_FALSE(ProcessTrustList()->Reload());
    EXPECT_FALSE(ProcessTrustList()->IsLoaded());
}

void TrustMachineState::PlaceFile(const wchar_t* name)
{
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
