#include "trust/TrustCheck.h"

#include "trust/ValidationControl.h"

DWORD IsFileTrusted(const wchar_t* path)
{
    if (path == nullptr || path[0] == L'\0')
        return ERROR_INVALID_PARAMETER;
    const CValidationControl* control = GetValidationControl();
    if (control == nullptr) // destroyed by the exit run: the own check still answers
        return CheckOwnSignerTrust(path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    return control->CheckTrust(path);
}

DWORD IsCodeAddressTrusted(const void* address)
{
    wchar_t path[MAX_PATH + 4] = {};
    GetModulePathFromAddress(address, path);
    return IsFileTrusted(path[0] != L'\0' ? path : nullptr);
}
