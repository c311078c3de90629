// The library's own half of the trust decision: the signer check with the built-in list set,
// the trust list file behind it and the trust lists delivered in cabinets.
#pragma once

namespace CodeTrust
{

// CheckSignerTrust with the built-in list set.
[[nodiscard]] bool CheckOwnSignerTrust(const wchar_t* path);

// The signer check with the built-in list set alone (no trust list file, no cabinet).
[[nodiscard]] bool VerifyBuiltInSigner(const wchar_t* path);

} // namespace CodeTrust
