// Starts work on several threads at once, so that first uses meet.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace ZodTest
{

// Runs work(index) on count threads released together, and waits for all of them.
template <typename Work> void RunConcurrently(int count, Work&& work)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index)
        threads.emplace_back([&go, &work, index] {
            while (!go)
                std::this_thread::yield();
            work(index);
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace ZodTest
