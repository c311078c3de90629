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
constexpr char TempPrefix[] = "trustedjs";
// Never read-only: a read-only file could not be deleted here, and the copy installed from it would
// make every later replacement of the trust list fail.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// What the notification callback answers the cabinet library.
constexpr INT_PTR SkipEntry = 0;
constexpr INT_PTR StopWalk = -1;

// The extraction running on this thread, for the close callback.
thread_local CabinetExtractContext* t_extraction = nullptr;

class ExtractionScope
{
public:
    explicit ExtractionScope(CabinetExtractContext& context) { t_extraction = &context; }
    ~ExtractionScope() { t_extraction = nullptr; }
    ExtractionScope(const ExtractionScope&) = delete;
    ExtractionScope& operator=(const ExtractionScope&) = delete;
};

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// A deletion that fails is tried again without attributes, and otherwise left to the next start.
void RemoveTemporaryFile(const char* path)
{
    if (DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return;
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return;
    MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Creates a new ".js" file named after a ".tmp" name that GetTempFileNameA reserves; a name that is
// taken already is passed over for the next one.
INT_PTR CreateTemporaryTarget(CabinetExtractContext& context)
{
    const DWORD length = GetTempPathA(MAX_PATH, context.tempFolder);
    if (length == 0 || length >= MAX_PATH)
        return StopWalk;
    while (context.reservedCount < CabinetExtractContext::MaxNameAttempts)
    {
        char path[MAX_PATH] = {};
        const UINT number = GetTempFileNameA(context.tempFolder, TempPrefix, 0, path);
        if (number == 0)
            return StopWalk;
        context.reserved[context.reservedCount++] = number;
        PathRemoveExtensionA(path);
        if (!PathAddExtensionA(path, ".js"))
            return StopWalk;
        Vantic::UniqueFile file = CreateExtractTarget(path);
        if (!file)
        {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            return StopWalk;
        }
        lstrcpynA(context.tempPath, path, MAX_PATH);
        if (!GetFileInformationByHandle(file.get(), &context.created))
            return StopWalk;
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
        if (descriptor == -1)
            return StopWalk;
        // The descriptor owns the handle now.
        static_cast<void>(file.release());
        context.target = descriptor;
        return descriptor;
    }
    return StopWalk;
}

// After the extracted file was written: its attributes (never read-only), then it is closed and
// opened again for reading only, refusing anything that is not the very file written.
void FinishTemporaryTarget(CabinetExtractContext& context, USHORT attributes)
{
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes & KeptAttributes;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(context.target))),
                               FileBasicInfo, &basic, sizeof(basic));
    context.succeeded = CabinetClose(context.target) == 0 ? 1 : 0;
    if (context.succeeded != 1)
        return;
    context.held.reset(CreateFileA(context.tempPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION opened = {};
    if (!context.held || !GetFileInformationByHandle(context.held.get(), &opened) ||
        !SameFile(opened, context.created) || (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        context.held.reset();
        context.succeeded = 0;
    }
}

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
    CabinetExtractContext* context = t_extraction;
    if (context != nullptr && context->target == file)
        context->target = -1;
    return _close(static_cast<int>(file));
}

LONG DIAMONDAPI CabinetSeek(INT_PTR file, LONG offset, int origin)
{
    return _lseek(static_cast<int>(file), offset, origin);
}

Vantic::UniqueFile CreateExtractTarget(const char* path)
{
    return Vantic::UniqueFile(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

CabinetExtractContext::~CabinetExtractContext()
{
    if (target != -1)
        _close(static_cast<int>(target));
    held.reset();
    if (tempPath[0] != '\0')
        RemoveTemporaryFile(tempPath);
    for (DWORD i = 0; i < reservedCount; ++i)
    {
        char path[MAX_PATH] = {};
        if (GetTempFileNameA(tempFolder, TempPrefix, reserved[i], path) != 0)
            RemoveTemporaryFile(path);
    }
}

INT_PTR DIAMONDAPI OnCabinetNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification)
{
    auto* context = static_cast<CabinetExtractContext*>(notification->pv);
    switch (type)
    {
    case fdintCOPY_FILE:
        if (notification->psz1 == nullptr || _stricmp(notification->psz1, TrustListName) != 0 ||
            context->tempPath[0] != '\0')
            return SkipEntry;
        return CreateTemporaryTarget(*context);
    case fdintCLOSE_FILE_INFO:
        if (notification->hf == context->target)
            FinishTemporaryTarget(*context, notification->attribs);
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
    CabinetExtractContext context;
    {
        ExtractionScope scope(context);
        // Its result is not used: what decides is whether the file was written and closed whole.
        static_cast<void>(cabinetApi.Copy(fdi, name, folder, 0, OnCabinetNotify, nullptr, &context));
        cabinetApi.Destroy(fdi);
    }
    if (context.succeeded != 1 || context.target != -1 || !context.held)
        return false;
    std::wstring widePath;
    return Vantic::ThreadAnsiToWide(context.tempPath, widePath) == ERROR_SUCCESS &&
           InstallTrustList(widePath.c_str());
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
