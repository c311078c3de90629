#include "tests/support/RunProcess.h"

#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::wstring Child(const wchar_t* arguments)
{
    return L"\"" + ZodTest::ProgramFolder() + L"\\run_process_child.exe\" " + arguments;
}

// The pipe breaks well before the process object is signalled: the exit code is still had.
TEST(RunProcess, WaitsForTheProgramAfterItsOutputEnds)
{
    std::string output;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(7u, ZodTest::RunProcess(Child(L"said 1500 7"), output, 20000));
    EXPECT_GE(GetTickCount64() - start, 1400u);
    EXPECT_EQ("said", output);
}

// A program out of time is ended: the mutex it owns is abandoned soon after the call.
TEST(RunProcess, AProgramThatOutlivesTheTimeGivesNoCodeAndIsEnded)
{
    const std::wstring mutex = L"ZodRunProcessChild-" + std::to_wstring(GetCurrentProcessId());
    std::string output;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(~0u, ZodTest::RunProcess(Child((L"slow 30000 0 " + mutex).c_str()), output, 3000));
    EXPECT_LT(GetTickCount64() - start, 7000u);
    ASSERT_EQ("slow", output) << "the program owned its mutex before its time ran out";

    // Gone with the program, or abandoned by it.
    const HANDLE owned = OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str());
    if (owned == nullptr)
    {
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
        return;
    }
    const DWORD wait = WaitForSingleObject(owned, 3000);
    EXPECT_EQ(WAIT_ABANDONED, wait) << "the program still runs";
    if (wait == WAIT_ABANDONED || wait == WAIT_OBJECT_0)
        ReleaseMutex(owned);
    CloseHandle(owned);
}

TEST(RunProcess, AProgramThatCannotStartGivesNoCode)
{
    std::string output;
    EXPECT_EQ(~0u,
              ZodTest::RunProcess(L"\"" + ZodTest::ProgramFolder() + L"\\no-such-program.exe\"", output));
    EXPECT_EQ("", output);
}

} // namespace
