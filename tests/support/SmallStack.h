// Runs work on a thread with a small stack, to show that deep or long input needs no deep stack.
#pragma once

#include "foundation/UniqueHandle.h"

#include <windows.h>

#include <exception>
#include <functional>

namespace ZodTest
{

// True only when work ran to its end on a thread whose stack reserve is stackBytes. Under Wine a
// thread that overflows its stack can vanish with exit code 0, so what counts is the flag set
// after work returned, not the thread's exit code. An exception from work is rethrown here.
inline bool CompletesOnSmallStack(SIZE_T stackBytes, const std::function<void()>& work)
{
    struct Run
    {
        const std::function<void()>* work;
        std::exception_ptr failure;
        volatile LONG completed = 0;
    } run{&work, nullptr};
    const auto body = [](void* context) -> DWORD {
        auto& r = *static_cast<Run*>(context);
        try
        {
            (*r.work)();
        }
        catch (...)
        {
            r.failure = std::current_exception();
        }
        InterlockedExchange(&r.completed, 1);
        return 0;
    };
    const Vantic::UniqueHandle thread(
        CreateThread(nullptr, stackBytes, body, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread)
        return false;
    WaitForSingleObject(thread.get(), INFINITE);
    if (run.failure)
        std::rethrow_exception(run.failure);
    return InterlockedCompareExchange(&run.completed, 0, 0) == 1;
}

} // namespace ZodTest
