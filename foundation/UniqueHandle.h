// Scope owners of platform handles: one owner type per close function.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wincrypt.h>

#include <utility>

namespace Vantic
{

// Owns one handle and closes it through Traits::close unless it was released.
template <typename Traits> class UniqueResource
{
public:
    using pointer = typename Traits::pointer;

    UniqueResource() noexcept = default;
    explicit UniqueResource(pointer value) noexcept : m_value(value) {}
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    pointer get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Traits::none(); }
    [[nodiscard]] pointer release() noexcept { return std::exchange(m_value, Traits::none()); }
    void reset(pointer value = Traits::none()) noexcept
    {
        const pointer old = std::exchange(m_value, value);
        if (old != Traits::none())
            Traits::close(old);
    }
    // For out-parameters: frees what is held, then lends the slot.
    pointer* put() noexcept
    {
        reset();
        return &m_value;
    }

private:
    pointer m_value = Traits::none();
};

namespace internal
{

// A handle type whose empty value is null and whose close function is Close.
template <typename T, auto Close> struct NullHandleTraits
{
    using pointer = T;
    static constexpr T none() noexcept { return nullptr; }
    static void close(T value) noexcept { Close(value); }
};

// A handle type whose failed creation gives INVALID_HANDLE_VALUE.
template <auto Close> struct InvalidValueHandleTraits
{
    using pointer = HANDLE;
    static HANDLE none() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE value) noexcept { Close(value); }
};

inline void CloseKernelHandle(HANDLE value) noexcept
{
    ::CloseHandle(value);
}
inline void CloseFind(HANDLE value) noexcept
{
    ::FindClose(value);
}
inline void CloseKey(HKEY value) noexcept
{
    ::RegCloseKey(value);
}
inline void UnloadModule(HMODULE value) noexcept
{
    ::FreeLibrary(value);
}
inline void FreeCertContext(PCCERT_CONTEXT value) noexcept
{
    ::CertFreeCertificateContext(value);
}
inline void FreeCertChain(PCCERT_CHAIN_CONTEXT value) noexcept
{
    ::CertFreeCertificateChain(value);
}
inline void CloseCryptMsg(HCRYPTMSG value) noexcept
{
    ::CryptMsgClose(value);
}
inline void CloseCertStore(HCERTSTORE value) noexcept
{
    ::CertCloseStore(value, 0);
}
inline void ForceCloseCertStore(HCERTSTORE value) noexcept
{
    ::CertCloseStore(value, CERT_CLOSE_STORE_FORCE_FLAG);
}
inline void FreeSecurityId(PSID value) noexcept
{
    ::FreeSid(value);
}
inline void FreeTaskMemory(void* value) noexcept
{
    ::CoTaskMemFree(value);
}
inline void FreeLocalMemory(void* value) noexcept
{
    ::LocalFree(value);
}
inline void FreeHeapMemory(void* value) noexcept
{
    ::HeapFree(::GetProcessHeap(), 0, value);
}
inline void FreeBstr(BSTR value) noexcept
{
    ::SysFreeString(value);
}

} // namespace internal

// Events, mutexes, processes and other kernel objects whose failed creation gives null.
using UniqueHandle = UniqueResource<internal::NullHandleTraits<HANDLE, &internal::CloseKernelHandle>>;
// CreateFileW's handles, whose failed creation gives INVALID_HANDLE_VALUE.
using UniqueFile = UniqueResource<internal::InvalidValueHandleTraits<&internal::CloseKernelHandle>>;
// FindFirstFileW's search handles, whose failure also gives INVALID_HANDLE_VALUE.
using UniqueFindHandle = UniqueResource<internal::InvalidValueHandleTraits<&internal::CloseFind>>;
using UniqueRegKey = UniqueResource<internal::NullHandleTraits<HKEY, &internal::CloseKey>>;
using UniqueModule = UniqueResource<internal::NullHandleTraits<HMODULE, &internal::UnloadModule>>;
using UniqueCertContext =
    UniqueResource<internal::NullHandleTraits<PCCERT_CONTEXT, &internal::FreeCertContext>>;
using UniqueCertChain =
    UniqueResource<internal::NullHandleTraits<PCCERT_CHAIN_CONTEXT, &internal::FreeCertChain>>;
using UniqueCryptMsg = UniqueResource<internal::NullHandleTraits<HCRYPTMSG, &internal::CloseCryptMsg>>;
using UniqueCertStore = UniqueResource<internal::NullHandleTraits<HCERTSTORE, &internal::CloseCertStore>>;
// Closed even while certificates taken from it are still held.
using UniqueForcedCertStore =
    UniqueResource<internal::NullHandleTraits<HCERTSTORE, &internal::ForceCloseCertStore>>;
// SIDs from AllocateAndInitializeSid.
using UniqueSid = UniqueResource<internal::NullHandleTraits<PSID, &internal::FreeSecurityId>>;
// Memory blocks, typed by what they hold.
template <typename T>
using UniqueCoTaskMem = UniqueResource<internal::NullHandleTraits<T*, &internal::FreeTaskMemory>>;
template <typename T>
using UniqueLocalMem = UniqueResource<internal::NullHandleTraits<T*, &internal::FreeLocalMemory>>;
template <typename T>
using UniqueHeapMem = UniqueResource<internal::NullHandleTraits<T*, &internal::FreeHeapMemory>>;
// A string of the COM automation allocator (SysAllocString and its relatives).
using UniqueBstr = UniqueResource<internal::NullHandleTraits<BSTR, &internal::FreeBstr>>;

} // namespace Vantic
