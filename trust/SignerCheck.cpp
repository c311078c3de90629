#include "trust/SignerCheck.h"

#include "trust/SignedFile.h"

#include <cstring>
#include <cwchar>

using TrustInternal::FetchResult;
using TrustInternal::HeapBuffer;

namespace
{

constexpr DWORD MessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD Sha1Length = 20;
constexpr const char CounterSignatureOid[] = "1.2.840.113549.1.9.6";
constexpr const char TimestampTokenOid[] = "1.3.6.1.4.1.311.3.3.1";
constexpr const char SigningTimeOid[] = "1.2.840.113549.1.9.5";
constexpr const char CodeSigningOid[] = "1.3.6.1.5.5.7.3.3";

DWORD LastErrorOr(DWORD fallback)
{
    DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

const CRYPT_ATTR_BLOB* FirstNonEmptyValue(const CRYPT_ATTRIBUTE* attribute)
{
    for (DWORD i = 0; i < attribute->cValue; ++i)
    {
        if (attribute->rgValue[i].cbData != 0)
            return &attribute->rgValue[i];
    }
    return nullptr;
}

// Signer information copied into one process-heap block that the caller frees.
DWORD CopySignerInfoFromMessage(HCRYPTMSG message, CMSG_SIGNER_INFO*& signer)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size))
        return LastErrorOr(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block == nullptr)
        return static_cast<DWORD>(E_OUTOFMEMORY);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, block, &size))
    {
        DWORD error = LastErrorOr(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        HeapFree(GetProcessHeap(), 0, block);
        return error;
    }
    signer = static_cast<CMSG_SIGNER_INFO*>(block);
    return 0;
}

// One signer's tests after its information was read; true when it passes them all.
bool SignerPasses(const wchar_t* path, const TrustInternal::SignedFile& file, DWORD index,
                  const CMSG_SIGNER_INFO* signer, const wchar_t* const* names, const BYTE* const* thumbprints,
                  DWORD thumbprintCount, const wchar_t* const* deniedSerials)
{
    if (IsSerialDenied(signer->SerialNumber.pbData, signer->SerialNumber.cbData, deniedSerials))
        return false;

    PCCERT_CONTEXT certificate = TrustInternal::FindSignerCertificate(file.Store(), signer);
    if (certificate == nullptr)
        return false;

    bool passed = false;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    do
    {
        // The file check below verifies the primary signature only: every other signer must
        // prove that it signed this message, or a forged extra signer would ride on it.
        if (!VerifySignerSignature(file.Message(), index, certificate))
            break;

        bool matched = false;
        if (MatchesSignerName(certificate, matched, names) != 0 || !matched)
            break;

        FILETIME signingTime = {};
        if (GetSigningTime(file.Message(), index, signingTime) != 0)
            break;
        bool hasTime = signingTime.dwLowDateTime != 0 || signingTime.dwHighDateTime != 0;

        LPSTR usage = const_cast<LPSTR>(CodeSigningOid);
        CERT_CHAIN_PARA chainPara = {};
        chainPara.cbSize = sizeof(chainPara);
        chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
        chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
        if (!CertGetCertificateChain(
                nullptr, certificate, hasTime ? &signingTime : nullptr, file.Store(), &chainPara,
                CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr,
                &chain))
            break;
        // Also a chain that stops short of any root (CERT_TRUST_IS_PARTIAL_CHAIN) ends here.
        if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
            break;

        bool found = false;
        if (ChainHasTrustedRoot(chain, found, thumbprints, thumbprintCount) != 0 || !found)
            break;

        CERT_CHAIN_POLICY_PARA policyPara = {};
        policyPara.cbSize = sizeof(policyPara);
        CERT_CHAIN_POLICY_STATUS policyStatus = {};
        policyStatus.cbSize = sizeof(policyStatus);
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policyPara,
                                              &policyStatus) ||
            policyStatus.dwError != 0)
            break;

        passed = TrustInternal::VerifyFileTrust(path) == 0;
    } while (false);

    if (chain != nullptr)
        CertFreeCertificateChain(chain);
    CertFreeCertificateContext(certificate);
    return passed;
}

} // namespace

bool VerifyFileSigner(const wchar_t* path, const wchar_t* const* names, const BYTE* const* thumbprints,
                      DWORD thumbprintCount, const wchar_t* const* deniedSerials)
{
    if (path == nullptr || *path == L'\0')
        return false;
    TrustInternal::SignedFile file;
    DWORD count = 0;
    if (!file.Open(path) || !file.SignerCount(count))
        return false;

    for (DWORD index = 0; index < count; ++index)
    {
        HeapBuffer buffer;
        FetchResult fetched = TrustInternal::GetSignerInfo(file.Message(), index, buffer);
        if (fetched == FetchResult::OutOfMemory)
            return false;
        if (fetched != FetchResult::Ok)
            continue;
        if (SignerPasses(path, file, index, buffer.As<CMSG_SIGNER_INFO>(), names, thumbprints,
                         thumbprintCount, deniedSerials))
            return true;
    }
    return false;
}

