// What the signer check and the trust list's own signature check share.
#pragma once

#include "foundation/UniqueHandle.h"

#include <windows.h>
#include <wincrypt.h>

#include <utility>

namespace CodeTrust::internal
{

// A signature's certificate store, closed even while certificates from it are still held.
using UniqueSignatureStore = Vantic::UniqueForcedCertStore;

// A work buffer of `bytes` bytes from the process heap; empty when it cannot be allocated.
template <typename T> Vantic::UniqueHeapMem<T> AllocateHeap(size_t bytes, bool zeroed = false)
{
    return Vantic::UniqueHeapMem<T>(
        static_cast<T*>(::HeapAlloc(::GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, bytes)));
}

enum class FetchResult
{
    Ok,
    // The fetch failed (its last error stays).
    Failed,
    OutOfMemory,
    // The size query failed (its last error stays).
    SizeFailed,
    // The size query answered less than the least the caller can use; nothing was fetched.
    TooSmall,
};

// The platform's two-call form: call(nullptr, &size) asks for the size, call(buffer, &size) fetches
// into a process-heap block of that size. A failed call leaves its last error for the caller.
template <typename T, typename Call>
[[nodiscard]] FetchResult FetchIntoHeap(Call&& call, Vantic::UniqueHeapMem<T>& block, DWORD& size,
                                        DWORD leastSize = 0, bool zeroed = false)
{
    block.reset();
    size = 0;
    if (!call(nullptr, &size))
        return FetchResult::SizeFailed;
    if (size < leastSize)
        return FetchResult::TooSmall;
    Vantic::UniqueHeapMem<T> fetched = AllocateHeap<T>(size, zeroed);
    if (!fetched)
        return FetchResult::OutOfMemory;
    if (!call(fetched.get(), &size))
    {
        // Freeing the block must not change what the caller reads of the failure.
        const DWORD error = ::GetLastError();
        fetched.reset();
        ::SetLastError(error);
        return FetchResult::Failed;
    }
    block = std::move(fetched);
    return FetchResult::Ok;
}

// The embedded PKCS #7 signature of a file: its certificate store and message.
class SignedFile
{
public:
    [[nodiscard]] bool Open(const wchar_t* path);
    [[nodiscard]] bool SignerCount(DWORD& count) const;
    HCERTSTORE Store() const { return m_store.get(); }
    HCRYPTMSG Message() const { return m_message.get(); }

private:
    UniqueSignatureStore m_store;
    Vantic::UniqueCryptMsg m_message;
};

// Signer information of one signer of a message, in a process-heap block: Ok, Failed or OutOfMemory.
[[nodiscard]] FetchResult GetSignerInfo(HCRYPTMSG message, DWORD index,
                                        Vantic::UniqueHeapMem<CMSG_SIGNER_INFO>& signer);

// The signer's certificate from the signature's store, by issuer and serial number.
Vantic::UniqueCertContext FindSignerCertificate(HCERTSTORE store, const CMSG_SIGNER_INFO* signer);

// The certificate's chain at that time (null: now), built from the machine's stores and the
// additional one, requiring the one usage; empty when it cannot be built.
Vantic::UniqueCertChain BuildChainForUsage(PCCERT_CONTEXT certificate, const FILETIME* time,
                                           HCERTSTORE additional, const char* usage, DWORD flags);

// What the platform's verdict on a file covers.
enum class FileTrustScope
{
    // The file's hash against its signature: the signer check judges the chain itself.
    HashOnly,
    // Also a valid chain to a trusted root for code signing, whatever the signer.
    HashAndChain,
};

// The platform's verdict on the file as a whole (no UI, no revocation, cache only).
LONG VerifyFileTrust(const wchar_t* path, FileTrustScope scope = FileTrustScope::HashOnly);

} // namespace CodeTrust::internal
