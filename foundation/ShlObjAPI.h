// Replaceable front of the shell's known-folder lookup.
#pragma once

#include <windows.h>
#include <shtypes.h>

namespace Vantic
{

// Users hold the front by shared ownership so that another implementation can stand in for it.
class ShlObjAPI
{
public:
    virtual ~ShlObjAPI();

    // SHGetKnownFolderPath with the same arguments. The path handed out belongs to the caller,
    // who frees it with CoTaskMemFree (also when the call fails and a path was set).
    virtual HRESULT GetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path);
};

} // namespace Vantic
