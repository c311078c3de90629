#include "trust/TrustCheck.h"

#include "trust/ErrorCodes.h"
#include "trust/ModuleLookup.h"
#include "trust/OwnSignerCheck.h"
#include "trust/TrustList.h"
#include "trust/ValidationControl.h"

#include <exception>

namespace CodeTrust
{

DWORD IsFileTrusted(const wchar_t* path)
{
    if (path == nullptr || path[0] == L'\0')
        return TRUST_ANSWER_NO_FILE;
    // After the library's teardown at unload nothing is trusted any more.
    if (ProcessTrustList() == nullptr)
        return TRUST_ANSWER_NOT_TRUSTED;
    try
    {
        const CValidationControl* control = GetValidationControl();
        if (control == nullptr) // destroyed by the exit run: the own check still answers
            return CheckOwnSignerTrust(path) ? TRUST_ANSWER_TRUSTED : TRUST_ANSWER_NOT_TRUSTED;
        return control->CheckTrust(path);
    }
    catch (const std::exception&)
    {
        // Also a validation object that could not be made (it is tried again next time).
        return TRUST_ANSWER_NOT_TRUSTED;
    }
}

DWORD IsCodeAddressTrusted(const void* address)
{
    wchar_t path[MAX_PATH + 4] = {};
    // Its result is not needed: a path that could not be read whole stays empty.
    static_cast<void>(GetModulePathFromAddress(address, path));
    return IsFileTrusted(path[0] != L'\0' ? path : nullptr);
}

} // namespace CodeTrust
