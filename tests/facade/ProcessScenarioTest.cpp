// The facade's process-wide life: each scenario runs alone in a child process of this program
// (the facade is made once per process); what must hold after module exit the child's last exit
// step reports, and the parent checks.
#include "etwlogging/ETWTraceApi.h"
#include "etwlogging/FileLogger.h"
#include "etwlogging/LoggingFacade.h"
#include "foundation/Logging/internal_logging/Logger.h"
#include "foundation/StaticOrder.h"
#include "tests/facade/LoggingSwitch.h"
#include "tests/filelogger/LogFolders.h"
#include "tests/support/ChildScenario.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

using namespace ETWLogging;

namespace
{

constexpr const wchar_t* AppName = L"ZodFacadeScenario";

std::wstring LogFolder()
{
    // The log files of every scenario run go to this folder, under the application's own folder
    // that SetUp and TearDown remove.
    return ZodTest::KrLogsFolder() + L"\\" + AppName + L"\\facade_process_test";
}

// Every line of the scenario's log files.
std::vector<std::wstring> LogLines()
{
    std::vector<std::wstring> lines;
    // Reads at most three numbered files, facade_process_test000.log to
    // facade_process_test002.log, and joins their lines in file order.
    for (int index = 0; index < 3; ++index)
    {
        wchar_t name[32];
        _snwprintf(name, 32, L"\\facade_process_test%03d.log", index);
        const ZodTest::LogFile file = ZodTest::ReadLogFile(LogFolder() + name);
        lines.insert(lines.end(), file.lines.begin(), file.lines.end());
    }
    return lines;
}

bool AnyLineEndsWith(const std::wstring& tail)
{
    for (const std::wstring& line : LogLines())
    {
        // Checking the sizes first keeps the start position from wrapping round; with tail " x"
        // (2) and line "a" (1), the start 1 - 2 would become huge and compare would throw.
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

// --- What the child checks after module exit. Plain statics: nothing here has a destructor.

enum class ExitCheck
{
    None,
    Teardown,
    ForeignHandler,
};
// constinit makes these values fixed before any dynamic initialisation runs, so both the scenarios
// and the exit check can use them whatever order the static constructors take.
constinit ExitCheck g_exitCheck = ExitCheck::None;
constinit std::atomic<bool> g_loggerDeleted{false};
constinit std::atomic<bool> g_bridgeGoneBeforeLogger{false};
constinit std::atomic<int> g_debugLines{0};

// Receives what reaches it and counts it.
class CountingHandler : public Vantic::ILoggingHandler
{
public:
    // Counts every call and ignores what it was given.
    void Log(int32_t, const wchar_t*, const wchar_t*, int32_t, const wchar_t*) override { ++received; }
    std::atomic<int> received{0};
};
// The ForeignHandler scenario registers g_foreignHandler, and the probe trace API uses
// g_probeHandler to test whether the registry is free.
constinit CountingHandler g_foreignHandler;
constinit CountingHandler g_probeHandler;

// Writes "exit:<key>=<value>" straight to the standard output handle, which ExitReports parses in
// the parent. For example, Report("late-to-debugger", 1) writes "exit:late-to-debugger=1".
void Report(const char* key, long value)
{
    char line[96];
    const int length = _snprintf(line, sizeof(line), "exit:%s=%ld\n", key, value);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

// OutputDebugString raises these two codes; counting them and continuing execution tallies each
// debugger line and lets the call return normally.
LONG CALLBACK CountDebugOutput(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code != 0x40010006 && code != 0x4001000A) // DBG_PRINTEXCEPTION_C, DBG_PRINTEXCEPTION_WIDE_C
        return EXCEPTION_CONTINUE_SEARCH;
    ++g_debugLines;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// The last exit step: registered before the facade's teardown is, so it runs after it.
void CheckAfterModuleExit()
{
    // The parent process and the first two scenarios leave this at None, so they report nothing.
    if (g_exitCheck == ExitCheck::None)
        return;
    Report("enabled-after-teardown", IsLogLevelEnabled(LogLevelCritical));
    Report("logmessage-after-teardown",
           static_cast<long>(LogMessage(LogLevelCritical, L"late.cpp", L"Late::Call", 1, L"late")));
    // A snapshot, so that only the late message below counts toward "late-to-foreign".
    const int foreignBefore = g_foreignHandler.received;
    // Installed only now and placed first in the chain, so only debugger output from the late call
    // below is counted.
    AddVectoredExceptionHandler(1, &CountDebugOutput);
    // After teardown, this foundation message has no bridge. The parent expects it at the debugger
    // in the Teardown case and at the still-registered foreign handler in the ForeignHandler case.
    Vantic::CLogger::Log(2, L"late.cpp", L"Late::Foundation", 2, L"late %d", 7);
    Report("late-to-debugger", g_debugLines);
    if (g_exitCheck == ExitCheck::Teardown)
    {
        Report("logger-deleted", g_loggerDeleted);
        Report("bridge-gone-before-logger", g_bridgeGoneBeforeLogger);
    }
    if (g_exitCheck == ExitCheck::ForeignHandler)
        Report("late-to-foreign", g_foreignHandler.received - foreignBefore);
}

struct ExitCheckRegistration
{
    // atexit functions and static destructors run in reverse order of registration. A priority one
    // below FacadeTeardown constructs this object first, so its exit function runs after the
    // facade's teardown.
    ExitCheckRegistration() { std::atexit(&CheckAfterModuleExit); }
};
__attribute__((init_priority(::Vantic::StaticOrder::FacadeTeardown - 1)))
ExitCheckRegistration g_exitRegistration;

// The ETW logger's trace front in the teardown scenario: its unregistration shows the logger
// being deleted, and whether the bridge was gone from the handler registry by then.
class DeletionProbeTraceApi : public internal::ETWTraceApi
{
public:
    // Gives back a fixed handle and success, so the ETW logger can be built without real tracing.
    ULONG RegisterTraceGuidsW(WMIDPREQUEST, void*, const GUID*, ULONG, TRACE_GUID_REGISTRATION*,
                              const wchar_t*, const wchar_t*, TRACEHANDLE* handle) override
    {
        *handle = 0x7E57;
        return ERROR_SUCCESS;
    }
    // The logger's deletion unregisters its trace, so this call marks the moment of deletion.
    ULONG UnregisterTraceGuids(TRACEHANDLE) override
    {
        g_loggerDeleted = true;
        // Taken only when no other handler holds the registry.
        g_bridgeGoneBeforeLogger = Vantic::CLogger::RegisterHandler(&g_probeHandler) == ERROR_SUCCESS;
        // Undoing the probe's registration leaves the registry as it was for the late foundation
        // message in the exit check.
        if (g_bridgeGoneBeforeLogger)
            Vantic::CLogger::UnregisterHandler(&g_probeHandler);
        return ERROR_SUCCESS;
    }
    ULONG TraceEvent(TRACEHANDLE, EVENT_TRACE_HEADER*) override { return ERROR_SUCCESS; }
    TRACEHANDLE GetTraceLoggerHandle(void*) override { return ~static_cast<TRACEHANDLE>(0); }
    UCHAR GetTraceEnableLevel(TRACEHANDLE) override { return 0; }
    ULONG GetTraceEnableFlags(TRACEHANDLE) override { return 0; }
};

// --- The scenarios, each the first and only logging of its process.

class Scenario : public ZodTest::ChildScenario
{
};

TEST_F(Scenario, ACreationThatThrowsIsMadeAgainByTheNextCall)
{
    SetLoggingParameters(nullptr, AppName, nullptr, nullptr, 1);
    ZodTest::DebugOutputCapture debugOutput;
    // A baseline count, so that anything the failed creation kept would show as a difference.
    const std::ptrdiff_t live = ZodTest::LiveAllocations();
    // The first throwing allocation of the creation is the default log builder's.
    ZodTest::FailNextAllocation();
    // The facade is created by the first logging call, and this call's creation is the one that
    // throws.
    EXPECT_THROW(IsLogLevelEnabled(LogLevelError), std::bad_alloc);
    EXPECT_EQ(live, ZodTest::LiveAllocations()) << "the failed creation left nothing behind";

    Vantic::CLogger::Log(2, L"s.cpp", L"S::NoFacadeYet", 1, L"to the debugger");
    // Exactly one captured line: the message went to the debugger rather than to a partly made
    // facade.
    EXPECT_EQ(1u, debugOutput.Take().size()) << "no half-made facade carries foundation messages";

    EXPECT_EQ(1, IsLogLevelEnabled(LogLevelError)) << "the next call makes the facade";
    ASSERT_NE(nullptr, internal::GetLoggingFacade());
    EXPECT_NE(nullptr, dynamic_cast<CLogging*>(internal::GetLoggingFacade()->logger.get()));
    // Zero means the message was logged, and the check below finds its formatted text, "logged
    // after the retry", in the log files.
    EXPECT_EQ(0u, LogMessage(LogLevelError, L"s.cpp", L"S::Retry", 2, L"logged after the %s", L"retry"));
    EXPECT_TRUE(AnyLineEndsWith(L" logged after the retry"));
}

TEST_F(Scenario, NoLoggerCouldBeBuiltForTheLifeOfTheProcess)
{
    // An empty application name: both build attempts refuse it.
    SetLoggingParameters(nullptr, L"", nullptr, nullptr, 1);
    ZodTest::DebugOutputCapture debugOutput;
    EXPECT_EQ(0, IsLogLevelEnabled(LogLevelCritical));
    // With no logger, LogMessage gives ERROR_FUNCTION_FAILED rather than 0.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FUNCTION_FAILED),
              LogMessage(LogLevelCritical, L"s.cpp", L"S::G", 1, L"x"));
    ASSERT_NE(nullptr, internal::GetLoggingFacade()) << "the facade lives on without a logger";
    EXPECT_EQ(nullptr, internal::GetLoggingFacade()->logger);
    EXPECT_EQ(nullptr, internal::GetLoggingFacade()->registeredHandler);

    Vantic::CLogger::Log(2, L"s.cpp", L"S::Foundation", 2, L"no bridge");
    EXPECT_EQ(1u, debugOutput.Take().size()) << "no bridge: foundation messages go to the debugger";

    // Valid parameters after the facade exists change nothing; the failed creation is not tried
    // again.
    SetLoggingParameters(nullptr, AppName, nullptr, nullptr, 1);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FUNCTION_FAILED),
              LogMessage(LogLevelCritical, L"s.cpp", L"S::G", 3, L"y"))
        << "a creation without a logger is final";
}

TEST_F(Scenario, AHandlerRegisteredBeforeTheFirstCallKeepsTheRegistry)
{
    // Taken before the facade exists, so the facade's bridge is refused the registry later.
    ASSERT_EQ(static_cast<uint32_t>(ERROR_SUCCESS), Vantic::CLogger::RegisterHandler(&g_foreignHandler));
    SetLoggingParameters(nullptr, AppName, nullptr, nullptr, 1);
    // Snapshot before the facade is made; the bridge's refusal then adds exactly one message.
    const int refusals = g_foreignHandler.received;
    EXPECT_EQ(0u, LogMessage(LogLevelError, L"s.cpp", L"S::G", 1, L"through the facade"));
    EXPECT_TRUE(AnyLineEndsWith(L" through the facade"));
    EXPECT_EQ(nullptr, internal::GetLoggingFacade()->registeredHandler) << "the bridge stays unregistered";
    EXPECT_EQ(refusals + 1, g_foreignHandler.received) << "the refusal of the bridge reached the handler";

    Vantic::CLogger::Log(2, L"s.cpp", L"S::Foundation", 2, L"to the other handler");
    // The foundation message reaches only the foreign handler and never the log file.
    EXPECT_EQ(refusals + 2, g_foreignHandler.received);
    EXPECT_FALSE(AnyLineEndsWith(L" to the other handler"));
    // The parent expects "late-to-foreign" 1 and "late-to-debugger" 0 from this child.
    g_exitCheck = ExitCheck::ForeignHandler;
}

TEST_F(Scenario, TeardownUnregistersTheBridgeBeforeItDeletesTheLogger)
{
    // Installed before the first logging call, so the ETW logger that call builds uses the probe.
    internal::SetETWTraceApi(new DeletionProbeTraceApi()); // kept to the very end: the logger uses it
    EXPECT_EQ(0u, LogMessage(LogLevelError, L"s.cpp", L"S::G", 1, L"starts the ETW logger"));
    CLoggingFacade* facade = internal::GetLoggingFacade();
    ASSERT_NE(nullptr, facade);
    ASSERT_NE(nullptr, dynamic_cast<CLoggingIf_ex*>(facade->logger.get())) << "no switch: the ETW logger";
    ASSERT_NE(nullptr, facade->registeredHandler);
    // The probe handler is refused here. At teardown the same call succeeds only if the bridge was
    // unregistered first.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_STATE), Vantic::CLogger::RegisterHandler(&g_probeHandler))
        << "while the facade lives, the bridge holds the registry";
    g_exitCheck = ExitCheck::Teardown;
}

// --- The parent: one child process per scenario.

// The child's exit reports: "exit:<key>=<value>" lines.
std::map<std::string, long> ExitReports(const std::string& output)
{
    std::map<std::string, long> reports;
    // Each search restarts one past the previous "exit:". For "exit:logger-deleted=1\r\n", the key
    // starts five characters after "exit:" ("logger-deleted") and the value parses as 1. A
    // repeated key keeps its last value.
    for (size_t at = output.find("exit:"); at != std::string::npos; at = output.find("exit:", at + 1))
    {
        const size_t equals = output.find('=', at);
        const size_t end = output.find_first_of("\r\n", at);
        // Skips a report whose '=' is missing or lies on a later line.
        if (equals != std::string::npos && equals < end)
            reports[output.substr(at + 5, equals - at - 5)] =
                std::atol(output.substr(equals + 1, end - equals - 1).c_str());
    }
    return reports;
}

class FacadeProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With no switch key in the registry, each child builds the ETW logger. Removing the
        // folder lets each child start with no log files.
        ASSERT_TRUE(m_switch.Set(ZodTest::LoggingSwitch::Kind::MissingKey));
        ZodTest::RemoveTree(ZodTest::KrLogsFolder() + L"\\" + AppName);
    }
    void TearDown() override { ZodTest::RemoveTree(ZodTest::KrLogsFolder() + L"\\" + AppName); }

    ZodTest::MachineLogState m_logState;
    ZodTest::LoggingSwitch m_switch;
};

