// The facade with the ETW logger: no switch, no start-up parameters, a recording trace session.
#include "etwlogging/ETWLogging.h"
#include "etwlogging/LoggingFacade.h"
#include "foundation/Logging/internal_logging/Logger.h"
#include "tests/facade/LoggingSwitch.h"
#include "tests/support/RecordingETWTraceApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace ETWLogging;

namespace
{

// Installed before anything logs, and kept past the tests: the facade's logger uses it to the end.
ZodTest::RecordingETWTraceApi* g_trace = nullptr;

// SetUp runs once, before any test. The trace API is created first so that the facade's logger,
// made later on the first logging call, picks it up. MissingKey leaves no switch, which means the
// ETW logger.
class EtwFacadeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_trace = new ZodTest::RecordingETWTraceApi();
        ASSERT_TRUE(m_switch.Set(ZodTest::LoggingSwitch::Kind::MissingKey));
    }

private:
    ZodTest::LoggingSwitch m_switch;
};

// Registered during static initialisation, so the environment exists before the tests start.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new EtwFacadeEnvironment);

// The message is taken from the event's second data item, byte by byte. With fewer than two items
// the result is empty.
std::string MessageOf(const ZodTest::RecordingETWTraceApi::Event& event)
{
    if (event.data.size() < 2)
        return {};
    return std::string(event.data[1].begin(), event.data[1].end());
}

} // namespace

// Must run first: it makes the process's first logging calls.
TEST(EtwFacade, ConcurrentFirstCallsCreateOneFacadeWithTheDefaultParameters)
{
    // Eight threads spin until go is set, so their first logging calls race. Every thread must get
    // the same facade pointer.
    constexpr int Threads = 8;
    std::vector<CLoggingFacade*> seen(Threads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            IsLogLevelEnabled(LogLevelError);
            seen[t] = internal::GetLoggingFacade();
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(nullptr, seen[0]);
    for (CLoggingFacade* facade : seen)
        EXPECT_EQ(seen[0], facade);

    CETWLogging* logger = dynamic_cast<CETWLogging*>(seen[0]->logger.get());
    ASSERT_NE(nullptr, logger) << "no switch: the ETW logger";
    std::wstring name;
    logger->GetApplicationName(name);
    // No parameters were set, so the defaults show: "_no_group" as the name, "_no_host" as the
    // suffix, joined with the module by a backslash.
    EXPECT_EQ(L"_no_group", name);
    EXPECT_EQ(L"_no_host", logger->Suffix());
    logger->GetQualifiedName(name);
    EXPECT_EQ(L"_no_group\\facade_etw_test", name)
        << "the default module is the library's own: here the program";
    EXPECT_TRUE(g_trace->Registrations().empty()) << "IsLogLevelEnabled does not start the logger";
}

TEST(EtwFacade, MessagesBecomeEventsAndTheThresholdIsAppliedInside)
{
    // The first LogMessage starts the provider (one registration), and only then is the session
    // enabled. Events from before that are cleared.
    const TRACEHANDLE session = g_trace->AddSession(4, 0);
    EXPECT_EQ(0u, LogMessage(LogLevelError, L"f.cpp", L"F::Start", 1, L"starts the provider"));
    ASSERT_EQ(1u, g_trace->Registrations().size());
    ASSERT_EQ(ERROR_SUCCESS, g_trace->Enable(session));
    g_trace->ClearEvents();

    EXPECT_EQ(0u, LogMessage(LogLevelError, L"f.cpp", L"F::G", 2, L"%s=%d", L"answer", 42));
    // With the session at level 4, the Error event passes with header level 4 and the Warning
    // event is dropped inside the logger.
    EXPECT_EQ(0u, LogMessage(LogLevelWarning, L"f.cpp", L"F::G", 3, L"below the session's level"));
    std::vector<ZodTest::RecordingETWTraceApi::Event> events = g_trace->Events();
    ASSERT_EQ(1u, events.size()) << "a level below the threshold is skipped without asking first";
    EXPECT_EQ(4, events[0].header.Class.Level);
    EXPECT_EQ("answer=42", MessageOf(events[0]));

    g_trace->ClearEvents();
    // A forced send failure still returns 0 and still records the event, so the failure is not
    // passed to the caller. It is reset afterwards to spare later tests.
    g_trace->traceEventResult = ERROR_INVALID_HANDLE;
    EXPECT_EQ(0u, LogMessage(LogLevelCritical, L"f.cpp", L"F::G", 4, L"send fails"));
    EXPECT_EQ(1u, g_trace->Events().size());
    g_trace->traceEventResult = ERROR_SUCCESS;
}

TEST(EtwFacade, FoundationMessagesArriveThroughTheBridge)
{
    g_trace->ClearEvents();
    // Foundation level 2 arrives as an Error event, while level 1 is filtered out by the session's
    // level.
    Vantic::CLogger::Log(2, L"Vantic.cpp", L"Vantic::Fails", 9, L"code %d", 5);
    Vantic::CLogger::Log(1, L"Vantic.cpp", L"Vantic::Works", 10, L"fine");
    const std::vector<ZodTest::RecordingETWTraceApi::Event> events = g_trace->Events();
    ASSERT_EQ(1u, events.size()) << "Normal is below the session's level 4; the logger filters bridged lines";
    EXPECT_EQ(4, events[0].header.Class.Level) << "foundation errors arrive as Error";
    EXPECT_EQ("code 5", MessageOf(events[0]));
}
