// Folders and files whose paths have an exact length, for cases about paths that do not fit.
#pragma once

#include <windows.h>

#include <string>

namespace ZodTest
{

// A folder made under base, nested as needed, whose path is exactly length characters long.
inline std::wstring FolderOfLength(const std::wstring& base, size_t length)
{
    std::wstring path = base;
    while (path.size() < length)
    {
        const size_t room = length - path.size() - 1;
        path += L"\\" + std::wstring(room > 101 ? 100 : room, L'd');
        CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
    }
    return path;
}

inline bool CopyToLongPath(const std::wstring& from, const std::wstring& to)
{
    return CopyFileW(from.c_str(), (L"\\\\?\\" + to).c_str(), FALSE) != FALSE;
}

inline bool MakeFolderLong(const std::wstring& path)
{
    return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) != FALSE ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace ZodTest