TEST_F(FacadeProcess, EachScenarioHoldsInAProcessOfItsOwn)
{
    struct Case
    {
        const wchar_t* scenario;
        std::map<std::string, long> afterExit;
    };
    // An empty map means the child's scenario leaves the exit check at None, so no exit reports
    // are checked.
    const Case cases[] = {
        {L"ACreationThatThrowsIsMadeAgainByTheNextCall", {}},
        {L"NoLoggerCouldBeBuiltForTheLifeOfTheProcess", {}},
        {L"AHandlerRegisteredBeforeTheFirstCallKeepsTheRegistry",
         {{"enabled-after-teardown", 0},
          {"logmessage-after-teardown", 0},
          {"late-to-foreign", 1},
          {"late-to-debugger", 0}}},
        {L"TeardownUnregistersTheBridgeBeforeItDeletesTheLogger",
         {{"logger-deleted", 1},
          {"bridge-gone-before-logger", 1},
          {"enabled-after-teardown", 0},
          {"logmessage-after-teardown", 0},
          {"late-to-debugger", 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.scenario)));
        std::string output;
        EXPECT_EQ(0u, ZodTest::RunChildScenario(c.scenario, output)) << output;
        // The child's summary must show that its one scenario ran and passed.
        EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
        const std::map<std::string, long> reports = ExitReports(output);
        for (const auto& [key, value] : c.afterExit)
        {
            const auto found = reports.find(key);
            // A missing report stops the whole test, not just this case.
            ASSERT_NE(reports.end(), found) << key << " not reported:\n" << output;
            EXPECT_EQ(value, found->second) << key;
        }
        // Clears the log files between children, so one scenario's lines cannot satisfy the next
        // scenario's AnyLineEndsWith.
        ZodTest::RemoveTree(ZodTest::KrLogsFolder() + L"\\" + AppName);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return ZodTest::ChildScenarioMain(argc, argv);
}
