// Test-owned registry keys and raw value access that bypasses the classes under test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace registry_test
{

using Bytes = std::vector<BYTE>;

struct RawValue
{
    LONG result = ERROR_SUCCESS;
    DWORD type = 0;
    Bytes data;
};

inline RawValue ReadRaw(HKEY key, const wchar_t* name)
{
    RawValue value;
    DWORD size = 0;
    value.result = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
    if (value.result != ERROR_SUCCESS)
        return value;
    value.data.resize(size);
    value.result = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
    return value;
}

inline void WriteRaw(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
}

// Stores exactly these bytes: the registry adds a terminator to a string value
// whose data is followed by one, so the copy is followed by non-zero bytes.
inline void WriteRaw(HKEY key, const wchar_t* name, DWORD type, const Bytes& data)
{
    Bytes padded(data);
    padded.insert(padded.end(), {'Z', 'Z', 'Z', 'Z'});
    WriteRaw(key, name, type, padded.data(), static_cast<DWORD>(data.size()));
}

inline Bytes WideBytes(const std::wstring& text)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    return Bytes(p, p + text.size() * sizeof(wchar_t));
}

inline bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

inline std::wstring ProgramName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    return name.substr(0, name.find_last_of(L'.'));
}

// Software\ZodTest_<program>: everything a program writes lies below it. The
// top key is the program's own: deleting a parent shared with programs running
// at the same time would break their key creation (ERROR_KEY_DELETED).
inline std::wstring ProgramKeyPath()
{
    return L"Software\\ZodTest_" + ProgramName();
}

// Deletes a test tree and then the program's key when nothing else is left in it.
inline void RemoveTestTree(HKEY root, const std::wstring& path, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS)
    {
        RegDeleteTreeW(key, nullptr);
        RegCloseKey(key);
        RegDeleteKeyExW(root, path.c_str(), view, 0);
    }
    RegDeleteKeyExW(root, ProgramKeyPath().c_str(), view, 0);
}

// Each test gets HKCU\Software\ZodTest_<program>\<test>, open in m_key.
class ScratchKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = ProgramKeyPath() + L"\\" + TestName();
        RemoveTestTree(HKEY_CURRENT_USER, m_path);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &m_key, nullptr));
    }

    void TearDown() override
    {
        if (m_key != nullptr)
            RegCloseKey(m_key);
        RemoveTestTree(HKEY_CURRENT_USER, m_path);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, m_path));
    }

    static std::wstring TestName()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        return std::wstring(name.begin(), name.end());
    }

    std::wstring SubPath(const std::wstring& name) const { return m_path + L"\\" + name; }

    std::wstring m_path;
    HKEY m_key = nullptr;
};

// A scratch key as above, also open in m_reg, an object of the key class under test.
template <typename Key> class OpenedKeyTest : public ScratchKeyTest
{
protected:
    void SetUp() override
    {
        ScratchKeyTest::SetUp();
        ASSERT_EQ(ERROR_SUCCESS, m_reg.Open(HKEY_CURRENT_USER, m_path.c_str()));
    }

    void TearDown() override
    {
        m_reg.Close();
        ScratchKeyTest::TearDown();
    }

    Key m_reg;
};

} // namespace registry_test
