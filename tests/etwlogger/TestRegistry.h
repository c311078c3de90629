// Registry equipment for the ETW logger tests: HKLM keys put back as they were, plain values.
#pragma once

#include <windows.h>

#include "tests/support/TestPaths.h"

#include <shlobj.h>

#include <string>
#include <vector>

namespace ZodTest
{

// Snapshots HKLM keys (their own values, not their subkeys) and puts them back when it goes:
// a key that did not exist is deleted with its subtree. List parents before their subkeys.
class RegistryRestore
{
public:
    // Each path is snapshotted at construction, in the order given.
    explicit RegistryRestore(std::vector<std::wstring> paths)
    {
        for (auto& path : paths)
            m_keys.push_back(Snapshot(std::move(path)));
    }
    // Restoring in reverse handles subkeys before their parents. A parent that did not exist is
    // then deleted with its whole subtree.
    ~RegistryRestore()
    {
        for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
            Restore(*it);
    }
    // Copying is disabled because a copy would restore the same keys a second time.
    RegistryRestore(const RegistryRestore&) = delete;
    RegistryRestore& operator=(const RegistryRestore&) = delete;

private:
    struct Value
    {
        std::wstring name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    struct Key
    {
        std::wstring path;
        bool existed = false;
        std::vector<Value> values;
    };

    // Two calls per value: RegEnumValueW, given no data buffer, reports the name, type and size;
    // RegQueryValueExW then fills a buffer of that size. The loop stops at the first non-success
    // code, which includes the normal end of the list. nameLength is reset on every pass because
    // the call overwrites it, and 16384 covers the registry's value-name limit.
    static std::vector<Value> ReadValues(HKEY key)
    {
        std::vector<Value> values;
        for (DWORD i = 0;; ++i)
        {
            wchar_t name[16384];
            DWORD nameLength = 16384;
            DWORD type = 0;
            DWORD size = 0;
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
                break;
            Value v{name, type, std::vector<BYTE>(size)};
            RegQueryValueExW(key, v.name.c_str(), nullptr, &v.type, v.data.data(), &size);
            // Shrinks the buffer to the size the query actually returned.
            v.data.resize(size);
            values.push_back(std::move(v));
        }
        return values;
    }

    // A key that cannot be opened for reading is recorded as absent, so Restore later deletes it.
    static Key Snapshot(std::wstring path)
    {
        Key k{std::move(path), false, {}};
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        {
            k.existed = true;
            k.values = ReadValues(key);
            RegCloseKey(key);
        }
        return k;
    }

    static void Restore(const Key& k)
    {
        // Both delete results are ignored, so a key that is already gone is no error.
        if (!k.existed)
        {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, k.path.c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, k.path.c_str());
            return;
        }
        HKEY key = nullptr;
        // If the existing key cannot be reopened for writing, it is left as it is.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
            return;
        // Current values are removed first, so values added during the test do not survive. The
        // saved ones are then rewritten with their original types. Subkeys are not touched.
        for (const Value& v : ReadValues(key))
            RegDeleteValueW(key, v.name.c_str());
        for (const Value& v : k.values)
            RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        RegCloseKey(key);
    }

    std::vector<Key> m_keys;
};

inline bool HklmKeyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Opening an existing key also succeeds. The handle is closed at once, and only the status is
// returned.
inline LSTATUS CreateHklmKey(const std::wstring& path)
{
    HKEY key = nullptr;
    const LSTATUS rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS)
        RegCloseKey(key);
    return rc;
}

inline LSTATUS SetPlainValue(const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
                             DWORD size)
{
    HKEY key = nullptr;
    LSTATUS rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return rc;
}

inline LSTATUS SetPlainDword(const std::wstring& path, const wchar_t* name, DWORD value)
{
    return SetPlainValue(path, name, REG_DWORD, &value, sizeof(value));
}

// The size includes the terminating null character, as a REG_SZ value is normally stored.
inline LSTATUS SetPlainString(const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    return SetPlainValue(path, name, REG_SZ, text.c_str(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

} // namespace ZodTest