bool IsSerialDenied(const BYTE* serial, DWORD length, const wchar_t* const* deniedSerials)
{
    if (deniedSerials == nullptr || serial == nullptr || length == 0)
        return false;
    HeapBuffer text;
    if (!text.Allocate((2 * static_cast<size_t>(length) + 1) * sizeof(wchar_t), true))
        return false;
    static const wchar_t Digits[] = L"0123456789abcdef";
    wchar_t* out = text.As<wchar_t>();
    for (DWORD i = 0; i < length; ++i)
    {
        BYTE b = serial[length - 1 - i];
        out[2 * i] = Digits[b >> 4];
        out[2 * i + 1] = Digits[b & 0x0F];
    }
    for (const wchar_t* const* entry = deniedSerials; *entry != nullptr; ++entry)
    {
        if (_wcsicmp(out, *entry) == 0)
            return true;
    }
    return false;
}

DWORD MatchesSignerName(PCCERT_CONTEXT certificate, bool& matched, const wchar_t* const* names)
{
    matched = false;
    if (certificate == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD length = CertGetNameStringW(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length == 0)
        return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    HeapBuffer name;
    if (!name.Allocate(static_cast<size_t>(length) * sizeof(wchar_t)))
        return static_cast<DWORD>(E_OUTOFMEMORY);
    DWORD got = CertGetNameStringW(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr,
                                   name.As<wchar_t>(), length);
    if (got == 0 || (got == 1 && name.As<wchar_t>()[0] == L'\0'))
        return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    if (!IsNameInList(name.As<wchar_t>(), names))
        return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    matched = true;
    return 0;
}

bool IsNameInList(const wchar_t* name, const wchar_t* const* names)
{
    if (names == nullptr)
        return true;
    if (name == nullptr)
        return false;
    for (const wchar_t* const* entry = names; *entry != nullptr; ++entry)
    {
        if (_wcsicmp(name, *entry) == 0)
            return true;
    }
    return false;
}

bool VerifySignerSignature(HCRYPTMSG message, DWORD signerIndex, PCCERT_CONTEXT certificate)
{
    if (message == nullptr || certificate == nullptr)
        return false;
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para = {};
    para.cbSize = sizeof(para);
    para.dwSignerIndex = signerIndex;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    para.pvSigner = const_cast<CERT_CONTEXT*>(certificate);
    return CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE;
}

DWORD GetSigningTime(HCRYPTMSG message, DWORD signerIndex, FILETIME& time)
{
    if (message == nullptr)
        return ERROR_INVALID_PARAMETER;
    time = {};
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, signerIndex, nullptr, &size))
    {
        DWORD error = GetLastError();
        return error == static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING) ? 0 : error;
    }
    // Some platforms answer a signer without such attributes with an empty block instead.
    if (size < sizeof(CRYPT_ATTRIBUTES))
        return 0;
    HeapBuffer buffer;
    if (!buffer.Allocate(size))
        return static_cast<DWORD>(E_OUTOFMEMORY);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, signerIndex, buffer.Get(), &size))
        return GetLastError();

    const CRYPT_ATTRIBUTES* attributes = buffer.As<CRYPT_ATTRIBUTES>();
    for (DWORD i = 0; i < attributes->cAttr; ++i)
    {
        const CRYPT_ATTRIBUTE& attribute = attributes->rgAttr[i];
        if (attribute.pszObjId == nullptr)
            continue;
        CMSG_SIGNER_INFO* counterSigner = nullptr;
        DWORD result = 0;
        if (std::strcmp(attribute.pszObjId, CounterSignatureOid) == 0)
            result = DecodeCounterSignature(&attribute, counterSigner);
        else if (std::strcmp(attribute.pszObjId, TimestampTokenOid) == 0)
            result = DecodeTimestampToken(&attribute, counterSigner);
        else
            continue;
        if (result != 0)
            return result;
        if (counterSigner == nullptr)
            continue;
        result = ReadSigningTimeAttribute(counterSigner, time);
        FreeSignerInfo(counterSigner);
        return result;
    }
    return 0;
}

