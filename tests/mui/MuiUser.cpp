// A DLL that uses the MUI wrapper, so that a test sees what the wrapper does at this DLL's exit: on
// a real unload and while the process terminates.
#include "foundation/DestroyCallbacks.h"
#include "foundation/RtMuiImpl.h"

#include <windows.h>

namespace
{

Vantic::DestroyCallbackNode g_marker;

// Runs after the wrapper's own callback (the list runs newest first), into the stand-in's log.
void MarkExitRun()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"ZOD_VOVUZIV_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, "exit-run\n", 9, &written, nullptr);
    CloseHandle(file);
}

} // namespace

extern "C" __declspec(dllexport) LCID WINAPI UseMui()
{
    Vantic::PushDestroyCallback(g_marker, &MarkExitRun);
    return MuiGetMappedLocale();
}
