// A registry subtree kept in memory and put back as it was: every value with its type and bytes,
// every subkey; a key that was absent is absent again. For tests that change fixed keys.
#pragma once

#include "tests/support/RegistryTree.h"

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
            ReadRegistryTree(key, m_view, m_tree);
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
        if (m_existed)
            Write(m_root, m_path, m_tree);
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
    // Makes parent\name (when missing) and writes the tree into it.
    void Write(HKEY parent, const std::wstring& name, const RegistryTree& tree) const
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(parent, name.c_str(), 0, nullptr, m_options, KEY_ALL_ACCESS | m_view, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return;
        for (const RegistryTree::Value& value : tree.values)
            RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        for (const auto& [subkey, child] : tree.subkeys)
            Write(key, subkey, child);
        RegCloseKey(key);
    }

    HKEY m_root;
    std::wstring m_path;
    REGSAM m_view;
    DWORD m_options;
    bool m_existed = false;
    RegistryTree m_tree;
};

} // namespace ZodTest
