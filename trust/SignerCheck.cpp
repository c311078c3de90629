/*
 * Decides whether a file's embedded Authenticode signature has at least one acceptable signer.
 * VerifyFileSigner opens the signature through SignedFile and hands each signer whose information
 * can be read to SignerPasses. SignerPasses runs its tests in a fixed order: denied serial,
 * certificate lookup in the signature's own store, the signer's signature over the message,
 * display name, time stamp, the chain built at that time, and the platform's verdict on the file.
 * Time stamps are read here but proven in TimeStampCheck.cpp; a time stamp that does not prove
 * itself leaves the chain judged at the current time. The first signer that passes every test
 * makes the whole check succeed.
 */
#include "trust/SignerCheck.h"

#include "foundation/Result.h"
#include "trust/SignedFile.h"
#include "trust/TimeStampCheck.h"

#include <cstring>
#include <cwchar>

namespace CodeTrust
{

namespace
{

using internal::AllocateHeap;
using internal::FetchResult;
using Vantic::LastErrorOr;
using SignerInfoBlock = Vantic::UniqueHeapMem<CMSG_SIGNER_INFO>;

// Encoding type passed to every decode and message-open call in this file.
constexpr DWORD MessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Length in bytes of a SHA-1 thumbprint; the accepted-root lists hold entries of exactly this
// size.
constexpr DWORD Sha1Length = 20;
// A DER UTCTime: tag, length, YYMMDDhhmmss and Z.
constexpr DWORD UtcTimeLength = 15;
// Usage the signer's chain must allow when it is built.
constexpr const char CodeSigningOid[] = szOID_PKIX_KP_CODE_SIGNING;

// Returns the first value of the attribute that has any bytes, or null when there are no values or
// every value is empty. Both time-stamp decoders and the validity check read this same value, so
// they agree on which value is meant.
const CRYPT_ATTR_BLOB* FirstNonEmptyValue(const CRYPT_ATTRIBUTE* attribute)
{
    for (DWORD i = 0; i < attribute->cValue; ++i)
    {
        if (attribute->rgValue[i].cbData != 0)
            return &attribute->rgValue[i];
    }
    return nullptr;
}

// One signer's tests after its information was read; true when it passes them all.
bool SignerPasses(const wchar_t* path, const internal::SignedFile& file, DWORD index,
                  const CMSG_SIGNER_INFO* signer, const wchar_t* const* names, const BYTE* const* thumbprints,
                  DWORD thumbprintCount, const wchar_t* const* deniedSerials)
{
    // Checked first, before any certificate or chain work.
    if (IsSerialDenied(signer->SerialNumber.pbData, signer->SerialNumber.cbData, deniedSerials))
        return false;

    // Looked up by the issuer and serial number in the signer information, in the store carried
    // inside the signature.
    const Vantic::UniqueCertContext certificate = internal::FindSignerCertificate(file.Store(), signer);
    if (!certificate)
        return false;

    // The file check below verifies the primary signature only: every other signer must prove that
    // it signed this message, or a forged extra signer would ride on it.
    if (!VerifySignerSignature(file.Message(), index, certificate.get()))
        return false;

    // A name lookup error and a name outside the list both fail the signer.
    bool matched = false;
    if (MatchesSignerName(certificate.get(), matched, names) != ERROR_SUCCESS || !matched)
        return false;

    // Stays zero when the signer has no time stamp or one that does not prove itself;
    // GetSigningTime also zeroes it on entry.
    FILETIME signingTime = {};
    if (GetSigningTime(file.Message(), index, signingTime) != ERROR_SUCCESS)
        return false;
    // A zero FILETIME marks "no proven time", so the chain is then built for the current time by
    // passing null.
    const bool hasTime = signingTime.dwLowDateTime != 0 || signingTime.dwHighDateTime != 0;

    // The signature's store supplies intermediates. Lower-quality chains are requested so that
    // ChainHasTrustedRoot can also find a listed root among them. Only cached URL data is used, so
    // nothing is fetched over the network.
    const Vantic::UniqueCertChain chain = internal::BuildChainForUsage(
        certificate.get(), hasTime ? &signingTime : nullptr, file.Store(), CodeSigningOid,
        CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL);
    if (!chain || !internal::ChainPassesSignerTests(chain.get(), thumbprints, thumbprintCount))
        return false;

    // Last step, with the default HashOnly scope, because the chain has already been judged above.
    return internal::VerifyFileTrust(path) == ERROR_SUCCESS;
}

} // namespace

namespace internal
{

// Three tests in order, each enough to reject: any trust error on the best chain; no listed root
// on it or on any lower-quality chain; a failed Authenticode chain policy.
bool ChainPassesSignerTests(PCCERT_CHAIN_CONTEXT chain, const BYTE* const* thumbprints, DWORD thumbprintCount)
{
    // Also a chain that stops short of any root (CERT_TRUST_IS_PARTIAL_CHAIN) ends here.
    if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
        return false;

    // A lookup error counts the same as finding no listed root.
    bool found = false;
    if (ChainHasTrustedRoot(chain, found, thumbprints, thumbprintCount) != ERROR_SUCCESS || !found)
        return false;

    // Default policy parameters with no extra flags. Both the call itself and the status it
    // reports must succeed.
    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof(policyPara);
    CERT_CHAIN_POLICY_STATUS policyStatus = {};
    policyStatus.cbSize = sizeof(policyStatus);
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policyPara,
                                            &policyStatus) &&
           policyStatus.dwError == ERROR_SUCCESS;
}

} // namespace internal

