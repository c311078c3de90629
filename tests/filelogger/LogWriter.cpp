// Test equipment: another process that logs into the same folder as the file logger tests.
// Usage: filelogger_writer <application> <writer id> <line count> [start event name]
// Exit code: the number of lines whose Write failed, or 100+ when it could not start.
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

int main(int argc, char** argv)
{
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
    for (int i = 0; i < count; ++i)
    {
        if (logger->LogNormal(L"writer.cpp", L"main", 1, L"writer %d line %d", id, i) != 0)
            ++failures;
    }
    logger->Release();
    return failures;
}
