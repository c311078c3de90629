// A registry subtree as sorted text lines, to compare what a registration wrote with what it
// should have written: one line per key ("path") and per value ("path: name = 'text'" for strings,
// "path: name (type N, M bytes)" otherwise; the default value is named "@").
#pragma once

#include "tests/support/RegistryTree.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ZodTest
{

namespace internal
{

inline void DumpKey(const RegistryTree& tree, const std::wstring& path, std::vector<std::wstring>& lines)
{
    lines.push_back(path);
    for (const RegistryTree::Value& value : tree.values)
    {
        const std::wstring shown = value.name.empty() ? L"@" : value.name;
        const DWORD size = static_cast<DWORD>(value.data.size());
        if (value.type == REG_SZ)
        {
            std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), size / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            lines.push_back(path + L": " + shown + L" = '" + text + L"'");
        }
        else
        {
            lines.push_back(path + L": " + shown + L" (type " + std::to_wstring(value.type) + L", " +
                            std::to_wstring(size) + L" bytes)");
        }
    }
    for (const auto& [name, child] : tree.subkeys)
        DumpKey(child, path + L"\\" + name, lines);
}

} // namespace internal

// Empty when the key does not exist.
inline std::vector<std::wstring> DumpTree(HKEY root, const std::wstring& path)
{
    std::vector<std::wstring> lines;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return lines;
    RegistryTree tree;
    ReadRegistryTree(key, 0, tree);
    RegCloseKey(key);
    internal::DumpKey(tree, path, lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace ZodTest
