/*
 * Checks that callbacks pushed with PushDestroyCallback run newest first when RunExitCallbacks is
 * called, that one run leaves nothing for the next, and that pushes racing from several threads
 * are all kept. Each callback appends to g_order or bumps a counter, so the assertions see both
 * order and count.
 */
#include "foundation/DestroyCallbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

using namespace Vantic;

namespace
{

std::string g_order;

// Each push takes its node by reference, so the nodes are kept in static storage.
DestroyCallbackNode g_first, g_second, g_late;

} // namespace

TEST(DestroyCallbacks, RunNewestFirstThenTheListIsEmpty)
{
    RunExitCallbacks(); // nothing pushed: nothing to call
    EXPECT_EQ("", g_order);

    PushDestroyCallback(g_first, [] { g_order += "mui;"; });
    PushDestroyCallback(g_second, [] {
        g_order += "validation;";
        // Pushed during the run: not visited, dropped with the list.
        PushDestroyCallback(g_late, [] { g_order += "late;"; });
    });
    RunExitCallbacks();
    // g_second was pushed last, so it runs first, and g_late, pushed from inside that call, never
    // appears.
    EXPECT_EQ("validation;mui;", g_order);

    g_order.clear();
    RunExitCallbacks();
    EXPECT_EQ("", g_order) << "the run empties the list";
}

TEST(DestroyCallbacks, ConcurrentPushesLoseNoNode)
{
    constexpr int Threads = 8;
    constexpr int PerThread = 500;
    // Each thread uses only its own slots t * 500 + n, so no node is pushed twice; 8 × 500 = 4000
    // nodes in all.
    static std::vector<DestroyCallbackNode> nodes(Threads * PerThread);
    static std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            for (int n = 0; n < PerThread; ++n)
                PushDestroyCallback(nodes[t * PerThread + n], [] { ++calls; });
        });
    for (auto& thread : threads)
        thread.join();
    RunExitCallbacks();
    EXPECT_EQ(Threads * PerThread, calls.load());
}
