// Cases whose subject is created once per process run their scenario in a fresh child process of
// the same test program: the parent's case runs the child with a filter that selects one
// Scenario.<name> case, and the child's case sets up what it needs before its first use.
#pragma once

#include <windows.h>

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
    std::wstring command =
        L"\"" + std::wstring(program) + L"\" --gtest_color=no --gtest_filter=Scenario." + name;

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return ~0u;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    SetEnvironmentVariableW(ChildScenarioVariable, name.c_str());
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    SetEnvironmentVariableW(ChildScenarioVariable, nullptr);
    CloseHandle(writeEnd);
    DWORD code = ~0u;
    if (started)
    {
        char chunk[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, chunk, sizeof(chunk), &read, nullptr) && read > 0)
            output.append(chunk, read);
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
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
