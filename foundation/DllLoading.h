// Module paths, DLL loading rules and folder functions of the foundation library.
// No DLL is ever loaded through the DLL search path: by bare name from the System folder,
// or by a fully qualified path.
#pragma once

#include <windows.h>

#include <string>

// The module's full path; empty when it cannot be read.
std::wstring GetModuleFileNameString(HMODULE module);

// Loads the named DLL from the System folder only. LOAD_WITH_ALTERED_SEARCH_PATH is dropped from
// the flags. Null on any failure, with the failing call's last error.
HMODULE LoadSystemLibrary(const wchar_t* name, DWORD flags = 0);

// Loads only a fully qualified path (see IsFullyQualifiedPath); null and nothing loaded otherwise.
HMODULE LoadLibraryIfFullPath(const wchar_t* path, DWORD flags = 0);

// True for a path that names a file with an extension from a drive root ("C:\...") or a server or
// device prefix ("\\server\...", "\\?\..."); "\" and "/" both separate. Paths that resolve against
// a current directory ("name.dll", "\name.dll", "C:name.dll") are not fully qualified.
bool IsFullyQualifiedPath(const wchar_t* path);

// Splits the module's path at its last backslash. With keepSeparator the backslash ends the folder
// and starts the name. False, outputs untouched, when the path cannot be read or has no backslash.
bool GetModuleFolderAndName(HMODULE module, std::wstring& folder, bool keepSeparator, std::wstring& name);

bool DirectoryExists(const wchar_t* path);

// Creates the folder and its missing parents. A path without drive is taken against the current
// directory (bare name) or the current drive's root. error (may be null): 87 for an absent or empty
// path, 183 with true when the folder already exists, 0 with true when made, else the first failing
// CreateDirectoryW code with false. Folders made before a failure stay.
bool CreateDirectoryTree(const wchar_t* path, DWORD* error = nullptr);

// Creates the folder, parents first, carrying a "\\?\" prefix to every parent. 0 when the folder
// exists afterwards or the path holds no backslash (nothing made); else the CreateDirectoryW code.
DWORD CreateDirectoryRecursive(const std::wstring& path);

// The process's current directory; empty when it cannot be read.
std::wstring GetCurrentDirectoryString();

namespace Vantic::internal
{

// The full path CreateDirectoryTree creates for path when the current directory is currentDirectory.
std::wstring DirectoryTreeFullPath(const std::wstring& path, const std::wstring& currentDirectory);

} // namespace Vantic::internal
