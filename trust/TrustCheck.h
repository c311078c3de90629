// The one trust decision on a file, and on the module that holds a code address.
#pragma once

#include <windows.h>

namespace CodeTrust
{

// TRUST_ANSWER_TRUSTED (0) when the platform validation component or the own signer check trusts
// the file; TRUST_ANSWER_NO_FILE (87) for a null or empty path; TRUST_ANSWER_NOT_TRUSTED (5)
// otherwise (see trust/ErrorCodes.h).
[[nodiscard]] DWORD IsFileTrusted(const wchar_t* path);

// IsFileTrusted of the loaded module that holds the address; TRUST_ANSWER_NO_FILE when no module
// holds it.
[[nodiscard]] DWORD IsCodeAddressTrusted(const void* address);

} // namespace CodeTrust
