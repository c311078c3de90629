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

// User data of one extraction.
struct CabinetExtractContext
{
    int succeeded;           // 1 when the extracted file was closed without error
    char tempPath[MAX_PATH]; // the extracted file; empty until "trusted.js" was met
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

// Opens the extraction target for writing: a fresh, empty file even when one of that name
// was already there. Gives the descriptor or -1.
INT_PTR OpenExtractTarget(const char* path);

} // namespace CodeTrust
