// The code-trust library's own result codes. Its results are Win32 codes and platform HRESULTs,
// always by their platform names; these name what the trust decision means by them.
#pragma once

#include <windows.h>

namespace CodeTrust
{

// Answers of the trust decision on a file or a code address.
constexpr DWORD TRUST_ANSWER_TRUSTED = ERROR_SUCCESS;
constexpr DWORD TRUST_ANSWER_NOT_TRUSTED = ERROR_ACCESS_DENIED;
// A null or empty path, or an address that lies in no module.
constexpr DWORD TRUST_ANSWER_NO_FILE = ERROR_INVALID_PARAMETER;

// The validation component carries a valid signature, but not one of the built-in signers'.
constexpr LONG TRUST_COMPONENT_SIGNER_NOT_ACCEPTED = TRUST_E_SUBJECT_NOT_TRUSTED;

} // namespace CodeTrust
