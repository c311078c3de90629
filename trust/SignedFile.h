// Pieces shared by the signer check and the trust list's own signature check.
#pragma once

#include <windows.h>
#include <wincrypt.h>

namespace TrustInternal
{

// A work buffer from the process heap, freed when it goes out of scope.
class HeapBuffer
{
public:
    HeapBuffer() = default;
    ~HeapBuffer() { Free(); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    bool Allocate(size_t size, bool zeroed = false);
    void Free();
    BYTE* Get() const { return m_data; }
    template <typename T> T* As() const { return reinterpret_cast<T*>(m_data); }

private:
    BYTE* m_data = nullptr;
};

// The embedded PKCS #7 signature of a file: its certificate store and message.
class SignedFile
{
public:
    SignedFile() = default;
    ~SignedFile();
    SignedFile(const SignedFile&) = delete;
    SignedFile& operator=(const SignedFile&) = delete;

    bool Open(const wchar_t* path);
    bool SignerCount(DWORD& count) const;
    HCERTSTORE Store() const { return m_store; }
    HCRYPTMSG Message() const { return m_message; }

private:
    HCERTSTORE m_store = nullptr;
    HCRYPTMSG m_message = nullptr;
};

enum class FetchResult
{
    Ok,
    Failed,
    OutOfMemory,
};

// Signer information of one signer into a heap buffer.
FetchResult GetSignerInfo(HCRYPTMSG message, DWORD index, HeapBuffer& buffer);

// The signer's certificate from the signature's store, by issuer and serial number.
PCCERT_CONTEXT FindSignerCertificate(HCERTSTORE store, const CMSG_SIGNER_INFO* signer);

// The platform's verdict on the file as a whole (no UI, no revocation, cache only).
LONG VerifyFileTrust(const wchar_t* path);

} // namespace TrustInternal
