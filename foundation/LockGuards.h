// Scope guards over the libraries' locks: a critical section held for one scope, and a
// reader/writer lock that its owner has already taken, shared or exclusive.
#pragma once

#include <windows.h>

namespace Vantic
{

class CriticalSectionGuard
{
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& section) noexcept : m_section(section)
    {
        ::EnterCriticalSection(&m_section);
    }
    ~CriticalSectionGuard() { ::LeaveCriticalSection(&m_section); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

namespace internal
{

// Releases a reader/writer lock taken in the one mode on scope exit, also when an exception passes,
// unless Release() released it first: the lock is released exactly once.
template <bool Exclusive> class SrwLockGuard
{
public:
    explicit SrwLockGuard(SRWLOCK& lock) noexcept : m_lock(&lock) {}
    ~SrwLockGuard() { Release(); }
    SrwLockGuard(const SrwLockGuard&) = delete;
    SrwLockGuard& operator=(const SrwLockGuard&) = delete;

    void Release() noexcept
    {
        if (m_lock == nullptr)
            return;
        if constexpr (Exclusive)
            ::ReleaseSRWLockExclusive(m_lock);
        else
            ::ReleaseSRWLockShared(m_lock);
        m_lock = nullptr;
    }

private:
    SRWLOCK* m_lock;
};

} // namespace internal

// For a lock its owner has taken shared.
using SharedLockGuard = internal::SrwLockGuard<false>;
// For a lock its owner has taken exclusive.
using ExclusiveLockGuard = internal::SrwLockGuard<true>;

} // namespace Vantic
