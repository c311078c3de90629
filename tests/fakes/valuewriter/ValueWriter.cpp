// Stand-in of the suite components that write the product's obfuscated values: stores one text as
// an obfuscated registry value under HKEY_LOCAL_MACHINE (64-bit view).
// Usage: ZodValueWriter <subkey> <value name> <text>. Exit code 0 when written, else the Win32 code.
#include "foundation/ObfuscatedRegKey.h"
#include "foundation/UniqueHandle.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main()
{
    int count = 0;
    const Vantic::UniqueLocalMem<wchar_t*> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!arguments || count != 4)
    {
        std::fprintf(stderr, "usage: ZodValueWriter <subkey> <value name> <text>\n");
        return ERROR_INVALID_PARAMETER;
    }
    wchar_t** argv = arguments.get();
    Vantic::CObfuscatedRegKey key;
    LONG result = key.Create(HKEY_LOCAL_MACHINE, argv[1], nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    if (result == ERROR_SUCCESS)
        result = key.SetStringValue(argv[2], argv[3]);
    if (result != ERROR_SUCCESS)
        std::fprintf(stderr, "ZodValueWriter: error %ld\n", result);
    return static_cast<int>(result);
}
