// Cases whose subject is created once per process run their scenario in a fresh child process of
// the same test program: the parent's case runs the child with a filter that selects one
// Scenario.<name> case, and the child's case sets up what it needs before its first use.
#pragma once

#include <windows.h>

#include "tests/support/RunProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace ZodTest
{

constexpr const wchar_t* ChildScenarioVariable = L"ZOD_CHILD_SCENARIO";

inline bool InChildScenario()
{
    return GetEnvironmentVariableW(ChildScenarioVariable, nullptr, 0) != 0;
}

// Runs Scenario.<name> of this program in a child process and returns its exit code; the child's
// output is appended to output.
inline DWORD RunChildScenario(const std::wstring& name, std::string& output)
{
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    SetEnvironmentVariableW(ChildScenarioVariable, name.c_str());
    const DWORD code = RunProcess(
        L"\"" + std::wstring(program) + L"\" --gtest_color=no --gtest_filter=Scenario." + name, output);
    SetEnvironmentVariableW(ChildScenarioVariable, nullptr);
    return code;
}

inline void ExpectChildScenarioPasses(const std::wstring& name)
{
    std::string output;
    EXPECT_EQ(0u, RunChildScenario(name, output)) << output;
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
}

// The fixture of the child's cases: skipped in the parent; in the child SetUpScenario and
// TearDownScenario run around the case.
class ChildScenario : public ::testing::Test
{
protected:
    void SetUp() final
    {
        if (!InChildScenario())
            GTEST_SKIP() << "runs in a child process only";
        SetUpScenario();
    }
    void TearDown() final
    {
        if (InChildScenario())
            TearDownScenario();
    }
    virtual void SetUpScenario() {}
    virtual void TearDownScenario() {}
};

// Runs every named scenario as a case of its own.
class ScenarioInChild : public ::testing::TestWithParam<const wchar_t*>
{
public:
    static std::string Name(const ::testing::TestParamInfo<const wchar_t*>& info)
    {
        const std::wstring name = info.param;
        return std::string(name.begin(), name.end());
    }
};

// main of such a program: the parent runs every case but the scenarios.
inline int ChildScenarioMain(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!InChildScenario() && GTEST_FLAG_GET(filter) == "*")
        GTEST_FLAG_SET(filter, "-Scenario.*");
    return RUN_ALL_TESTS();
}

} // namespace ZodTest
