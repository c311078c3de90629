// The machine-wide state the trust list operations use: the trust list file at its fixed
// place, the process-wide list and the replacement atom. Saved, cleared and restored.
#pragma once

#include "trust/TrustList.h"

#include <gtest/gtest.h>

#include <string>

using CodeTrust::CTrustList;

class TrustMachineState : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts a build-made file at the fixed place, bypassing every check.
    void PlaceFile(const wchar_t* name);
    std::string InstalledBytes() const;
    // The file check with the built-in list set, and the check that also opens cabinets.
    bool Verify(const wchar_t* name);
    bool Check(const wchar_t* name);

    std::wstring m_fixed;

private:
    void Clear();

    std::wstring m_saved;
};
