// A registry subtree as sorted text lines, to compare what a registration wrote with what it
// should have written: one line per key ("path") and per value ("path: name = 'text'" for strings,
// "path: name (type N, M bytes)" otherwise; the default value is named "@").
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ZodTest
{

namespace internal
{

inline void DumpKey(HKEY key, const std::wstring& path, std::vector<std::wstring>& lines)
{
    lines.push_back(path);
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[16384];
        DWORD nameLength = 16384;
        DWORD type = 0;
        std::vector<BYTE> data(65536);
        DWORD size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        const std::wstring shown = nameLength == 0 ? L"@" : std::wstring(name, nameLength);
        if (type == REG_SZ)
        {
            std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            lines.push_back(path + L": " + shown + L" = '" + text + L"'");
        }
        else
        {
            lines.push_back(path + L": " + shown + L" (type " + std::to_wstring(type) + L", " +
                            std::to_wstring(size) + L" bytes)");
        }
    }
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY subkey = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &subkey) != ERROR_SUCCESS)
            continue;
        DumpKey(subkey, path + L"\\" + name, lines);
        RegCloseKey(subkey);
    }
}

} // namespace internal

// Empty when the key does not exist.
inline std::vector<std::wstring> DumpTree(HKEY root, const std::wstring& path)
{
    std::vector<std::wstring> lines;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return lines;
    internal::DumpKey(key, path, lines);
    RegCloseKey(key);
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace ZodTest