// Returns false for a null or empty path and for a signature that cannot be opened or counted;
// otherwise returns true as soon as one signer passes.
bool VerifyFileSigner(const wchar_t* path, const wchar_t* const* names, const BYTE* const* thumbprints,
                      DWORD thumbprintCount, const wchar_t* const* deniedSerials)
{
    if (path == nullptr || *path == L'\0')
        return false;
    internal::SignedFile file;
    DWORD count = 0;
    if (!file.Open(path) || !file.SignerCount(count))
        return false;

    // Signers are tried in index order, so a later signer can still pass after earlier ones fail.
    for (DWORD index = 0; index < count; ++index)
    {
        SignerInfoBlock signer;
        const FetchResult fetched = internal::GetSignerInfo(file.Message(), index, signer);
        // Out of memory ends the whole check with false. Any other failure to read this signer's
        // information only skips it.
        if (fetched == FetchResult::OutOfMemory)
            return false;
        if (fetched != FetchResult::Ok)
            continue;
        if (SignerPasses(path, file, index, signer.get(), names, thumbprints, thumbprintCount, deniedSerials))
            return true;
    }
    return false;
}

// Formats the serial as lower-case hex, most significant byte first, then compares it
// case-insensitively with each denied entry. Example: stored bytes {0x01, 0xAB}, least significant
// first, become "ab01". An allocation failure denies nothing.
bool IsSerialDenied(const BYTE* serial, DWORD length, const wchar_t* const* deniedSerials)
{
    if (deniedSerials == nullptr || serial == nullptr || length == 0)
        return false;
    // Two characters per byte plus one for the terminator. The block is zeroed so the terminator
    // is already in place: length 2 gives 5 characters.
    const Vantic::UniqueHeapMem<wchar_t> text =
        AllocateHeap<wchar_t>((2 * static_cast<size_t>(length) + 1) * sizeof(wchar_t), true);
    if (!text)
        return false;
    static const wchar_t Digits[] = L"0123456789abcdef";
    wchar_t* out = text.get();
    for (DWORD i = 0; i < length; ++i)
    {
        // Reading from the end reverses the byte order of the signer information.
        const BYTE b = serial[length - 1 - i];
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

// Reads the certificate's friendly display name in two calls and checks it against the list. Any
// result other than ERROR_SUCCESS leaves matched false.
DWORD MatchesSignerName(PCCERT_CONTEXT certificate, bool& matched, const wchar_t* const* names)
{
    matched = false;
    if (certificate == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The first call asks only for the length in characters, terminator included.
    const DWORD length =
        CertGetNameStringW(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length == 0)
        return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    const Vantic::UniqueHeapMem<wchar_t> name =
        AllocateHeap<wchar_t>(static_cast<size_t>(length) * sizeof(wchar_t));
    if (!name)
        return static_cast<DWORD>(E_OUTOFMEMORY);
    const DWORD got =
        CertGetNameStringW(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name.get(), length);
    // A returned length of 1 with a leading null is only the terminator, an empty name, and is
    // treated as no name at all.
    if (got == 0 || (got == 1 && name.get()[0] == L'\0'))
        return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    // With a null list IsNameInList accepts, so any certificate with a non-empty name then
    // matches.
    if (!IsNameInList(name.get(), names))
        return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    matched = true;
    return ERROR_SUCCESS;
}

// A null list accepts any name, even a null one. Otherwise names are compared case-insensitively
// up to the null entry, so an empty list accepts none.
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

// Asks the message to check the signature of the signer at signerIndex against the public key of
// the given certificate.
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

// Only the first counter-signature or RFC 3161 token with a value among the unauthenticated
// attributes decides the result; attributes of other types are passed over.
DWORD GetSigningTime(HCRYPTMSG message, DWORD signerIndex, FILETIME& time)
{
    if (message == nullptr)
        return ERROR_INVALID_PARAMETER;
    time = {};
    Vantic::UniqueHeapMem<CRYPT_ATTRIBUTES> attributes;
    DWORD size = 0;
    // At least sizeof(CRYPT_ATTRIBUTES) is required, so the header can be read after a successful
    // fetch.
    switch (internal::FetchIntoHeap(
        [&](CRYPT_ATTRIBUTES* buffer, DWORD* bytes) {
            return CryptMsgGetParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, signerIndex, buffer, bytes) !=
                   FALSE;
        },
        attributes, size, sizeof(CRYPT_ATTRIBUTES)))
    {
    case FetchResult::Ok:
        break;
    case FetchResult::SizeFailed: {
        const DWORD error = GetLastError();
        // A signer without unauthenticated attributes is not an error; the time stays zero.
        return error == static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING) ? ERROR_SUCCESS : error;
    }
    case FetchResult::TooSmall:
        // Some platforms answer a signer without such attributes with an empty block instead.
        return ERROR_SUCCESS;
    case FetchResult::OutOfMemory:
        return static_cast<DWORD>(E_OUTOFMEMORY);
    case FetchResult::Failed:
        return GetLastError();
    }

    for (DWORD i = 0; i < attributes.get()->cAttr; ++i)
    {
        const CRYPT_ATTRIBUTE& attribute = attributes.get()->rgAttr[i];
        if (attribute.pszObjId == nullptr)
            continue;
        SignerInfoBlock counterSigner;
        DWORD result = ERROR_SUCCESS;
        internal::TimeStampForm form = internal::TimeStampForm::CounterSignature;
        if (std::strcmp(attribute.pszObjId, szOID_RSA_counterSign) == 0)
        {
            result = DecodeCounterSignature(&attribute, counterSigner);
        }
        else if (std::strcmp(attribute.pszObjId, szOID_RFC3161_counterSign) == 0)
        {
            form = internal::TimeStampForm::TimestampToken;
            result = DecodeTimestampToken(&attribute, counterSigner);
        }
        else
        {
            continue;
        }
        if (result != ERROR_SUCCESS)
            return result;
        // An attribute with no non-empty value yields no counter-signer, and the loop goes on to
        // the next attribute.
        if (!counterSigner)
            continue;
        FILETIME claimed = {};
        result = ReadSigningTimeAttribute(counterSigner.get(), claimed);
        // Anyone can add a time stamp to a signature: one that does not prove itself is as good as
        // none, and the signer is judged at the current time.
        if (result == ERROR_SUCCESS && (claimed.dwLowDateTime != 0 || claimed.dwHighDateTime != 0) &&
            internal::IsTimeStampValid(message, signerIndex, form, *FirstNonEmptyValue(&attribute),
                                       *counterSigner.get(), claimed))
            time = claimed;
        // The first time-stamp attribute with a value ends the search, whether its time was
        // accepted or not. An error reading its time is returned.
        return result;
    }
    return ERROR_SUCCESS;
}

// The counter-signature attribute's value is itself an encoded SignerInfo, decoded directly into a
// process-heap block by the two-call fetch.
DWORD DecodeCounterSignature(const CRYPT_ATTRIBUTE* attribute, SignerInfoBlock& signer)
{
    signer.reset();
    if (attribute == nullptr)
        return ERROR_INVALID_PARAMETER;
    const CRYPT_ATTR_BLOB* value = FirstNonEmptyValue(attribute);
    if (value == nullptr)
        return ERROR_SUCCESS;
    DWORD size = 0;
    const FetchResult decoded = internal::FetchIntoHeap(
        [&](CMSG_SIGNER_INFO* buffer, DWORD* bytes) {
            return CryptDecodeObject(MessageEncoding, PKCS7_SIGNER_INFO, value->pbData, value->cbData, 0,
                                     buffer, bytes) != FALSE;
        },
        signer, size);
    if (decoded == FetchResult::OutOfMemory)
        return static_cast<DWORD>(E_OUTOFMEMORY);
    return decoded == FetchResult::Ok ? ERROR_SUCCESS : LastErrorOr(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
}

// The token's value is a whole PKCS #7 signed message. It is decoded in one final update, and the
// information of its first signer is copied into signer. The message handle is closed on return,
// while signer keeps its own block.
DWORD DecodeTimestampToken(const CRYPT_ATTRIBUTE* attribute, SignerInfoBlock& signer)
{
    signer.reset();
    if (attribute == nullptr)
        return ERROR_INVALID_PARAMETER;
    const CRYPT_ATTR_BLOB* value = FirstNonEmptyValue(attribute);
    if (value == nullptr)
        return ERROR_SUCCESS;
    const Vantic::UniqueCryptMsg token(CryptMsgOpenToDecode(MessageEncoding, 0, 0, 0, nullptr, nullptr));
    if (!token)
        return LastErrorOr(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    if (!CryptMsgUpdate(token.get(), value->pbData, value->cbData, TRUE))
        return LastErrorOr(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    // Only signer 0 is read; TimestampTokenValid likewise verifies the first SignerInfo of the
    // token.
    switch (internal::GetSignerInfo(token.get(), 0, signer))
    {
    case FetchResult::Ok:
        return ERROR_SUCCESS;
    case FetchResult::OutOfMemory:
        return static_cast<DWORD>(E_OUTOFMEMORY);
    default:
        return LastErrorOr(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    }
}

// Returns ERROR_SUCCESS with time untouched when there is no usable signing-time attribute. Only
// the first value of each signing-time attribute is examined.
DWORD ReadSigningTimeAttribute(const CMSG_SIGNER_INFO* signer, FILETIME& time)
{
    if (signer == nullptr)
        return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i)
    {
        const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[i];
        if (attribute.pszObjId == nullptr || std::strcmp(attribute.pszObjId, szOID_RSA_signingTime) != 0 ||
            attribute.cValue == 0)
            continue;
        if (attribute.rgValue == nullptr)
            return ERROR_INVALID_PARAMETER;
        // A GeneralizedTime is passed over.
        const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
        // A UTCTime is exactly 15 bytes. A value of any other length is skipped and the search
        // goes on.
        if (value.cbData != UtcTimeLength)
            continue;
        if (value.pbData == nullptr)
            return ERROR_INVALID_PARAMETER;
        // Two ASCII digits at the offset are read as a decimal number. Offset 2 skips the tag and
        // length bytes, so the fields sit at 2, 4, 6, 8, 10 and 12.
        auto field = [&](int at) { return (value.pbData[at] - '0') * 10 + (value.pbData[at + 1] - '0'); };
        const int year = field(2);
        SYSTEMTIME st = {};
        // Two-digit years below 70 count as 20xx, the others as 19xx.
        st.wYear = static_cast<WORD>(year < 70 ? 2000 + year : 1900 + year);
        st.wMonth = static_cast<WORD>(field(4));
        st.wDay = static_cast<WORD>(field(6));
        st.wHour = static_cast<WORD>(field(8));
        st.wMinute = static_cast<WORD>(field(10));
        st.wSecond = static_cast<WORD>(field(12));
        // SystemTimeToFileTime rejects out-of-range fields, such as month 13, and that failure is
        // returned.
        if (!SystemTimeToFileTime(&st, &time))
            return LastErrorOr(ERROR_INVALID_PARAMETER);
        return ERROR_SUCCESS;
    }
    return ERROR_SUCCESS;
}

// The best chain is tried first, then each lower-quality chain. found ends true only on a listed
// root; otherwise the result of the last chain tried is returned.
DWORD ChainHasTrustedRoot(PCCERT_CHAIN_CONTEXT chain, bool& found, const BYTE* const* thumbprints,
                          DWORD thumbprintCount)
{
    found = false;
    if (chain == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD result = SimpleChainsHaveTrustedRoot(chain, found, thumbprints, thumbprintCount);
    if (result == ERROR_SUCCESS && found)
        return ERROR_SUCCESS;
    for (DWORD i = 0; i < chain->cLowerQualityChainContext; ++i)
    {
        PCCERT_CHAIN_CONTEXT lower = chain->rgpLowerQualityChainContext[i];
        if (lower == nullptr)
            continue;
        result = SimpleChainsHaveTrustedRoot(lower, found, thumbprints, thumbprintCount);
        if (result == ERROR_SUCCESS && found)
            return ERROR_SUCCESS;
    }
    found = false;
    return result;
}

// Takes the last element of each simple chain, the certificate that chain ends at, and compares
// its SHA-1 hash property with the list. A hash that cannot be read ends the search with an error,
// even when later simple chains might match.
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
        Vantic::UniqueHeapMem<BYTE> hash;
        DWORD size = 0;
        const FetchResult fetched = internal::FetchIntoHeap(
            [&](BYTE* buffer, DWORD* bytes) {
                return CertGetCertificateContextProperty(last->pCertContext, CERT_SHA1_HASH_PROP_ID, buffer,
                                                         bytes) != FALSE;
            },
            hash, size, 0, true);
        if (fetched == FetchResult::OutOfMemory)
            return static_cast<DWORD>(E_OUTOFMEMORY);
        if (fetched != FetchResult::Ok)
            return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
        if (IsThumbprintInList(hash.get(), size, thumbprints, thumbprintCount))
        {
            found = true;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SUCCESS;
}

// A null or zero-count list accepts any root, so with no thumbprints the first readable root
// counts as found. Null entries are skipped.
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

} // namespace CodeTrust
