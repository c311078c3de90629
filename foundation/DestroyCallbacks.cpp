#include "foundation/DestroyCallbacks.h"

#include "foundation/StaticOrder.h"

#include <atomic>
#include <cstdlib>

namespace Vantic
{

namespace
{

constinit std::atomic<DestroyCallbackNode*> g_head{nullptr};

// Exit entries run in reverse order of registration; being built first makes the walker come after
// every other static object's exit entry.
struct ExitRegistration
{
    ExitRegistration() { std::atexit(&RunExitCallbacks); }
};
ZOD_STATIC_ORDER(DestroyCallbackList) ExitRegistration g_exitRegistration;

} // namespace

void PushDestroyCallback(DestroyCallbackNode& node, void (*callback)())
{
    node.callback = callback;
    // Two singletons created for the first time on two threads may push at once; nothing walks the
    // list before exit, so linking after the exchange is enough.
    node.next = g_head.exchange(&node, std::memory_order_acq_rel);
}

void RunExitCallbacks()
{
    for (DestroyCallbackNode* node = g_head.load(std::memory_order_acquire); node != nullptr;
         node = node->next)
    {
        if (node->callback != nullptr)
            node->callback();
    }
    g_head.store(nullptr, std::memory_order_release);
}

} // namespace Vantic
