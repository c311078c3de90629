// Authenticode signer check: does a file carry an embedded signature of an accepted signer?
//
// A list set judges the signers:
//   names          accepted display names, ended by a null entry; null accepts any name,
//                  an empty list (first entry null) accepts none.
//   thumbprints    accepted root-certificate SHA-1 thumbprints (20 bytes each) and their
//                  count; null or a count of 0 accepts any root. A null entry matches nothing.
//   deniedSerials  denied certificate serials as lower-case hex text, most significant byte
//                  first, ended by a null entry; null or empty denies nothing.
//
// Results other than bool are ERROR_SUCCESS, else a Win32 code or a platform HRESULT.
#pragma once

#include "foundation/LockGuards.h"
#include "foundation/UniqueHandle.h"

#include <windows.h>
#include <wincrypt.h>

namespace CodeTrust
{

[[nodiscard]] bool VerifyFileSigner(const wchar_t* path, const wchar_t* const* names,
                                    const BYTE* const* thumbprints, DWORD thumbprintCount,
                                    const wchar_t* const* deniedSerials);

// serial is held least significant byte first, as in the signer information.
[[nodiscard]] bool IsSerialDenied(const BYTE* serial, DWORD length, const wchar_t* const* deniedSerials);

[[nodiscard]] DWORD MatchesSignerName(PCCERT_CONTEXT certificate, bool& matched, const wchar_t* const* names);
[[nodiscard]] bool IsNameInList(const wchar_t* name, const wchar_t* const* names);

// The signer's own signature over the message, checked with its certificate.
[[nodiscard]] bool VerifySignerSignature(HCRYPTMSG message, DWORD signerIndex, PCCERT_CONTEXT certificate);

// The time of the signer's time stamp (counter-signature or RFC 3161 token). A zero time with
// ERROR_SUCCESS means that the signer carries no time stamp, or one that does not prove itself
// (see TimeStampCheck.h); a time stamp that cannot be decoded gives its error.
[[nodiscard]] DWORD GetSigningTime(HCRYPTMSG message, DWORD signerIndex, FILETIME& time);
// Both leave signer empty when the attribute has no non-empty value.
[[nodiscard]] DWORD DecodeCounterSignature(const CRYPT_ATTRIBUTE* attribute,
                                           Vantic::UniqueHeapMem<CMSG_SIGNER_INFO>& signer);
[[nodiscard]] DWORD DecodeTimestampToken(const CRYPT_ATTRIBUTE* attribute,
                                         Vantic::UniqueHeapMem<CMSG_SIGNER_INFO>& signer);
[[nodiscard]] DWORD ReadSigningTimeAttribute(const CMSG_SIGNER_INFO* signer, FILETIME& time);

[[nodiscard]] DWORD ChainHasTrustedRoot(PCCERT_CHAIN_CONTEXT chain, bool& found,
                                        const BYTE* const* thumbprints, DWORD thumbprintCount);
[[nodiscard]] DWORD SimpleChainsHaveTrustedRoot(PCCERT_CHAIN_CONTEXT chain, bool& found,
                                                const BYTE* const* thumbprints, DWORD thumbprintCount);
[[nodiscard]] bool IsThumbprintInList(const BYTE* hash, DWORD length, const BYTE* const* thumbprints,
                                      DWORD thumbprintCount);

namespace internal
{
// The signer's chain, once built: no error status at all, a listed root, the Authenticode policy.
[[nodiscard]] bool ChainPassesSignerTests(PCCERT_CHAIN_CONTEXT chain, const BYTE* const* thumbprints,
                                          DWORD thumbprintCount);
} // namespace internal

// Scope guard over a reader/writer lock its owner has already taken shared, for the callers that
// check with the trust list file's lists.
using Vantic::SharedLockGuard;

} // namespace CodeTrust
