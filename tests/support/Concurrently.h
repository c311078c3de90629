// Runs one function on several threads that all start at the same moment.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace ZodTest
{

// call(t) runs on thread t for t from 0 to threads - 1; returns when all have ended.
template <typename Call> void RunConcurrently(int threads, Call call)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&go, &call, t] {
            while (!go)
                std::this_thread::yield();
            call(t);
        });
    go = true;
    for (std::thread& thread : running)
        thread.join();
}

} // namespace ZodTest
