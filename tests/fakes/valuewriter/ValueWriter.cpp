// Stand-in of the suite components that write obfuscated settings: one obfuscated registry value
// under HKEY_LOCAL_MACHINE (64-bit view), a text or a DWORD, or one integer entry of an obfuscated
// INI file such as a logger's "log.ini".
// Usage: ZodValueWriter <subkey> <value name> <text>
//        ZodValueWriter /dword <subkey> <value name> <number>
//        ZodValueWriter /ini <file> <section> <key> <number>
// Exit code 0 when written, else the Win32 code.
#include "foundation/ObfuscatedIniReader.h"
#include "foundation/ObfuscatedRegKey.h"
#include "foundation/UniqueHandle.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace
{

// A decimal number that fills its whole text.
bool ParseNumber(const wchar_t* text, unsigned long& number)
{
    if (text == nullptr || !std::iswdigit(text[0]))
        return false;
    wchar_t* end = nullptr;
    number = std::wcstoul(text, &end, 10);
    return *end == L'\0';
}

LONG WriteRegistryValue(const wchar_t* subkey, const wchar_t* name, const wchar_t* text, bool dword)
{
    unsigned long number = 0;
    if (dword && !ParseNumber(text, number))
        return ERROR_INVALID_PARAMETER;
    Vantic::CObfuscatedRegKey key;
    LONG result = key.Create(HKEY_LOCAL_MACHINE, subkey, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    if (result != ERROR_SUCCESS)
        return result;
    return dword ? key.SetDWORDValue(name, static_cast<DWORD>(number)) : key.SetStringValue(name, text);
}

LONG WriteIniValue(const wchar_t* file, const wchar_t* section, const wchar_t* key, const wchar_t* text)
{
    unsigned long number = 0;
    if (!ParseNumber(text, number))
        return ERROR_INVALID_PARAMETER;
    // A file that does not exist yet loads empty and is created by the write.
    Vantic::CObfuscatedIniReader reader;
    reader.Load(file);
    return reader.WriteInt(section, key, static_cast<int>(number)) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

} // namespace

int main()
{
    int count = 0;
    const Vantic::UniqueLocalMem<wchar_t*> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    wchar_t** argv = arguments ? arguments.get() : nullptr;
    LONG result = ERROR_INVALID_PARAMETER;
    if (argv != nullptr && count == 4)
        result = WriteRegistryValue(argv[1], argv[2], argv[3], false);
    else if (argv != nullptr && count == 5 && std::wcscmp(argv[1], L"/dword") == 0)
        result = WriteRegistryValue(argv[2], argv[3], argv[4], true);
    else if (argv != nullptr && count == 6 && std::wcscmp(argv[1], L"/ini") == 0)
        result = WriteIniValue(argv[2], argv[3], argv[4], argv[5]);
    else
    {
        std::fprintf(stderr, "usage: ZodValueWriter <subkey> <value name> <text>\n"
                             "       ZodValueWriter /dword <subkey> <value name> <number>\n"
                             "       ZodValueWriter /ini <file> <section> <key> <number>\n");
        return ERROR_INVALID_PARAMETER;
    }
    if (result != ERROR_SUCCESS)
        std::fprintf(stderr, "ZodValueWriter: error %ld\n", result);
    return static_cast<int>(result);
}
