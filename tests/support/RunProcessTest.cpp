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

TEST(RunProcess, AProgramThatOutlivesTheTimeGivesNoCode)
{
    std::string output;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(~0u, ZodTest::RunProcess(Child(L"slow 10000 0"), output, 1000));
    EXPECT_LT(GetTickCount64() - start, 5000u);
}

TEST(RunProcess, AProgramThatCannotStartGivesNoCode)
{
    std::string output;
    EXPECT_EQ(~0u,
              ZodTest::RunProcess(L"\"" + ZodTest::ProgramFolder() + L"\\no-such-program.exe\"", output));
    EXPECT_EQ("", output);
}

} // namespace
