// Locks and the multithreaded model of the ATL layer.
#pragma once

#include "foundation/Result.h"

#include <windows.h>

namespace ATL
{

// A critical section whose creation is a step of its own that can fail: modules and objects
// report the failure instead of raising it.
class CComCriticalSection
{
public:
    CComCriticalSection() = default;
    ~CComCriticalSection() { Term(); }
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    HRESULT Init() noexcept
    {
        if (m_initialized)
            return S_OK;
        // Without a last error the failure reads as E_OUTOFMEMORY.
        if (!InitializeCriticalSectionEx(&m_section, 0, 0))
            return HRESULT_FROM_WIN32(Vantic::LastErrorOr(ERROR_OUTOFMEMORY));
        m_initialized = true;
        return S_OK;
    }
    void Term() noexcept
    {
        if (m_initialized)
            DeleteCriticalSection(&m_section);
        m_initialized = false;
    }
    bool IsInitialized() const noexcept { return m_initialized; }
    void Lock() noexcept { EnterCriticalSection(&m_section); }
    void Unlock() noexcept { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section = {};
    bool m_initialized = false;
};

// Creates a module-level lock; replaceable so that a build can simulate a failed creation.
using LockInitFunction = HRESULT (*)(CComCriticalSection& lock);

inline HRESULT InitLock(CComCriticalSection& lock)
{
    return lock.Init();
}

class CComCritSecLock
{
public:
    explicit CComCritSecLock(CComCriticalSection& lock) noexcept : m_lock(lock) { m_lock.Lock(); }
    ~CComCritSecLock() { m_lock.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    CComCriticalSection& m_lock;
};

// Reference counts and lock counts change only by interlocked operations.
struct CComMultiThreadModel
{
    static ULONG Increment(LONG* value) noexcept { return static_cast<ULONG>(InterlockedIncrement(value)); }
    static ULONG Decrement(LONG* value) noexcept { return static_cast<ULONG>(InterlockedDecrement(value)); }
    using CriticalSection = CComCriticalSection;
};

} // namespace ATL
