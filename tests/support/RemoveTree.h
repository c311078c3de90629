// Deletes a folder with everything below it; test equipment for cleaning up what a test made.
// Links inside it are removed as links: nothing outside the folder is touched.
#pragma once

#include <windows.h>

#include <string>

namespace ZodTest
{

// A junction or symbolic link goes itself, never what it points at: only a handle that really is
// the link is deleted, so a platform that opens the target instead leaves the link in place.
inline void RemoveLink(const std::wstring& path)
{
    const HANDLE link = CreateFileW(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE)
        return;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof(tag)) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(link, FileDispositionInfo, &dispose, sizeof(dispose));
    }
    CloseHandle(link);
}

inline void RemoveTree(const std::wstring& path)
{
    // The long-path form reaches names a plain path would normalise away (trailing dots).
    const std::wstring base = path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((base + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = base + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            {
                RemoveLink(child);
            }
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            {
                RemoveTree(child);
            }
            else
            {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(base.c_str());
}

} // namespace ZodTest
