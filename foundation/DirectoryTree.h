// Folder functions of the foundation library: existence, creation of a whole tree, the current
// directory.
#pragma once

#include <windows.h>

#include <string>

namespace Vantic
{

bool DirectoryExists(const wchar_t* path);

// Creates the folder and its missing parents. A path without drive is taken against the current
// directory (bare name) or the current drive's root. error (may be null): ERROR_INVALID_PARAMETER for
// an absent or empty path, ERROR_ALREADY_EXISTS with true when the folder already exists, 0 with true
// when made, else the first failing CreateDirectoryW code with false. Folders made before a failure stay. A
// file standing at the path counts as made, as for CreateDirectoryW's ERROR_ALREADY_EXISTS: callers that need
// a folder check it with DirectoryExists.
[[nodiscard]] bool CreateDirectoryTree(const wchar_t* path, DWORD* error = nullptr);

// Creates the folder, parents first, carrying a "\\?\" prefix to every parent. 0 when the folder
// exists afterwards or the path holds no backslash (nothing made); else the CreateDirectoryW code.
[[nodiscard]] DWORD CreateDirectoryRecursive(const std::wstring& path);

// The process's current directory; empty when it cannot be read.
std::wstring GetCurrentDirectoryString();

namespace internal
{

// The full path CreateDirectoryTree creates for path when the current directory is currentDirectory.
std::wstring DirectoryTreeFullPath(const std::wstring& path, const std::wstring& currentDirectory);

} // namespace internal

} // namespace Vantic
