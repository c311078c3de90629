// The signer check of a signed file against the platform work it is prescribed.
#include "bench/PlatformSignerCheck.h"

#include "bench/BenchFiles.h"
#include "bench/Harness.h"
#include "bench/Pairs.h"

#include "foundation/UniqueHandle.h"
#include "trust/SignedFile.h"
#include "trust/SignerCheck.h"
#include "trust/TrustList.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>

namespace ZodBench
{

namespace
{

// Zeroed block from the process heap, owned by UniqueHeapMem; null when HeapAlloc fails, which
// every caller here checks.
template <typename T> Vantic::UniqueHeapMem<T> HeapBlock(DWORD bytes)
{
    return Vantic::UniqueHeapMem<T>(static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes)));
}

// Walks the null-terminated name list with an ordinal compare that ignores case (the TRUE
// argument); the first match returns true.
bool NameListed(const wchar_t* name)
{
    for (const wchar_t* const* entry = CodeTrust::BuiltInSignerNames; *entry != nullptr; ++entry)
        if (CompareStringOrdinal(name, -1, *entry, -1, TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

// True as soon as the last element of any simple chain, its root, has a SHA-1 thumbprint equal to
// a listed one; empty simple chains are skipped, and a hash that cannot be read ends the search
// with false.
bool RootListed(PCCERT_CHAIN_CONTEXT chain)
{
    for (DWORD c = 0; c < chain->cChain; ++c)
    {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
        if (simple == nullptr || simple->cElement == 0)
            continue;
        PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        DWORD bytes = 0;
        if (!CertGetCertificateContextProperty(root, CERT_SHA1_HASH_PROP_ID, nullptr, &bytes))
            return false;
        const auto hash = HeapBlock<BYTE>(bytes);
        if (!hash || !CertGetCertificateContextProperty(root, CERT_SHA1_HASH_PROP_ID, hash.get(), &bytes))
            return false;
        // 20 bytes is the length of a SHA-1 hash, so a thumbprint of any other size never matches.
        for (DWORD i = 0; i < CodeTrust::BuiltInRootThumbprintCount; ++i)
            if (bytes == 20 && std::memcmp(hash.get(), CodeTrust::BuiltInRootThumbprints[i], 20) == 0)
                return true;
    }
    return false;
}

} // namespace

// The file's embedded PKCS #7 signature, as a certificate store and a message, drives every step;
// each failing step returns false, and true comes only from the closing file trust check.
bool PlatformSignerCheck(const wchar_t* path)
{
    HCERTSTORE rawStore = nullptr;
    HCRYPTMSG rawMessage = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &rawStore, &rawMessage,
                          nullptr))
        return false;
    const Vantic::UniqueForcedCertStore store(rawStore);
    const Vantic::UniqueCryptMsg message(rawMessage);
    DWORD count = 0;
    DWORD bytes = sizeof(count);
    // Only the first signer, index 0, is examined; a message with no signer is rejected.
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &bytes) || count == 0)
        return false;
    // Size query, then filled query: the first call sets bytes to the block size the second call
    // needs.
    bytes = 0;
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &bytes))
        return false;
    const auto signer = HeapBlock<CMSG_SIGNER_INFO>(bytes);
    if (!signer || !CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, signer.get(), &bytes))
        return false;
    // Issuer and serial number identify the signer's certificate in the message's store; the blobs
    // point into signer, which outlives the lookup.
    CERT_INFO wanted = {};
    wanted.Issuer = signer.get()->Issuer;
    wanted.SerialNumber = signer.get()->SerialNumber;
    const Vantic::UniqueCertContext certificate(
        CertGetSubjectCertificateFromStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &wanted));
    if (!certificate)
        return false;
    // The count includes the terminator, so a result of 1 or less, checked below, means an empty
    // name.
    const DWORD nameChars =
        CertGetNameStringW(certificate.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    const auto name = HeapBlock<wchar_t>(nameChars * sizeof(wchar_t));
    if (nameChars == 0 || !name ||
        CertGetNameStringW(certificate.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name.get(),
                           nameChars) <= 1 ||
        !NameListed(name.get()))
        return false;
    bytes = 0;
    // Unsigned attributes are read only when the size query reports some; once reported, a failed
    // read rejects the file.
    if (CryptMsgGetParam(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &bytes) && bytes > 0)
    {
        const auto attributes = HeapBlock<BYTE>(bytes);
        if (!attributes ||
            !CryptMsgGetParam(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, attributes.get(), &bytes))
            return false;
    }

    // A writable copy, since rgpszUsageIdentifier holds non-const LPSTR pointers; the chain must
    // allow code signing.
    char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR usages[] = {codeSigning};
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof(parameters);
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT rawChain = nullptr;
    // The signature's store supplies extra certificates, and URLs are retrieved from the cache
    // only, so no network fetch happens.
    if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, store.get(), &parameters,
                                 CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS |
                                     CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL,
                                 nullptr, &rawChain))
        return false;
    const Vantic::UniqueCertChain chain(rawChain);
    // Any error bit in the chain's trust status rejects it before the root list is checked.
    if (chain.get()->TrustStatus.dwErrorStatus != 0 || !RootListed(chain.get()))
        return false;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof(policy);
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof(status);
    // Both the policy call and the status it writes must report no error.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain.get(), &policy, &status) ||
        status.dwError != 0)
        return false;
    return CodeTrust::internal::VerifyFileTrust(path) == ERROR_SUCCESS;
}

bool RunSignerPair()
{
    // Fixed at build time through ZOD_BENCH_SIGNED_FILE.
    const wchar_t* path = ZOD_BENCH_SIGNED_FILE;
    return RunPair(
        "VerifyFileSigner vs its platform work",
        [&](std::string* result) {
            const bool trusted = CodeTrust::VerifyFileSigner(
                path, CodeTrust::BuiltInSignerNames, CodeTrust::BuiltInRootThumbprints,
                CodeTrust::BuiltInRootThumbprintCount, CodeTrust::BuiltInDeniedSerials);
            // result is set only for a trusted file and otherwise left as it came.
            if (result && trusted)
                *result = "trusted";
        },
        [&](std::string* result) {
            if (PlatformSignerCheck(path) && result)
                *result = "trusted";
        });
}

} // namespace ZodBench
