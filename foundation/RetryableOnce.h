// A one-time initialisation that is tried again on the next call when it throws. The runtime's
// std::call_once cannot serve where that is promised: its once state is not reset by a throw, and
// the next call blocks forever.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

namespace Vantic
{

class RetryableOnce
{
public:
    constexpr RetryableOnce() noexcept = default;
    RetryableOnce(const RetryableOnce&) = delete;
    RetryableOnce& operator=(const RetryableOnce&) = delete;

    // Runs function unless a call of it returned before. Concurrent callers wait for the one that
    // runs it; when it throws, the exception passes to its caller and the next call runs it again.
    // The function must not call Call of the same object.
    template <typename Function> void Call(Function&& function)
    {
        if (m_done.load(std::memory_order_acquire))
            return;
        ::AcquireSRWLockExclusive(&m_lock);
        struct Release
        {
            SRWLOCK& lock;
            ~Release() { ::ReleaseSRWLockExclusive(&lock); }
        } release{m_lock};
        if (m_done.load(std::memory_order_relaxed))
            return;
        std::forward<Function>(function)();
        m_done.store(true, std::memory_order_release);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::atomic<bool> m_done{false};
};

} // namespace Vantic
