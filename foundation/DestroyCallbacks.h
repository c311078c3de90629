// Process-wide list of destroy callbacks of lazily created singletons, run once at module exit.
#pragma once

namespace Vantic
{

struct DestroyCallbackNode
{
    void (*callback)() = nullptr;
    DestroyCallbackNode* next = nullptr;
};

// Call from inside the singleton's call-once body, after it was constructed. The node lives in
// static storage beside the singleton; the list never allocates.
void PushDestroyCallback(DestroyCallbackNode& node, void (*callback)());

// Runs every pushed callback, newest first, then empties the list. Registered for module exit
// before any other static object of the module, so it runs after their exit entries.
void RunExitCallbacks();

} // namespace Vantic
