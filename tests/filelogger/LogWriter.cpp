// Test equipment: another process that logs into the same folder as the file logger tests, or that
// holds a folder's lock file the way a stopped writer or any other local process could.
// Usage: filelogger_writer <application> <writer id> <line count> [start event name [refused file]]
//        filelogger_writer --hold <lock file> lock|open <ready event name> <release event name>
// The refused file gets the numbers of the lines refused after the bounded wait for the folder's
// lock, one per line. Exit code: the number of lines whose Write failed otherwise (or failed at all,
// without a refused file), or 100+ when it could not start or, holding, could not let go.
#include "etwlogging/FileLogger.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::wstring Widen(const char* text)
{
    return std::wstring(text, text + strlen(text));
}

} // namespace

// Takes the lock file (an exclusive lock of all of it, or an open that shares nothing), says so, and
// keeps it until told to let go.
int Hold(const std::wstring& path, const std::string& how, const std::wstring& ready,
         const std::wstring& release)
{
    const bool lock = how == "lock";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, lock ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 103;
    OVERLAPPED start{};
    if (lock && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &start))
        return 104;
    const HANDLE readyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    const HANDLE releaseEvent = OpenEventW(SYNCHRONIZE, FALSE, release.c_str());
    if (readyEvent == nullptr || releaseEvent == nullptr || !SetEvent(readyEvent) ||
        WaitForSingleObject(releaseEvent, 60000) != WAIT_OBJECT_0)
        return 105;
    // Windows may free a lock some time after its handle closes.
    if (lock && !UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &start))
        return 107;
    CloseHandle(file);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 6 && strcmp(argv[1], "--hold") == 0)
        return Hold(Widen(argv[2]), argv[3], Widen(argv[4]), Widen(argv[5]));
    if (argc < 4)
        return 100;
    const std::wstring application = Widen(argv[1]);
    const int id = atoi(argv[2]);
    const int count = atoi(argv[3]);
    if (argc > 4)
    {
        const HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, Widen(argv[4]).c_str());
        if (start == nullptr || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0)
            return 102;
        CloseHandle(start);
    }
    ETWLogging::CLogging* logger = new ETWLogging::CLogging;
    logger->AddRef();
    if (logger->Initialize(application.c_str(), nullptr, nullptr, nullptr) != 0)
        return 101;
    int failures = 0;
    std::string refused;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t code = logger->LogNormal(L"writer.cpp", L"main", 1, L"writer %d line %d", id, i);
        if (code == ERROR_TIMEOUT && argc > 5)
            refused += std::to_string(i) + "\n";
        else if (code != 0)
            ++failures;
    }
    logger->Release();
    if (argc > 5)
    {
        const HANDLE file = CreateFileW(Widen(argv[5]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (file == INVALID_HANDLE_VALUE ||
            !WriteFile(file, refused.data(), static_cast<DWORD>(refused.size()), &written, nullptr))
            return 106;
        CloseHandle(file);
    }
    return failures;
}
