// Settings and stand-in control shared by the trust check tests.
#pragma once

#include "tests/fakes/tqehwaa/FakeValidation.h"
#include "tests/support/TestPaths.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace TrustTest
{

// Folder of one variant of the stand-in validation component.
inline std::wstring ComponentFolder(const wchar_t* variant)
{
    // The variant text is appended unchanged under the build folder.
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\tqehwaa\\" + variant;
}

inline std::wstring SignedServerPath()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\krserver\\signed\\KrTestServerA.dll";
}

inline std::wstring UnsignedServerPath()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\krserver\\KrTestServerB.dll";
}

inline std::wstring ProgramPath()
{
    wchar_t buffer[MAX_PATH] = {};
    // The buffer is MAX_PATH wide, and GetModuleFileNameW truncates a longer path.
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return buffer;
}

// The validation component's machine-wide settings (HKLM, 32-bit view): the values found at
// construction are put back at destruction, and the key removed again when it was absent.
class BrivaneSettings
{
public:
    static constexpr const wchar_t* Key = L"Software\\Korvel\\Brivane";
    // Every open, create and delete here uses this view, so all of them reach the same key.
    static constexpr REGSAM View = KEY_WOW64_32KEY;

    BrivaneSettings()
    {
        HKEY key = nullptr;
        // m_existed decides, at destruction, between restoring the saved values and deleting the
        // key.
        m_existed = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key, 0, KEY_READ | View, &key) == ERROR_SUCCESS;
        if (!m_existed)
            return;
        // Enumeration by rising index ends at the first call that does not succeed.
        for (DWORD i = 0;; ++i)
        {
            wchar_t name[256] = {};
            DWORD nameLength = 256;
            DWORD type = 0;
            BYTE data[4096] = {};
            // Both lengths are reset on each pass, because the call overwrites them with what it
            // read.
            DWORD size = sizeof(data);
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
                break;
            // After the call, size is the byte count actually read, so only those bytes are kept.
            m_saved.push_back({name, type, std::vector<BYTE>(data, data + size)});
        }
        RegCloseKey(key);
    }
    ~BrivaneSettings()
    {
        // Removing the key first means values a test added do not survive next to the restored
        // ones.
        Remove();
        if (!m_existed)
        {
            // Also the parent this object created, when nothing else lives under it.
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvel", View, 0);
            return;
        }
        // Open creates the key again, since Remove just deleted it.
        HKEY key = Open();
        for (const Saved& value : m_saved)
            RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        RegCloseKey(key);
    }
    BrivaneSettings(const BrivaneSettings&) = delete;
    BrivaneSettings& operator=(const BrivaneSettings&) = delete;

    void Remove() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Key, View, 0); }

    // A fresh key with the given values; a null text leaves that value out.
    void Set(const wchar_t* version, const std::wstring* installDir)
    {
        // Starts from an empty key, so no value from an earlier Set remains.
        Remove();
        HKEY key = Open();
        if (version != nullptr)
            SetString(key, L"brivane_version", version);
        if (installDir != nullptr)
            SetString(key, L"szInstallDir64", installDir->c_str());
        RegCloseKey(key);
    }
    void Set(const wchar_t* version, const std::wstring& installDir) { Set(version, &installDir); }

    // A raw value, for texts stored without their terminator.
    void SetRaw(const wchar_t* name, const void* data, DWORD size)
    {
        HKEY key = Open();
        // The caller's size is stored as given, so the text need not include its terminator.
        RegSetValueExW(key, name, 0, REG_SZ, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }

private:
    struct Saved
    {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    static HKEY Open()
    {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key, 0, nullptr, 0, KEY_ALL_ACCESS | View, nullptr, &key,
                        nullptr);
        return key;
    }
    static void SetString(HKEY key, const wchar_t* name, const wchar_t* text)
    {
        // The size counts the terminator, in bytes: L"abc" is 4 characters, which gives 8 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }

    bool m_existed = false;
    std::vector<Saved> m_saved;
};

// The stand-in component's answers and records (a test-owned key, emptied before and after).
class FakeAnswers
{
public:
    FakeAnswers() { Clear(); }
    ~FakeAnswers() { Clear(); }
    FakeAnswers(const FakeAnswers&) = delete;
    FakeAnswers& operator=(const FakeAnswers&) = delete;

    // Deletes the key and everything under it. Both construction and destruction call this, so
    // each test starts and ends empty.
    void Clear() { RegDeleteTreeW(HKEY_CURRENT_USER, FAKE_VALIDATION_KEY); }

    void Answer(const std::wstring& path, BYTE status, DWORD trustFlags)
    {
        // Byte 0 holds the status and bytes 1 to 3 are filler. The memcpy then fills bytes 4 to 7
        // with trustFlags in machine byte order.
        BYTE data[8] = {status, 0xEE, 0xEE, 0xEE};
        std::memcpy(data + 4, &trustFlags, 4);
        HKEY key = Create(FAKE_VALIDATION_ANSWERS);
        // The value is named by the file path under the answers key, so each path gets its own
        // answer.
        RegSetValueExW(key, path.c_str(), 0, REG_BINARY, data, sizeof(data));
        RegCloseKey(key);
    }
    void Forget(const std::wstring& path)
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, FAKE_VALIDATION_ANSWERS, path.c_str());
    }
    void Offer(DWORD mask)
    {
        HKEY key = Create(FAKE_VALIDATION_KEY);
        RegSetValueExW(key, FAKE_VALIDATION_OFFER, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask),
                       sizeof(mask));
        RegCloseKey(key);
    }
    std::wstring Asked() const { return ReadString(FAKE_VALIDATION_ASKED); }
    std::wstring LastPath() const { return ReadString(FAKE_VALIDATION_LAST_PATH); }
    // 0xFFFFFFFF when ValidateFile was not called since the last Clear.
    DWORD LastFlags() const
    {
        DWORD flags = 0xFFFFFFFF;
        DWORD size = sizeof(flags);
        // If the value is missing the call fails and flags keeps its seed.
        RegGetValueW(HKEY_CURRENT_USER, FAKE_VALIDATION_KEY, FAKE_VALIDATION_LAST_FLAGS, RRF_RT_REG_DWORD,
                     nullptr, &flags, &size);
        return flags;
    }

private:
    static HKEY Create(const wchar_t* path)
    {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        return key;
    }
    static std::wstring ReadString(const wchar_t* name)
    {
        wchar_t buffer[4096] = {};
        DWORD size = sizeof(buffer);
        // Size is given in bytes. Any failure, including a missing value, yields an empty string.
        if (RegGetValueW(HKEY_CURRENT_USER, FAKE_VALIDATION_KEY, name, RRF_RT_REG_SZ, nullptr, buffer,
                         &size) != ERROR_SUCCESS)
            return L"";
        return buffer;
    }
};

} // namespace TrustTest
