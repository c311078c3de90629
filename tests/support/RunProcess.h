// Runs a program to its end and collects what it writes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace ZodTest
{

// Runs the command line, appends the program's standard output and error to output and returns
// its exit code; ~0u when it could not be started or has not ended within the time (said on the
// standard error, with the failing call's error code; a program out of time is ended).
inline DWORD RunProcess(std::wstring commandLine, std::string& output, DWORD timeoutMs = 60000)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
    {
        std::fprintf(stderr, "RunProcess: CreatePipe failed with %lu\n", GetLastError());
        return ~0u;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    const DWORD startError = GetLastError();
    CloseHandle(writeEnd);
    DWORD code = ~0u;
    if (!started)
        std::fprintf(stderr, "RunProcess: CreateProcessW failed with %lu\n", startError);
    else
    {
        // Reads until the program has ended and its output is drained: a process it started (Wine
        // starts its own services that way) may keep the pipe open long after.
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        bool ended = false;
        for (;;)
        {
            DWORD available = 0;
            if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
                break; // every writer is gone
            if (available > 0)
            {
                char chunk[4096];
                DWORD read = 0;
                if (!ReadFile(readEnd, chunk, available < sizeof(chunk) ? available : sizeof(chunk), &read,
                              nullptr))
                    break;
                output.append(chunk, read);
                continue;
            }
            if (ended || GetTickCount64() >= deadline)
                break;
            ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
        }
        // The pipe often breaks before the process object is signalled: the rest of the time is the
        // program's to end in.
        const ULONGLONG now = GetTickCount64();
        const DWORD rest = ended || now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        if (WaitForSingleObject(process.hProcess, rest) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        else
        {
            std::fprintf(stderr, "RunProcess: the program has not ended within %lu ms\n",
                         static_cast<unsigned long>(timeoutMs));
            TerminateProcess(process.hProcess, ~0u); // nothing of it outlives the call
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return code;
}

} // namespace ZodTest
