/*
 * Proves a time stamp from its own bytes instead of trusting what it claims. IsTimeStampValid
 * rereads the stamped signer's information and takes one of two paths. The first is a PKCS #9
 * counter-signature, whose message digest must be the hash of the signer's signature value. The
 * second is an RFC 3161 token, parsed with DerReader down to its TSTInfo, whose digest and message
 * imprint must both match. Both paths end in SignerVouches, which verifies the stamp's RSA
 * signature over its encoded authenticated attributes with BCrypt and requires the stamp signer's
 * chain to be valid for time stamping at the claimed time.
 */
#include "trust/TimeStampCheck.h"

#include "foundation/UniqueHandle.h"
#include "trust/SignedFile.h"

#include <bcrypt.h>

#include <cstring>

namespace CodeTrust::internal
{

namespace
{

constexpr DWORD MessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Largest hash length accepted, in bytes; it fits SHA-512 and sizes the Digest buffer.
constexpr DWORD MaxHashLength = 64;
constexpr const char TimeStampingOid[] = szOID_PKIX_KP_TIMESTAMP_SIGNING;

// DER tags of the structures read here.
constexpr BYTE TagInteger = 0x02;
constexpr BYTE TagOctetString = 0x04;
constexpr BYTE TagObjectId = 0x06;
constexpr BYTE TagSequence = 0x30;
constexpr BYTE TagSet = 0x31;
constexpr BYTE TagContext0 = 0xA0; // [0] constructed

// id-ct-TSTInfo, 1.2.840.113549.1.9.16.1.4, as encoded.
constexpr BYTE TstInfoType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};

// A hash accepted for time stamps: its dotted OID as found in decoded signer information, the same
// OID as DER content bytes for matching inside a TSTInfo, and its BCrypt algorithm name.
struct HashAlgorithm
{
    const char* oid;
    BYTE encoded[9];
    size_t encodedLength;
    const wchar_t* name;
};

// A hash outside this table makes FindHash fail, and the time stamp with it.
const HashAlgorithm HashAlgorithms[] = {
    {szOID_OIWSEC_sha1, {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, BCRYPT_SHA1_ALGORITHM},
    {szOID_NIST_sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, BCRYPT_SHA256_ALGORITHM},
    {szOID_NIST_sha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, BCRYPT_SHA384_ALGORITHM},
    {szOID_NIST_sha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, BCRYPT_SHA512_ALGORITHM},
};

// Signature algorithms of RSA with PKCS #1 v1.5 padding, the only kind accepted.
const char* const RsaAlgorithms[] = {szOID_RSA_RSA, szOID_RSA_SHA1RSA, szOID_RSA_SHA256RSA,
                                     szOID_RSA_SHA384RSA, szOID_RSA_SHA512RSA};

// Release functions for the BCrypt handles, used by the owning wrappers below.
void CloseAlgorithm(BCRYPT_ALG_HANDLE algorithm) noexcept
{
    BCryptCloseAlgorithmProvider(algorithm, 0);
}
void DestroyHash(BCRYPT_HASH_HANDLE hash) noexcept
{
    BCryptDestroyHash(hash);
}
void DestroyKey(BCRYPT_KEY_HANDLE key) noexcept
{
    BCryptDestroyKey(key);
}
using UniqueAlgorithm =
    Vantic::UniqueResource<Vantic::internal::NullHandleTraits<BCRYPT_ALG_HANDLE, &CloseAlgorithm>>;
using UniqueHash =
    Vantic::UniqueResource<Vantic::internal::NullHandleTraits<BCRYPT_HASH_HANDLE, &DestroyHash>>;
using UniqueKey = Vantic::UniqueResource<Vantic::internal::NullHandleTraits<BCRYPT_KEY_HANDLE, &DestroyKey>>;

// Looks up a hash by dotted OID, as found in a decoded SignerInfo; null matches nothing.
const HashAlgorithm* FindHash(const char* oid)
{
    if (oid == nullptr)
        return nullptr;
    for (const HashAlgorithm& hash : HashAlgorithms)
    {
        if (std::strcmp(hash.oid, oid) == 0)
            return &hash;
    }
    return nullptr;
}

// Looks up a hash by the raw content bytes of an encoded OID, as read from a TSTInfo. The length
// must match exactly before the bytes are compared.
const HashAlgorithm* FindHash(const DerElement& encodedOid)
{
    for (const HashAlgorithm& hash : HashAlgorithms)
    {
        if (encodedOid.length == hash.encodedLength &&
            std::memcmp(encodedOid.content, hash.encoded, hash.encodedLength) == 0)
            return &hash;
    }
    return nullptr;
}

// Matches the signature algorithm against the RSA list by dotted OID; null never matches.
bool IsRsa(const char* oid)
{
    if (oid == nullptr)
        return false;
    for (const char* rsa : RsaAlgorithms)
    {
        if (std::strcmp(rsa, oid) == 0)
            return true;
    }
    return false;
}

// A hash value in a fixed buffer; its length stays 0 until HashBytes fills it.
struct Digest
{
    BYTE bytes[MaxHashLength] = {};
    DWORD length = 0;

    // Different lengths never compare equal, so a shorter or longer stored digest fails.
    bool Equals(const BYTE* other, size_t otherLength) const
    {
        return otherLength == length && std::memcmp(bytes, other, length) == 0;
    }
};

// The hash of the bytes `prefix` (may be empty) followed by `data`.
bool HashBytes(const HashAlgorithm& algorithm, const BYTE* prefix, size_t prefixLength, const BYTE* data,
               size_t length, Digest& digest)
{
    // A fresh provider and hash object are opened on each call, and both are released on return.
    UniqueAlgorithm provider;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(provider.put(), algorithm.name, nullptr, 0)))
        return false;
    DWORD hashLength = 0;
    ULONG got = 0;
    // The provider's hash length must fit the Digest buffer: 20 bytes for SHA-1, up to 64 for
    // SHA-512.
    if (!BCRYPT_SUCCESS(BCryptGetProperty(provider.get(), BCRYPT_HASH_LENGTH,
                                          reinterpret_cast<PUCHAR>(&hashLength), sizeof(hashLength), &got,
                                          0)) ||
        hashLength > MaxHashLength)
        return false;
    UniqueHash hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider.get(), hash.put(), nullptr, 0, nullptr, 0, 0)))
        return false;
    // An empty prefix is skipped, so the two-argument form hashes only the data.
    if (prefixLength != 0 && !BCRYPT_SUCCESS(BCryptHashData(hash.get(), const_cast<PUCHAR>(prefix),
                                                            static_cast<ULONG>(prefixLength), 0)))
        return false;
    if (!BCRYPT_SUCCESS(
            BCryptHashData(hash.get(), const_cast<PUCHAR>(data), static_cast<ULONG>(length), 0)) ||
        !BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest.bytes, hashLength, 0)))
        return false;
    digest.length = hashLength;
    return true;
}

