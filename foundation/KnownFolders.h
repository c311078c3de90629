// Paths of the shell's known folders as strings, with the task memory the shell hands out owned.
#pragma once

#include "foundation/ShlObjAPI.h"

#include <windows.h>

#include <string>

namespace Vantic
{

// The folder's path as the shell gives it (no trailing backslash), asked through the given front.
// On failure the shell's HRESULT (E_UNEXPECTED for a success without a path), path unchanged.
[[nodiscard]] HRESULT GetKnownFolderPathString(ShlObjAPI& shell, REFKNOWNFOLDERID folderId, DWORD flags,
                                               std::wstring& path);
// The same through the shell itself.
[[nodiscard]] HRESULT GetKnownFolderPathString(REFKNOWNFOLDERID folderId, DWORD flags, std::wstring& path);

// The System folder (FOLDERID_System, no flags).
[[nodiscard]] HRESULT GetSystemFolderPath(std::wstring& path);

// The ProgramData folder (FOLDERID_ProgramData), created when it is missing (KF_FLAG_CREATE).
[[nodiscard]] HRESULT GetProgramDataFolderPath(std::wstring& path);

// The known-folder ids, spelled out so that no GUID library is needed.
extern const KNOWNFOLDERID SystemFolderId;
extern const KNOWNFOLDERID ProgramDataFolderId;

} // namespace Vantic
