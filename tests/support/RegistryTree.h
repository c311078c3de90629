// A registry subtree read into memory: every value with its type and bytes, every subkey with
// what lies below it.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace ZodTest
{

struct RegistryTree
{
    struct Value
    {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };

    std::vector<Value> values;
    std::vector<std::pair<std::wstring, RegistryTree>> subkeys;
};

// Reads what lies below the open key into tree; subkeys are opened in view (KEY_WOW64_64KEY,
// KEY_WOW64_32KEY or 0).
inline void ReadRegistryTree(HKEY key, REGSAM view, RegistryTree& tree)
{
    for (DWORD i = 0;; ++i)
    {
        std::vector<wchar_t> name(16384);
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegEnumValueW(key, i, name.data(), &chars, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
            break;
        RegistryTree::Value value{std::wstring(name.data(), chars), type, std::vector<BYTE>(bytes)};
        bytes = static_cast<DWORD>(value.data.size());
        if (RegQueryValueExW(key, value.name.c_str(), nullptr, &value.type, value.data.data(), &bytes) ==
            ERROR_SUCCESS)
        {
            value.data.resize(bytes);
            tree.values.push_back(std::move(value));
        }
    }
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY subkey = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ | view, &subkey) != ERROR_SUCCESS)
            continue;
        tree.subkeys.emplace_back(std::wstring(name, chars), RegistryTree());
        ReadRegistryTree(subkey, view, tree.subkeys.back().second);
        RegCloseKey(subkey);
    }
}

} // namespace ZodTest
