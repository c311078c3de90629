// Runs a second test program and waits for its end.
#pragma once

#include "foundation/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace TrustTest
{

// The program's exit code; 0xFFFFFFFF when it could not be started or did not end within a minute.
inline DWORD RunChild(const std::wstring& program, const std::wstring& arguments)
{
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return 0xFFFFFFFF;
    const Vantic::UniqueHandle process(started.hProcess);
    const Vantic::UniqueHandle thread(started.hThread);
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &code))
        return 0xFFFFFFFF;
    return code;
}

} // namespace TrustTest