bool HashBytes(const HashAlgorithm& algorithm, const BYTE* data, size_t length, Digest& digest)
{
    return HashBytes(algorithm, nullptr, 0, data, length, digest);
}

// The first element of the data when it carries the tag.
bool ReadFirst(const BYTE* data, size_t size, BYTE tag, DerElement& element)
{
    // The reader covers the whole buffer, but only the first element is examined; trailing bytes
    // are not checked.
    DerReader reader(data, size);
    return reader.Next(element) && element.tag == tag;
}

bool ReadNext(DerReader& reader, BYTE tag, DerElement& element)
{
    return reader.Next(element) && element.tag == tag;
}

// The authenticated attributes and the signature value of an encoded SignerInfo.
bool ReadSignerInfo(const BYTE* data, size_t size, DerElement& authenticated, DerElement& signature)
{
    // Keeps the first [0] constructed field and the first OCTET STRING of the SignerInfo. These
    // are the authenticated attributes as encoded, tag and length included, and the signature
    // value. The signature check hashes those bytes exactly as encoded.
    DerElement info;
    if (!ReadFirst(data, size, TagSequence, info))
        return false;
    DerReader fields(info);
    DerElement field;
    bool haveAuthenticated = false;
    bool haveSignature = false;
    while (fields.Next(field))
    {
        if (field.tag == TagContext0 && !haveAuthenticated)
        {
            authenticated = field;
            haveAuthenticated = true;
        }
        else if (field.tag == TagOctetString && !haveSignature)
        {
            signature = field;
            haveSignature = true;
        }
    }
    return haveAuthenticated && haveSignature;
}

