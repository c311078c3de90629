/* A module with nothing but a version resource of two translations, loaded by the tests. */
#include <windows.h>

__declspec(dllexport) int VersionedModuleMarker(void)
{
    return 42;
}
