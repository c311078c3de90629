/*
 * Wraps the CryptoAPI and WinTrust calls behind a signature check. SignedFile holds a file's
 * embedded PKCS#7 message and certificate store; GetSignerInfo and FindSignerCertificate lead from
 * a signer index to its certificate; BuildChainForUsage chains that certificate for one usage;
 * VerifyFileTrust asks WinVerifyTrust about the whole file.
 */
#include "trust/SignedFile.h"

#include <softpub.h>
#include <wintrust.h>

namespace CodeTrust::internal
{

bool SignedFile::Open(const wchar_t* path)
{
    // Only a binary PKCS#7 signature embedded in the file opens; a file without one makes Open
    // fail.
    return CryptQueryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, m_store.put(),
                            m_message.put(), nullptr) != FALSE;
}

bool SignedFile::SignerCount(DWORD& count) const
{
    DWORD size = sizeof(count);
    return CryptMsgGetParam(m_message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) != FALSE;
}

FetchResult GetSignerInfo(HCRYPTMSG message, DWORD index, Vantic::UniqueHeapMem<CMSG_SIGNER_INFO>& signer)
{
    DWORD size = 0;
    const FetchResult fetched = FetchIntoHeap(
        [&](CMSG_SIGNER_INFO* buffer, DWORD* bytes) {
            return CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, index, buffer, bytes) != FALSE;
        },
        signer, size, 1);
    // Every failure other than lack of memory becomes Failed, so callers can still tell a memory
    // shortage apart.
    return fetched == FetchResult::Ok || fetched == FetchResult::OutOfMemory ? fetched : FetchResult::Failed;
}

Vantic::UniqueCertContext FindSignerCertificate(HCERTSTORE store, const CMSG_SIGNER_INFO* signer)
{
    // The certificate is found by issuer and serial number; when the store lacks it, the result is
    // empty.
    CERT_INFO wanted = {};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    return Vantic::UniqueCertContext(
        CertGetSubjectCertificateFromStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &wanted));
}

Vantic::UniqueCertChain BuildChainForUsage(PCCERT_CONTEXT certificate, const FILETIME* time,
                                           HCERTSTORE additional, const char* usage, DWORD flags)
{
    LPSTR requested = const_cast<LPSTR>(usage);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &requested;
    FILETIME at = time != nullptr ? *time : FILETIME{};
    Vantic::UniqueCertChain chain;
    if (!CertGetCertificateChain(nullptr, certificate, time != nullptr ? &at : nullptr, additional, &para,
                                 flags, nullptr, chain.put()))
        chain.reset();
    return chain;
}

LONG VerifyFileTrust(const wchar_t* path, FileTrustScope scope)
{
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // With no revocation checks and cache-only URL retrieval, the check needs no network.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    // HashOnly checks the hash against the signature without usage policy; HashAndChain also needs
    // the chain to a trusted root.
    if (scope == FileTrustScope::HashOnly)
        data.dwProvFlags |= WTD_HASH_ONLY_FLAG | WTD_NO_POLICY_USAGE_FLAG;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
}

} // namespace CodeTrust::internal
