/* A resource-only DLL: no runtime library, an entry point that accepts every notification. */
#include <windows.h>

BOOL WINAPI ZelResEntry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
