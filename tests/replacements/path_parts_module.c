/* Has no code of its own: the tests only need its path. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
