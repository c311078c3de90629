// Replaces the program's operator new and delete to count the blocks alive, to follow the most memory
// they held at once, and to make one chosen allocation throw. Link FailingAllocation.cpp into a test
// program to use it.
#pragma once

#include <cstddef>

namespace ZodTest
{

// The next throwing allocation (operator new without std::nothrow) of any thread throws
// std::bad_alloc; the ones after it succeed again.
void FailNextAllocation();

// Blocks from operator new (either form) not yet deleted.
std::ptrdiff_t LiveAllocations();

// From now on, follows the most bytes that blocks from operator new held at once, all threads together.
void StartAllocationPeak();
// How far that most lay above the bytes held when StartAllocationPeak was called.
std::size_t AllocationPeakGrowth();

} // namespace ZodTest
