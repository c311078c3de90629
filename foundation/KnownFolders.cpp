/*
 * Turns shell known-folder lookups into std::wstring paths and frees the task-memory string the
 * shell returns on every path out. It also offers shortcuts for the System and ProgramData
 * folders.
 */
#include "foundation/KnownFolders.h"

#include "foundation/UniqueHandle.h"

#include <shlobj.h>

namespace Vantic
{

// {1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}
const KNOWNFOLDERID SystemFolderId = {
    0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
const KNOWNFOLDERID ProgramDataFolderId = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

HRESULT GetKnownFolderPathString(ShlObjAPI& shell, REFKNOWNFOLDERID folderId, DWORD flags, std::wstring& path)
{
    // A path handed out with a failure is the caller's to free all the same.
    UniqueCoTaskMem<wchar_t> found;
    // The put() slot owns whatever the shell writes, so the string is freed whether the call
    // succeeds or fails.
    const HRESULT hr = shell.GetKnownFolderPath(folderId, flags, nullptr, found.put());
    if (FAILED(hr))
        return hr;
    // A success with no string becomes E_UNEXPECTED, so path is only ever assigned from a real
    // string.
    if (!found)
        return E_UNEXPECTED;
    path = found.get();
    return S_OK;
}

HRESULT GetKnownFolderPathString(REFKNOWNFOLDERID folderId, DWORD flags, std::wstring& path)
{
    // A default shell front is built for this one call.
    ShlObjAPI shell;
    return GetKnownFolderPathString(shell, folderId, flags, path);
}

HRESULT GetSystemFolderPath(std::wstring& path)
{
    return GetKnownFolderPathString(SystemFolderId, 0, path);
}

HRESULT GetProgramDataFolderPath(std::wstring& path)
{
    return GetKnownFolderPathString(ProgramDataFolderId, KF_FLAG_CREATE, path);
}

} // namespace Vantic
