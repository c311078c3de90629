// A small DLL for the signer checks to sign; it is never loaded.
#include <windows.h>

__declspec(dllexport) const char SampleMarker[] = "ZOD-SAMPLE-MARKER-0123456789";

__declspec(dllexport) int SampleValue(void)
{
    return 42;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
