// The two ways a failure crosses a boundary: a Win32 code read off a failed call, and an
// exception turned into an HRESULT where no exception may pass (COM methods, exports, the
// registrar).
#pragma once

#include <windows.h>

#include <new>

namespace Vantic
{

// The thread's last error after a failed call; fallback when the call failed without setting one,
// so that a failure never reads as success.
inline DWORD LastErrorOr(DWORD fallback) noexcept
{
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

// Runs body, which returns an HRESULT. The string and container utilities may throw: an allocation
// failure becomes E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <typename Body> HRESULT GuardHResult(Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}

} // namespace Vantic
