#include "trust/SignedFile.h"

#include <softpub.h>
#include <wintrust.h>

namespace TrustInternal
{

bool HeapBuffer::Allocate(size_t size, bool zeroed)
{
    Free();
    m_data = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, size));
    return m_data != nullptr;
}

void HeapBuffer::Free()
{
    if (m_data != nullptr)
        HeapFree(GetProcessHeap(), 0, m_data);
    m_data = nullptr;
}

SignedFile::~SignedFile()
{
    if (m_store != nullptr)
        CertCloseStore(m_store, CERT_CLOSE_STORE_FORCE_FLAG);
    if (m_message != nullptr)
        CryptMsgClose(m_message);
}

bool SignedFile::Open(const wchar_t* path)
{
    return CryptQueryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &m_store, &m_message,
                            nullptr) != FALSE;
}

bool SignedFile::SignerCount(DWORD& count) const
{
    DWORD size = sizeof(count);
    return CryptMsgGetParam(m_message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) != FALSE;
}

FetchResult GetSignerInfo(HCRYPTMSG message, DWORD index, HeapBuffer& buffer)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, index, nullptr, &size) || size == 0)
        return FetchResult::Failed;
    if (!buffer.Allocate(size))
        return FetchResult::OutOfMemory;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, index, buffer.Get(), &size))
        return FetchResult::Failed;
    return FetchResult::Ok;
}

PCCERT_CONTEXT FindSignerCertificate(HCERTSTORE store, const CMSG_SIGNER_INFO* signer)
{
    CERT_INFO wanted = {};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    return CertGetSubjectCertificateFromStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &wanted);
}

LONG VerifyFileTrust(const wchar_t* path)
{
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_HASH_ONLY_FLAG | WTD_REVOCATION_CHECK_NONE |
                       WTD_NO_POLICY_USAGE_FLAG;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
}

} // namespace TrustInternal