DWORD DecodeCounterSignature(const CRYPT_ATTRIBUTE* attribute, CMSG_SIGNER_INFO*& signer)
{
    signer = nullptr;
    if (attribute == nullptr)
        return ERROR_INVALID_PARAMETER;
    const CRYPT_ATTR_BLOB* value = FirstNonEmptyValue(attribute);
    if (value == nullptr)
        return 0;
    DWORD size = 0;
    if (!CryptDecodeObject(MessageEncoding, PKCS7_SIGNER_INFO, value->pbData, value->cbData, 0, nullptr,
                           &size))
        return LastErrorOr(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block == nullptr)
        return static_cast<DWORD>(E_OUTOFMEMORY);
    if (!CryptDecodeObject(MessageEncoding, PKCS7_SIGNER_INFO, value->pbData, value->cbData, 0, block, &size))
    {
        DWORD error = LastErrorOr(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        HeapFree(GetProcessHeap(), 0, block);
        return error;
    }
    signer = static_cast<CMSG_SIGNER_INFO*>(block);
    return 0;
}

DWORD DecodeTimestampToken(const CRYPT_ATTRIBUTE* attribute, CMSG_SIGNER_INFO*& signer)
{
    signer = nullptr;
    if (attribute == nullptr)
        return ERROR_INVALID_PARAMETER;
    const CRYPT_ATTR_BLOB* value = FirstNonEmptyValue(attribute);
    if (value == nullptr)
        return 0;
    HCRYPTMSG token = CryptMsgOpenToDecode(MessageEncoding, 0, 0, 0, nullptr, nullptr);
    if (token == nullptr)
        return LastErrorOr(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    DWORD result = 0;
    if (!CryptMsgUpdate(token, value->pbData, value->cbData, TRUE))
        result = LastErrorOr(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    else
        result = CopySignerInfoFromMessage(token, signer);
    CryptMsgClose(token);
    return result;
}

void FreeSignerInfo(CMSG_SIGNER_INFO* signer)
{
    if (signer != nullptr)
        HeapFree(GetProcessHeap(), 0, signer);
}

DWORD ReadSigningTimeAttribute(const CMSG_SIGNER_INFO* signer, FILETIME& time)
{
    if (signer == nullptr)
        return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i)
    {
        const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[i];
        if (attribute.pszObjId == nullptr || std::strcmp(attribute.pszObjId, SigningTimeOid) != 0 ||
            attribute.cValue == 0)
            continue;
        if (attribute.rgValue == nullptr)
            return ERROR_INVALID_PARAMETER;
        // A DER UTCTime: tag, length, YYMMDDhhmmss and Z. A GeneralizedTime is passed over.
        const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
        if (value.cbData != 15)
            continue;
        if (value.pbData == nullptr)
            return ERROR_INVALID_PARAMETER;
        auto field = [&](int at) { return (value.pbData[at] - '0') * 10 + (value.pbData[at + 1] - '0'); };
        int year = field(2);
        SYSTEMTIME st = {};
        st.wYear = static_cast<WORD>(year < 70 ? 2000 + year : 1900 + year);
        st.wMonth = static_cast<WORD>(field(4));
        st.wDay = static_cast<WORD>(field(6));
        st.wHour = static_cast<WORD>(field(8));
        st.wMinute = static_cast<WORD>(field(10));
        st.wSecond = static_cast<WORD>(field(12));
        if (!SystemTimeToFileTime(&st, &time))
            return LastErrorOr(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 0;
}

DWORD ChainHasTrustedRoot(PCCERT_CHAIN_CONTEXT chain, bool& found, const BYTE* const* thumbprints,
                          DWORD thumbprintCount)
{
    found = false;
    if (chain == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD result = SimpleChainsHaveTrustedRoot(chain, found, thumbprints, thumbprintCount);
    if (result == 0 && found)
        return 0;
    for (DWORD i = 0; i < chain->cLowerQualityChainContext; ++i)
    {
        PCCERT_CHAIN_CONTEXT lower = chain->rgpLowerQualityChainContext[i];
        if (lower == nullptr)
            continue;
        result = SimpleChainsHaveTrustedRoot(lower, found, thumbprints, thumbprintCount);
        if (result == 0 && found)
            return 0;
    }
    found = false;
    return result;
}

DWORD SimpleChainsHaveTrustedRoot(PCCERT_CHAIN_CONTEXT chain, bool& found, const BYTE* const* thumbprints,
                                  DWORD thumbprintCount)
{
    found = false;
    if (chain == nullptr)
        return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < chain->cChain; ++i)
    {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[i];
        if (simple == nullptr || simple->cElement == 0 || simple->rgpElement == nullptr)
            continue;
        const CERT_CHAIN_ELEMENT* last = simple->rgpElement[simple->cElement - 1];
        if (last == nullptr || last->pCertContext == nullptr)
            continue;
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(last->pCertContext, CERT_SHA1_HASH_PROP_ID, nullptr, &size))
            return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
        HeapBuffer hash;
        if (!hash.Allocate(size, true))
            return static_cast<DWORD>(E_OUTOFMEMORY);
        if (!CertGetCertificateContextProperty(last->pCertContext, CERT_SHA1_HASH_PROP_ID, hash.Get(), &size))
            return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
        if (IsThumbprintInList(hash.Get(), size, thumbprints, thumbprintCount))
        {
            found = true;
            return 0;
        }
    }
    return 0;
}

bool IsThumbprintInList(const BYTE* hash, DWORD length, const BYTE* const* thumbprints, DWORD thumbprintCount)
{
    if (thumbprints == nullptr || thumbprintCount == 0)
        return true;
    // Entries are SHA-1 thumbprints: anything longer would be compared past their end.
    if (hash == nullptr || length != Sha1Length)
        return false;
    for (DWORD i = 0; i < thumbprintCount; ++i)
    {
        if (thumbprints[i] != nullptr && std::memcmp(hash, thumbprints[i], Sha1Length) == 0)
            return true;
    }
    return false;
}
