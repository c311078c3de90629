// The stand-in of the suite's MUI resource DLL records every call, so tests see which forwarder
// reached it, in which form and with which arguments. Each RtMUI function does what its Win32
// counterpart does and returns that result.
#pragma once

#include "tests/support/TestPaths.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace MuiTest
{

struct Call
{
    char name[24];    // the export that was called
    UINT_PTR args[6]; // the arguments before the language id, in order
    DWORD language;   // the language id of an "Ex" form; 0 for the plain forms
    DWORD reserved;   // the last argument
    UINT_PTR result;  // what the function returned
};

struct Calls
{
    LONG addRefs;
    LONG releases;
    LONG count; // calls recorded (at most MaxCalls are kept)
    static constexpr LONG MaxCalls = 256;
    Call calls[MaxCalls];
};

// Export "VoVuZivCalls". With the environment variable ZOD_VOVUZIV_LOG set to a file path, the
// stand-in also appends the name of every call to that file, one line each, so that a test can
// follow calls made while a process exits.
using CallsFunction = Calls*(WINAPI*)();

// Appends one line to the file named by ZOD_VOVUZIV_LOG, when that is set.
inline void AppendToCallLog(const char* line)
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
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    WriteFile(file, "\n", 1, &written, nullptr);
    CloseHandle(file);
}

inline std::wstring FakesFolder()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes";
}

// A folder laid out like the suite's common folder, holding the variant "common" or "lacking".
inline std::wstring CommonFolder(const wchar_t* variant = L"common")
{
    return FakesFolder() + L"\\vovuziv\\" + variant;
}

inline std::wstring StandInPath(const wchar_t* variant = L"common")
{
    return CommonFolder(variant) + L"\\Korvel\\Platform\\VoVuZiv.dll";
}

// The calls recorded by the loaded stand-in; null when it is not loaded.
inline Calls* CallsOf(HMODULE standIn)
{
    const auto get = standIn ? reinterpret_cast<CallsFunction>(
                                   reinterpret_cast<void*>(GetProcAddress(standIn, "VoVuZivCalls")))
                             : nullptr;
    return get ? get() : nullptr;
}

// How often the named export was called.
inline LONG CountCalls(const Calls* calls, const char* name)
{
    LONG count = 0;
    for (LONG i = 0; calls != nullptr && i < calls->count && i < Calls::MaxCalls; ++i)
        count += strcmp(calls->calls[i].name, name) == 0 ? 1 : 0;
    return count;
}

} // namespace MuiTest
