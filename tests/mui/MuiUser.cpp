// A DLL that uses the MUI wrapper, so that a test sees what the wrapper does at this DLL's exit: on
// a real unload and while the process terminates.
#include "foundation/DestroyCallbacks.h"
#include "foundation/RtMuiImpl.h"
#include "tests/fakes/vovuziv/VoVuZivStandIn.h"

#include <windows.h>

namespace
{

Vantic::DestroyCallbackNode g_marker;

// Runs after the wrapper's own callback (the list runs newest first), into the stand-in's log.
void MarkExitRun()
{
    MuiTest::AppendToCallLog("exit-run");
}

} // namespace

extern "C" __declspec(dllexport) LCID WINAPI UseMui()
{
    Vantic::PushDestroyCallback(g_marker, &MarkExitRun);
    return MuiGetMappedLocale();
}
