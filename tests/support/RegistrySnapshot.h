// A registry subtree kept in memory and put back as it was: every value with its type and bytes,
// every subkey; a key that was absent is absent again. For tests that change fixed keys.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace ZodTest
{

class RegistrySnapshot
{
public:
    // options: REG_OPTION_VOLATILE for a tree that only ever exists volatile.
    RegistrySnapshot(HKEY root, std::wstring path, REGSAM view = KEY_WOW64_64KEY, DWORD options = 0)
        : m_root(root), m_path(std::move(path)), m_view(view), m_options(options)
    {
        HKEY key = nullptr;
        m_existed = RegOpenKeyExW(m_root, m_path.c_str(), 0, KEY_READ | m_view, &key) == ERROR_SUCCESS;
        if (m_existed)
        {
            Save(key, m_tree);
            RegCloseKey(key);
        }
    }
    RegistrySnapshot(const RegistrySnapshot&) = delete;
    RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;
    ~RegistrySnapshot() { Restore(); }

    // Removes the tree as it is now, then writes the saved one back.
    void Restore() const
    {
        Delete(m_root, m_path, m_view);
        if (!m_existed)
            return;
        HKEY key = nullptr;
        if (RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, m_options, KEY_ALL_ACCESS | m_view, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return;
        Write(key, m_tree);
        RegCloseKey(key);
    }

    // Removes root\path with everything below it.
    static void Delete(HKEY root, const std::wstring& path, REGSAM view = KEY_WOW64_64KEY)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
            return;
        RegDeleteTreeW(key, nullptr);
        RegCloseKey(key);
        RegDeleteKeyExW(root, path.c_str(), view, 0);
    }

private:
    struct Value
    {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    struct Node
    {
        std::vector<Value> values;
        std::vector<std::pair<std::wstring, Node>> subkeys;
    };

    void Save(HKEY key, Node& node) const
    {
        for (DWORD i = 0;; ++i)
        {
            std::vector<wchar_t> name(16384);
            DWORD chars = static_cast<DWORD>(name.size());
            DWORD type = 0;
            DWORD bytes = 0;
            if (RegEnumValueW(key, i, name.data(), &chars, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
                break;
            Value value{std::wstring(name.data(), chars), type, std::vector<BYTE>(bytes)};
            bytes = static_cast<DWORD>(value.data.size());
            if (RegQueryValueExW(key, value.name.c_str(), nullptr, &value.type, value.data.data(), &bytes) ==
                ERROR_SUCCESS)
            {
                value.data.resize(bytes);
                node.values.push_back(std::move(value));
            }
        }
        for (DWORD i = 0;; ++i)
        {
            wchar_t name[256];
            DWORD chars = 256;
            if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            HKEY subkey = nullptr;
            if (RegOpenKeyExW(key, name, 0, KEY_READ | m_view, &subkey) != ERROR_SUCCESS)
                continue;
            node.subkeys.emplace_back(std::wstring(name, chars), Node());
            Save(subkey, node.subkeys.back().second);
            RegCloseKey(subkey);
        }
    }

    void Write(HKEY key, const Node& node) const
    {
        for (const Value& value : node.values)
            RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        for (const auto& [name, child] : node.subkeys)
        {
            HKEY subkey = nullptr;
            if (RegCreateKeyExW(key, name.c_str(), 0, nullptr, m_options, KEY_ALL_ACCESS | m_view, nullptr,
                                &subkey, nullptr) != ERROR_SUCCESS)
                continue;
            Write(subkey, child);
            RegCloseKey(subkey);
        }
    }

    HKEY m_root;
    std::wstring m_path;
    REGSAM m_view;
    DWORD m_options;
    bool m_existed = false;
    Node m_tree;
};

} // namespace ZodTest
