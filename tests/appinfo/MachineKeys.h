// The product's, the console's and the volatile keys under HKLM, emptied for each test and put back
// as they were afterwards. Programs that use it are serialised.
#pragma once

#include "foundation/ObfuscatedRegKey.h"
#include "tests/registry/RegistryTestSupport.h"
#include "tests/support/RegistrySnapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace AppInfoTest
{

// Registry paths under HKLM and helpers that write strings to them through the 64-bit view.
// MachineKeysTest snapshots the product, console and volatile keys, then deletes them so each test
// starts empty. It restores them at teardown, and it removes the Korvel parent when the test
// itself created it. Restart mimics a reboot by deleting only the volatile key.
constexpr wchar_t KorvelKey[] = L"SOFTWARE\\Korvel";
constexpr wchar_t ProductKey[] = L"SOFTWARE\\Korvel\\Zel";
constexpr wchar_t ProductAppInfoKey[] = L"SOFTWARE\\Korvel\\Zel\\AppInfo";
constexpr wchar_t ProductSubstitute[] = L"SOFTWARE\\Korvel\\Zel\\AppInfo\\Substitute";
constexpr wchar_t ConsoleKey[] = L"SOFTWARE\\Korvel\\Hvc";
constexpr wchar_t ConsoleSubstitute[] = L"SOFTWARE\\Korvel\\Hvc\\AppInfo\\Substitute";
constexpr wchar_t VolatileKey[] = L"SOFTWARE\\Korvel\\Volatile";

using Values = std::vector<std::pair<std::wstring, std::wstring>>;

inline HKEY CreateMachineKey(const std::wstring& path)
{
    HKEY key = nullptr;
    // Creates the key or opens it in the 64-bit view; on failure it records a nonfatal failure and
    // returns null.
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr));
    return key;
}

inline void SetValue(const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD bytes)
{
    HKEY key = CreateMachineKey(path);
    // A null key stops this void helper before the write.
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
    RegCloseKey(key);
}

inline void SetString(const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    // The byte count includes the terminator: "abc" gives (3 + 1) * 2 = 8 bytes.
    SetValue(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline void SetStrings(const std::wstring& path, const Values& values)
{
    // Created first, so an empty list still leaves the key in place.
    HKEY key = CreateMachineKey(path);
    RegCloseKey(key);
    for (const auto& [name, text] : values)
        SetString(path, name.c_str(), text);
}

// Written through the foundation's obfuscated key, as the suite's other components write them.
inline void SetObfuscatedString(const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    RegCloseKey(CreateMachineKey(path));
    Vantic::CObfuscatedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS | KEY_WOW64_64KEY));
    ASSERT_EQ(ERROR_SUCCESS, key.SetStringValue(name, text.c_str()));
}

class MachineKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Recorded before the deletions, so TearDown knows whether Korvel was present before the
        // test.
        m_korvelExisted = registry_test::KeyExists(HKEY_LOCAL_MACHINE, KorvelKey, KEY_WOW64_64KEY);
        m_saved.push_back(std::make_unique<ZodTest::RegistrySnapshot>(HKEY_LOCAL_MACHINE, ProductKey));
        m_saved.push_back(std::make_unique<ZodTest::RegistrySnapshot>(HKEY_LOCAL_MACHINE, ConsoleKey));
        // The volatile key is snapshotted with REG_OPTION_VOLATILE, so it is restored as volatile.
        m_saved.push_back(std::make_unique<ZodTest::RegistrySnapshot>(HKEY_LOCAL_MACHINE, VolatileKey,
                                                                      KEY_WOW64_64KEY, REG_OPTION_VOLATILE));
        for (const wchar_t* path : {ProductKey, ConsoleKey, VolatileKey})
            ZodTest::RegistrySnapshot::Delete(HKEY_LOCAL_MACHINE, path);
        // Recreates Korvel, so the parent exists even when it was absent before.
        RegCloseKey(CreateMachineKey(KorvelKey));
    }

    void TearDown() override
    {
        // Destroying the snapshots first puts the keys back before the parent's deletion is tried.
        m_saved.clear();
        if (!m_korvelExisted)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, KorvelKey, KEY_WOW64_64KEY,
                            0); // only when nothing is left in it
    }

    // A new boot: the volatile copy of the console's values is gone.
    static void Restart() { ZodTest::RegistrySnapshot::Delete(HKEY_LOCAL_MACHINE, VolatileKey); }

private:
    bool m_korvelExisted = false;
    std::vector<std::unique_ptr<ZodTest::RegistrySnapshot>> m_saved;
};

} // namespace AppInfoTest
