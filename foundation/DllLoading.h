// Module paths and the DLL loading rules of the foundation library. No DLL is ever loaded through
// the DLL search path: by bare name from the System folder, or by a fully qualified path.
#pragma once

#include <windows.h>

#include <string>

namespace Vantic
{

// The module's full path (null: the process's executable); empty when it cannot be read.
std::wstring GetModuleFileNameString(HMODULE module);
// The same, reporting why: 0, or the Win32 code of the failed read (path unchanged then).
[[nodiscard]] DWORD GetModuleFileNameString(HMODULE module, std::wstring& path);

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

// The module's export of that name as the function type the caller expects; null when missing.
template <typename Function> Function GetProcAddressAs(HMODULE module, const char* name)
{
    // Through the generic function type, which converts to any other without a cast warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

} // namespace Vantic
