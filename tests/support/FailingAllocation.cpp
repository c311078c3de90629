/*
 * Replaces the global operator new and delete for the whole program, so tests can make the next
 * throwing allocation fail and can count live blocks and bytes. Every allocation goes through
 * Allocate and every release through Free, and both keep the counters in step by using _msize of
 * the block. StartAllocationPeak marks the bytes held now, and AllocationPeakGrowth reports how
 * far the held bytes have risen above that mark since then.
 */
#include "tests/support/FailingAllocation.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

// FailNextAllocation sets this flag and the next throwing new clears it. The nothrow forms never
// read it.
constinit std::atomic<bool> g_failNext{false};
constinit std::atomic<std::ptrdiff_t> g_live{0};
constinit std::atomic<std::size_t> g_liveBytes{0};
constinit std::atomic<std::size_t> g_peakBytes{0};
constinit std::atomic<std::size_t> g_peakStart{0};

void* Allocate(std::size_t size)
{
    // A zero-size request still gets a distinct one-byte block.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    ++g_live;
    const std::size_t held = g_liveBytes += _msize(block);
    // The peak is raised only while held exceeds it. A failed exchange reloads peak, so a larger
    // value stored by another thread is kept.
    for (std::size_t peak = g_peakBytes.load();
         held > peak && !g_peakBytes.compare_exchange_weak(peak, held);)
    {
    }
    return block;
}

void Free(void* block)
{
    if (block == nullptr)
        return;
    --g_live;
    g_liveBytes -= _msize(block);
    std::free(block);
}

void* AllocateOrThrow(std::size_t size)
{
    if (g_failNext.exchange(false))
        throw std::bad_alloc();
    void* block = Allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

namespace ZodTest
{

void FailNextAllocation()
{
    g_failNext = true;
}

std::ptrdiff_t LiveAllocations()
{
    return g_live.load();
}

void StartAllocationPeak()
{
    g_peakStart = g_liveBytes.load();
    g_peakBytes = g_peakStart.load();
}

std::size_t AllocationPeakGrowth()
{
    // A peak reset by StartAllocationPeak never falls below its start, so this difference does not
    // wrap.
    return g_peakBytes.load() - g_peakStart.load();
}

} // namespace ZodTest

void* operator new(std::size_t size)
{
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    Free(block);
}
void operator delete[](void* block) noexcept
{
    Free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Free(block);
}
