// Replaces the program's operator new and delete to count the blocks alive and to make one chosen
// allocation throw. Link FailingAllocation.cpp into a test program to use it.
#pragma once

#include <cstddef>

namespace ZodTest
{

// The next throwing allocation (operator new without std::nothrow) of any thread throws
// std::bad_alloc; the ones after it succeed again.
void FailNextAllocation();

// Blocks from operator new (either form) not yet deleted.
std::ptrdiff_t LiveAllocations();

} // namespace ZodTest
