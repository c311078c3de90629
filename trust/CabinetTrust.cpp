#include "trust/CabinetTrust.h"

#include "foundation/DllLoading.h"
#include "foundation/ThreadAnsi.h"
#include "trust/SignedFile.h"
#include "trust/TrustList.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shlwapi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>

namespace CodeTrust
{

namespace
{

constexpr char TrustListName[] = "trusted.js";
constexpr DWORD KeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// What the notification callback answers the cabinet library.
constexpr INT_PTR SkipEntry = 0;
constexpr INT_PTR StopWalk = -1;

bool CopyFits(char* buffer, size_t capacity, const char* text)
{
    const size_t length = std::strlen(text);
    if (length >= capacity)
        return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

} // namespace

CCabinetApi::CCabinetApi() : m_module(Vantic::LoadSystemLibrary(L"Cabinet.dll", 0))
{
    if (!m_module)
        return;
    Create = Vantic::GetProcAddressAs<decltype(Create)>(m_module.get(), "FDICreate");
    Copy = Vantic::GetProcAddressAs<decltype(Copy)>(m_module.get(), "FDICopy");
    Destroy = Vantic::GetProcAddressAs<decltype(Destroy)>(m_module.get(), "FDIDestroy");
    m_ready = Create != nullptr && Copy != nullptr && Destroy != nullptr;
}

void* DIAMONDAPI CabinetAlloc(ULONG size)
{
    return std::malloc(size);
}

void DIAMONDAPI CabinetFree(void* memory)
{
    std::free(memory);
}

INT_PTR DIAMONDAPI CabinetOpen(char* path, int flags, int mode)
{
    return _sopen(path, flags, _SH_DENYNO, mode);
}

UINT DIAMONDAPI CabinetRead(INT_PTR file, void* buffer, UINT count)
{
    return static_cast<UINT>(_read(static_cast<int>(file), buffer, count));
}

UINT DIAMONDAPI CabinetWrite(INT_PTR file, void* buffer, UINT count)
{
    return static_cast<UINT>(_write(static_cast<int>(file), buffer, count));
}

int DIAMONDAPI CabinetClose(INT_PTR file)
{
    return _close(static_cast<int>(file));
}

LONG DIAMONDAPI CabinetSeek(INT_PTR file, LONG offset, int origin)
{
    return _lseek(static_cast<int>(file), offset, origin);
}

INT_PTR OpenExtractTarget(const char* path)
{
    // Truncated: a file already under that name must not keep its old tail behind the list.
    return _sopen(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYNO, 0);
}

INT_PTR DIAMONDAPI OnCabinetNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification)
{
    auto* context = static_cast<CabinetExtractContext*>(notification->pv);
    switch (type)
    {
    case fdintCOPY_FILE: {
        if (notification->psz1 == nullptr || _stricmp(notification->psz1, TrustListName) != 0)
            return SkipEntry;
        char folder[MAX_PATH] = {};
        char path[MAX_PATH] = {};
        DWORD length = GetTempPathA(MAX_PATH, folder);
        if (length == 0 || length >= MAX_PATH || GetTempFileNameA(folder, "trustedjs", 0, path) == 0)
            return StopWalk;
        // The empty ".tmp" file that reserved the name is deleted with the ".js" file.
        PathRemoveExtensionA(path);
        if (!PathAddExtensionA(path, ".js"))
            return StopWalk;
        lstrcpynA(context->tempPath, path, MAX_PATH);
        return OpenExtractTarget(context->tempPath);
    }
    case fdintCLOSE_FILE_INFO:
        context->succeeded = _close(static_cast<int>(notification->hf)) == 0 ? 1 : 0;
        SetFileAttributesA(context->tempPath, notification->attribs & KeptAttributes);
        // Nothing after the trust list is looked at.
        return StopWalk;
    default:
        return SkipEntry;
    }
}

bool ExtractTrustListFromCabinet(const CCabinetApi& cabinetApi, const wchar_t* cabinetPath)
{
    if (!cabinetApi.Ready() || cabinetPath == nullptr)
        return false;
    // Exact: a substitute character could name another file.
    std::string narrow;
    if (Vantic::WideToThreadAnsi(cabinetPath, narrow, Vantic::AnsiFit::Exact) != ERROR_SUCCESS)
        return false;
    char name[MAX_PATH] = {};
    char folder[MAX_PATH] = {};
    // A path cut to fit would name another file.
    if (!CopyFits(name, sizeof(name), PathFindFileNameA(narrow.c_str())) ||
        !CopyFits(folder, sizeof(folder), narrow.c_str()))
        return false;
    PathRemoveFileSpecA(folder);
    size_t folderLength = std::strlen(folder);
    if (folderLength + 1 >= sizeof(folder))
        return false;
    folder[folderLength] = '\\';
    folder[folderLength + 1] = '\0';

    ERF error = {};
    HFDI fdi = cabinetApi.Create(CabinetAlloc, CabinetFree, CabinetOpen, CabinetRead, CabinetWrite,
                                 CabinetClose, CabinetSeek, cpuUNKNOWN, &error);
    if (fdi == nullptr)
        return false;
    CabinetExtractContext context = {};
    cabinetApi.Copy(fdi, name, folder, 0, OnCabinetNotify, nullptr, &context);
    cabinetApi.Destroy(fdi);

    bool installed = false;
    if (context.tempPath[0] != '\0')
    {
        if (PathFileExistsA(context.tempPath))
        {
            std::wstring widePath;
            if (context.succeeded == 1 &&
                Vantic::ThreadAnsiToWide(context.tempPath, widePath) == ERROR_SUCCESS)
                installed = InstallTrustList(widePath.c_str());
            DeleteFileA(context.tempPath);
        }
        char reserved[MAX_PATH] = {};
        lstrcpynA(reserved, context.tempPath, MAX_PATH);
        if (PathRenameExtensionA(reserved, ".tmp"))
            DeleteFileA(reserved);
    }
    return installed;
}

bool CheckSignerTrust(const wchar_t* path, DWORD builtInVersion, const wchar_t* const* names,
                      const BYTE* const* thumbprints, DWORD thumbprintCount,
                      const wchar_t* const* deniedSerials)
{
    try
    {
        if (VerifyFileWithTrustLists(path, builtInVersion, names, thumbprints, thumbprintCount,
                                     deniedSerials))
            return true;
        if (path == nullptr || _wcsicmp(PathFindExtensionW(path), L".cab") != 0)
            return false;
        // The cabinet library is no place for input nobody vouches for: only a cabinet with a valid
        // signature chaining to a trusted root is opened, whoever signed it.
        if (internal::VerifyFileTrust(path, internal::FileTrustScope::HashAndChain) != ERROR_SUCCESS)
            return false;
        CCabinetApi cabinetApi;
        if (!ExtractTrustListFromCabinet(cabinetApi, path))
            return false;
        return VerifyFileWithTrustLists(path, builtInVersion, names, thumbprints, thumbprintCount,
                                        deniedSerials);
    }
    catch (const std::exception&)
    {
        // Nothing leaves the check by an exception: what could not be checked is not trusted.
        return false;
    }
}

} // namespace CodeTrust