// The time stamp's message digest attribute is the hash of the bytes it covers.
bool DigestAttributeCovers(const CMSG_SIGNER_INFO& stamp, const HashAlgorithm& hash, const BYTE* covered,
                           size_t length)
{
    // Exactly one message-digest attribute with exactly one value is required. That value is an
    // encoded OCTET STRING holding the digest.
    const CRYPT_ATTRIBUTE* found = nullptr;
    for (DWORD i = 0; i < stamp.AuthAttrs.cAttr; ++i)
    {
        const CRYPT_ATTRIBUTE& attribute = stamp.AuthAttrs.rgAttr[i];
        if (attribute.pszObjId != nullptr && std::strcmp(attribute.pszObjId, szOID_RSA_messageDigest) == 0)
        {
            if (found != nullptr)
                return false; // two digests: which one would count?
            found = &attribute;
        }
    }
    DerElement value;
    Digest digest;
    return found != nullptr && found->cValue == 1 &&
           ReadFirst(found->rgValue[0].pbData, found->rgValue[0].cbData, TagOctetString, value) &&
           HashBytes(hash, covered, length, digest) && digest.Equals(value.content, value.length);
}

// The signature of the time stamp's signer over its authenticated attributes.
bool SignatureVerifies(const CMSG_SIGNER_INFO& stamp, const HashAlgorithm& hash,
                       const DerElement& authenticated, const DerElement& signature,
                       PCCERT_CONTEXT certificate)
{
    // Only RSA signatures are verified; any other signature algorithm rejects the stamp.
    if (!IsRsa(stamp.HashEncryptionAlgorithm.pszObjId))
        return false;
    // Signed as a SET OF: the context tag of the encoding is replaced by that of a set.
    const BYTE setTag = TagSet;
    Digest digest;
    // Example: authenticated bytes A0 82 01 00 ... are hashed as 31 82 01 00 ...; the length and
    // content are unchanged and only the first byte differs.
    if (!HashBytes(hash, &setTag, 1, authenticated.begin + 1, authenticated.size - 1, digest))
        return false;
    UniqueKey key;
    // The certificate's public key is imported as a BCrypt key for the verification below.
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &certificate->pCertInfo->SubjectPublicKeyInfo, 0,
                                     nullptr, key.put()))
        return false;
    // PKCS #1 v1.5 padding names the same hash that produced the digest; the signature value is
    // passed exactly as read from the encoding.
    BCRYPT_PKCS1_PADDING_INFO padding = {hash.name};
    return BCRYPT_SUCCESS(BCryptVerifySignature(key.get(), &padding, digest.bytes, digest.length,
                                                const_cast<PUCHAR>(signature.content),
                                                static_cast<ULONG>(signature.length), BCRYPT_PAD_PKCS1));
}

// The time stamp's signer chains at the time stamp's time to a trusted root, for time stamping.
bool ChainsForTimeStamping(PCCERT_CONTEXT certificate, const FILETIME& time, HCERTSTORE additional)
{
    // Only the built chain's own error status is judged here; no thumbprint list or policy applies
    // to the time stamp's signer.
    const Vantic::UniqueCertChain chain = BuildChainForUsage(certificate, &time, additional, TimeStampingOid,
                                                             CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL);
    return chain && chain.get()->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
}

// The signer of the time stamp, from the first store that holds it.
Vantic::UniqueCertContext FindStampSigner(const CMSG_SIGNER_INFO& stamp, HCERTSTORE first, HCERTSTORE second)
{
    Vantic::UniqueCertContext found = FindSignerCertificate(first, &stamp);
    if (!found && second != nullptr)
        found = FindSignerCertificate(second, &stamp);
    return found;
}

// Each step is enough to reject: the raw SignerInfo must yield its attributes and signature, the
// signer certificate must be found, its signature must verify, and its chain must hold at the
// claimed time with the first store as the additional one.
bool SignerVouches(const CMSG_SIGNER_INFO& stamp, const HashAlgorithm& hash, const BYTE* signerInfo,
                   size_t signerInfoLength, const FILETIME& time, HCERTSTORE first, HCERTSTORE second)
{
    DerElement authenticated;
    DerElement signature;
    if (!ReadSignerInfo(signerInfo, signerInfoLength, authenticated, signature))
        return false;
    const Vantic::UniqueCertContext certificate = FindStampSigner(stamp, first, second);
    return certificate && SignatureVerifies(stamp, hash, authenticated, signature, certificate.get()) &&
           ChainsForTimeStamping(certificate.get(), time, first);
}

