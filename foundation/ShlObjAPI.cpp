/*
 * Forwards known-folder lookups directly to SHGetKnownFolderPath, returning its HRESULT and path
 * as given.
 */
#include "foundation/ShlObjAPI.h"

#include <shlobj.h>

namespace Vantic
{

ShlObjAPI::~ShlObjAPI() = default;

HRESULT ShlObjAPI::GetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path)
{
    return ::SHGetKnownFolderPath(folderId, flags, token, path);
}

} // namespace Vantic
