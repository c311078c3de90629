// Stand-in of the suite's component-version object (IKrVersion). Its answers and what it saw are
// one record in the DLL, reached through its export "ComponentVersionState"; a test loads the DLL
// from its registered path (the same module COM then uses) and sets the answers.
#pragma once

#include <windows.h>

namespace ComponentVersion
{

// One operation's answer: its HRESULT, its code and its text (none when hasText is false).
struct Answer
{
    HRESULT result;
    long code;
    BOOL hasText;
    wchar_t text[512];
};

struct State
{
    HRESULT createResult; // what CreateInstance answers; an object only for S_OK
    BOOL noObject;        // with createResult S_OK: success without an object
    Answer version;       // GetVersionText
    Answer component;     // GetComponentText
    LONG created;         // objects made
    LONG live;            // objects not yet destroyed
    LONG calls;           // calls of both operations
};
using StateFunction = State*(WINAPI*)();

// The answers of a fresh load.
inline void Reset(State& state)
{
    state = State{};
    state.createResult = S_OK;
    state.version = {S_OK, 0, TRUE, L"SuiteVersion=20.1.0.120\n"};
    state.component = {S_OK, 0, TRUE, L"zelflt.sys=20.1.0.12\n"};
}

} // namespace ComponentVersion
