// The own signer check of the trust decision, and the trust list delivered inside a signed
// cabinet: when a cabinet fails the check, its "trusted.js" is installed when it is newer and
// the cabinet is checked once more.
#pragma once

#include "foundation/UniqueHandle.h"

#include <windows.h>

#include <fdi.h>

namespace CodeTrust
{

// The arguments are those of VerifyFileWithTrustLists (the built-in list set).
[[nodiscard]] bool CheckSignerTrust(const wchar_t* path, DWORD builtInVersion, const wchar_t* const* names,
                                    const BYTE* const* thumbprints, DWORD thumbprintCount,
                                    const wchar_t* const* deniedSerials);

// The system's cabinet library, loaded from the System folder for one check.
class CCabinetApi
{
public:
    CCabinetApi();
    CCabinetApi(const CCabinetApi&) = delete;
    CCabinetApi& operator=(const CCabinetApi&) = delete;

    bool Ready() const { return m_ready; }
    HMODULE Module() const { return m_module.get(); }

    decltype(&::FDICreate) Create = nullptr;
    decltype(&::FDICopy) Copy = nullptr;
    decltype(&::FDIDestroy) Destroy = nullptr;

private:
    Vantic::UniqueModule m_module;
    bool m_ready = false;
};

// User data of one extraction. Its end removes the temporary files the extraction made.
struct CabinetExtractContext
{
    // Names tried for the extracted file before one could be created new.
    static constexpr DWORD MaxNameAttempts = 64;

    CabinetExtractContext() = default;
    ~CabinetExtractContext();
    CabinetExtractContext(const CabinetExtractContext&) = delete;
    CabinetExtractContext& operator=(const CabinetExtractContext&) = delete;

    int succeeded = 0;            // 1 when the extracted file was closed without error
    char tempPath[MAX_PATH] = {}; // the extracted file; empty until "trusted.js" was met
    // The temporary folder and the numbers of the ".tmp" names reserved there.
    char tempFolder[MAX_PATH] = {};
    UINT reserved[MaxNameAttempts] = {};
    DWORD reservedCount = 0;
    // The descriptor the cabinet library writes the extracted file through; -1 once closed.
    INT_PTR target = -1;
    BY_HANDLE_FILE_INFORMATION created = {};
    // The extracted file, held from the end of its writing to the end of its installation without
    // write or delete sharing, so that what is checked, read and copied is one and the same.
    Vantic::UniqueFile held;
};

// True when a "trusted.js" taken out of the cabinet was installed.
[[nodiscard]] bool ExtractTrustListFromCabinet(const CCabinetApi& cabinetApi, const wchar_t* cabinetPath);

// The callbacks handed to the cabinet library.
void* DIAMONDAPI CabinetAlloc(ULONG size);
void DIAMONDAPI CabinetFree(void* memory);
INT_PTR DIAMONDAPI CabinetOpen(char* path, int flags, int mode);
UINT DIAMONDAPI CabinetRead(INT_PTR file, void* buffer, UINT count);
UINT DIAMONDAPI CabinetWrite(INT_PTR file, void* buffer, UINT count);
int DIAMONDAPI CabinetClose(INT_PTR file);
LONG DIAMONDAPI CabinetSeek(INT_PTR file, LONG offset, int origin);
INT_PTR DIAMONDAPI OnCabinetNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification);

// Creates the extraction target for writing, shared for reading only. Fails (empty, with the last
// error) when anything has that name already: a planted file or link is neither changed nor followed.
Vantic::UniqueFile CreateExtractTarget(const char* path);

} // namespace CodeTrust
