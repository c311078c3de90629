// The stand-in of the suite's MUI resource DLL records every call, so tests see which forwarder
// reached it, in which form and with which arguments. Each RtMUI function does what its Win32
// counterpart does and returns that result.
#pragma once

#include <windows.h>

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

} // namespace MuiTest