// PKCS #9: the counter-signer signs the digest of this signer's signature value.
bool CounterSignatureValid(HCRYPTMSG message, const CMSG_SIGNER_INFO& signer, const CRYPT_ATTR_BLOB& value,
                           const CMSG_SIGNER_INFO& stamp, const FILETIME& time)
{
    // The stamp's own hash must be a listed one. It is used both for the digest check and for the
    // signature check.
    const HashAlgorithm* hash = FindHash(stamp.HashAlgorithm.pszObjId);
    if (hash == nullptr ||
        !DigestAttributeCovers(stamp, *hash, signer.EncryptedHash.pbData, signer.EncryptedHash.cbData))
        return false;
    // A store over the certificates of the file's message, searched for the counter-signer's
    // certificate; it is closed on return.
    const UniqueSignatureStore store(CertOpenStore(CERT_STORE_PROV_MSG, MessageEncoding, 0, 0, message));
    return store && SignerVouches(stamp, *hash, value.pbData, value.cbData, time, store.get(), nullptr);
}

// RFC 3161: the token signs a TSTInfo whose message imprint is the hash of this signer's signature
// value.
bool ImprintCovers(const DerElement& tstInfo, const CMSG_SIGNER_INFO& signer)
{
    // TSTInfo { version, policy, messageImprint { hashAlgorithm { algorithm, ... }, hashedMessage }, ... }
    DerElement info;
    DerElement field;
    DerElement imprint;
    DerElement algorithm;
    DerElement algorithmOid;
    DerElement hashed;
    if (!ReadFirst(tstInfo.content, tstInfo.length, TagSequence, info))
        return false;
    DerReader fields(info);
    // Version and policy are checked only for their tags; the third field must be the message
    // imprint.
    if (!ReadNext(fields, TagInteger, field) || !ReadNext(fields, TagObjectId, field) ||
        !ReadNext(fields, TagSequence, imprint))
        return false;
    DerReader imprintFields(imprint);
    if (!ReadNext(imprintFields, TagSequence, algorithm) || !ReadNext(imprintFields, TagOctetString, hashed))
        return false;
    DerReader algorithmFields(algorithm);
    if (!ReadNext(algorithmFields, TagObjectId, algorithmOid))
        return false;
    // The imprint names its own hash, which may differ from the hash the stamp signs with.
    const HashAlgorithm* hash = FindHash(algorithmOid);
    Digest digest;
    return hash != nullptr &&
           HashBytes(*hash, signer.EncryptedHash.pbData, signer.EncryptedHash.cbData, digest) &&
           digest.Equals(hashed.content, hashed.length);
}

