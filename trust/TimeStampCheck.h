// Whether a signer's time stamp proves the time it claims. The time stamp sits among the signer's
// unauthenticated attributes, so anyone can put one there: its time counts only when the time stamp
// is itself valid.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>

namespace CodeTrust::internal
{

enum class TimeStampForm
{
    CounterSignature, // PKCS #9 counter-signature (szOID_RSA_counterSign)
    TimestampToken,   // RFC 3161 time-stamp token (szOID_RFC3161_counterSign)
};

// True when the time stamp `value` of signer `signerIndex` of the message, whose own signer
// information is `stamp`, proves `time`: its signature verifies with its signer's certificate, it
// covers this signer's signature value (the counter-signature's message digest, or the token's
// message imprint, is the hash of it), and its signer's certificate chains at that time to a root
// of the machine's store for time stamping.
[[nodiscard]] bool IsTimeStampValid(HCRYPTMSG message, DWORD signerIndex, TimeStampForm form,
                                    const CRYPT_ATTR_BLOB& value, const CMSG_SIGNER_INFO& stamp,
                                    const FILETIME& time);

// One element of DER encoded data.
struct DerElement
{
    BYTE tag = 0;
    const BYTE* begin = nullptr; // the whole element, header included
    size_t size = 0;
    const BYTE* content = nullptr;
    size_t length = 0;
};

// Reads the elements of a run of DER encoded data one after the other.
class DerReader
{
public:
    DerReader(const BYTE* data, size_t size) : m_next(data), m_end(data + size) {}
    explicit DerReader(const DerElement& constructed) : DerReader(constructed.content, constructed.length) {}

    // False at the end, or for an element that is not definite-length DER within the data.
    [[nodiscard]] bool Next(DerElement& element);

private:
    const BYTE* m_next;
    const BYTE* m_end;
};

} // namespace CodeTrust::internal