// Walks the token's ContentInfo down to the SignedData and requires id-ct-TSTInfo content. It then
// checks that the stamp's digest covers the TSTInfo bytes and that the imprint covers this
// signer's signature value, and finally verifies the token's first signer.
bool TimestampTokenValid(HCRYPTMSG message, const CMSG_SIGNER_INFO& signer, const CRYPT_ATTR_BLOB& value,
                         const CMSG_SIGNER_INFO& stamp, const FILETIME& time)
{
    // ContentInfo { contentType, [0] { SignedData { version, digestAlgorithms, encapContentInfo,
    //   [0] certificates, [1] crls, signerInfos } } }
    DerElement contentInfo;
    DerElement field;
    DerElement explicitContent;
    DerElement signedData;
    if (!ReadFirst(value.pbData, value.cbData, TagSequence, contentInfo))
        return false;
    DerReader contentFields(contentInfo);
    if (!ReadNext(contentFields, TagObjectId, field) ||
        !ReadNext(contentFields, TagContext0, explicitContent) ||
        !ReadFirst(explicitContent.content, explicitContent.length, TagSequence, signedData))
        return false;
    DerReader signedFields(signedData);
    DerElement encapsulated;
    // Version and digestAlgorithms are skipped by tag; the encapsulated content must come next.
    if (!ReadNext(signedFields, TagInteger, field) || !ReadNext(signedFields, TagSet, field) ||
        !ReadNext(signedFields, TagSequence, encapsulated))
        return false;
    DerElement signerInfos;
    bool haveSignerInfos = false;
    // The remaining fields are optional [0] certificates, [1] CRLs and the signerInfos SET. The
    // loop keeps the last SET it sees.
    while (signedFields.Next(field))
    {
        if (field.tag == TagSet)
        {
            signerInfos = field;
            haveSignerInfos = true;
        }
    }
    // encapContentInfo { eContentType id-ct-TSTInfo, [0] { OCTET STRING TSTInfo } }
    DerElement contentType;
    DerElement explicitTstInfo;
    DerElement tstInfo;
    DerReader encapsulatedFields(encapsulated);
    if (!haveSignerInfos || !ReadNext(encapsulatedFields, TagObjectId, contentType) ||
        contentType.length != sizeof(TstInfoType) ||
        std::memcmp(contentType.content, TstInfoType, sizeof(TstInfoType)) != 0 ||
        !ReadNext(encapsulatedFields, TagContext0, explicitTstInfo) ||
        !ReadFirst(explicitTstInfo.content, explicitTstInfo.length, TagOctetString, tstInfo))
        return false;
    DerElement firstSigner;
    if (!ReadFirst(signerInfos.content, signerInfos.length, TagSequence, firstSigner))
        return false;

    const HashAlgorithm* hash = FindHash(stamp.HashAlgorithm.pszObjId);
    // The message digest covers only the content octets of the TSTInfo OCTET STRING, not its tag
    // and length.
    if (hash == nullptr || !DigestAttributeCovers(stamp, *hash, tstInfo.content, tstInfo.length) ||
        !ImprintCovers(tstInfo, signer))
        return false;
    // The token's own certificates are searched first, then those of the file's message. The token
    // store is also the additional store for the stamp's chain.
    CRYPT_DATA_BLOB token = {value.cbData, value.pbData};
    const UniqueSignatureStore tokenStore(
        CertOpenStore(CERT_STORE_PROV_PKCS7, MessageEncoding, 0, 0, &token));
    const UniqueSignatureStore fileStore(CertOpenStore(CERT_STORE_PROV_MSG, MessageEncoding, 0, 0, message));
    // The token store is required; a missing file store only leaves the second search out.
    return tokenStore && SignerVouches(stamp, *hash, firstSigner.begin, firstSigner.size, time,
                                       tokenStore.get(), fileStore.get());
}

} // namespace

// Reads one element's header: a tag byte, then either a short length below 0x80 or a count of the
// length bytes that follow. Example: 30 82 01 00 gives a count of 2, a length of 256 and a header
// of 4 bytes, so the element size is 260. The element must fit in what remains, and the reader
// then moves past it.
bool DerReader::Next(DerElement& element)
{
    const size_t remaining = static_cast<size_t>(m_end - m_next);
    if (m_next == nullptr || remaining < 2)
        return false;
    const BYTE* at = m_next;
    // Tags with numbers of their own bytes do not occur in what is read here.
    if ((at[0] & 0x1F) == 0x1F)
        return false;
    size_t header = 2;
    size_t length = at[1];
    if ((length & 0x80) != 0)
    {
        const size_t count = length & 0x7F;
        // No indefinite lengths (count 0) in DER, and nothing here is 4 GB long.
        if (count == 0 || count > 4 || remaining < header + count)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | at[2 + i];
        header += count;
    }
    // remaining is at least header at this point, so the subtraction cannot wrap.
    if (remaining - header < length)
        return false;
    element.tag = at[0];
    element.begin = at;
    element.size = header + length;
    element.content = at + header;
    element.length = length;
    m_next = at + header + length;
    return true;
}

// The stamped signer's information is read again from the message for its signature value, which
// both paths hash.
bool IsTimeStampValid(HCRYPTMSG message, DWORD signerIndex, TimeStampForm form, const CRYPT_ATTR_BLOB& value,
                      const CMSG_SIGNER_INFO& stamp, const FILETIME& time)
{
    Vantic::UniqueHeapMem<CMSG_SIGNER_INFO> signer;
    if (GetSignerInfo(message, signerIndex, signer) != FetchResult::Ok)
        return false;
    return form == TimeStampForm::CounterSignature
               ? CounterSignatureValid(message, *signer.get(), value, stamp, time)
               : TimestampTokenValid(message, *signer.get(), value, stamp, time);
}

} // namespace CodeTrust::internal
