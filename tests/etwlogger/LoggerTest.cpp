/*
 * Tests the ETW logger end to end against a recording trace API. It covers registration on Start,
 * session enable and disable notifications reaching the listener, the severity threshold and level
 * mapping, the event header and payload layout, UTF-8 conversion and truncation of messages,
 * unregistration, InitializeEx rules and who owns a given listener. The fixture rewrites the tag
 * key and makes a fresh logger per test, and its helpers keep the order a session test needs:
 * Init, then Start, then a session enable. Each event carries two data blocks: block 0 is a binary
 * payload decoded by PayloadReader and block 1 holds the message bytes.
 */
#include "etwlogging/ETWLogging.h"
#include "etwlogging/ErrorCodes.h"

#include "../support/RecordingETWTraceApi.h"
#include "PayloadReader.h"
#include "TagKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

using ETWLogging::CETWLogging;
using ETWLogging::LoggingConfigListenerIf;
using ETWLogging::internal::ETWEventClassGuid;
using namespace ZodTest;

namespace
{

const std::wstring Tag = L"ZodEtwLoggerTest";
constexpr GUID ProviderGuid = {0x4E5F6071, 0x8293, 0x44A5, {0xB6, 0xC7, 0xD8, 0xE9, 0xFA, 0x0B, 0x1C, 0x2D}};
// The test program carries a version resource whose FileVersion reads "7, 3, 0, 12".
const std::wstring ExpectedModuleVersion = L"7.3.0.12";
const std::wstring ProgramFile = L"etwlogger_test.exe";

// Builds a byte string from block 1, the UTF-8 message; at() throws if the event has fewer than
// two blocks.
std::string Message(const RecordingETWTraceApi::Event& e)
{
    return std::string(e.data.at(1).begin(), e.data.at(1).end());
}

// Decodes block 0 and checks that nothing trails the decoded fields and that the recorded message
// byte count equals block 1's size.
DecodedPayload Payload(const RecordingETWTraceApi::Event& e)
{
    size_t leftOver = 0;
    DecodedPayload p = PayloadReader::Decode(e.data.at(0), &leftOver);
    EXPECT_EQ(0u, leftOver) << "nothing follows the message byte count";
    EXPECT_EQ(e.data.at(1).size(), p.messageBytes);
    return p;
}

class EtwLoggerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TagPath(Tag).c_str());
        ASSERT_TRUE(WriteTagKey(Tag, SettingsFor(ProviderGuid)));
        m_logger = std::make_unique<CETWLogging>();
    }

    uint32_t Init(const wchar_t* app = L"TestApp", const wchar_t* suffix = L"sfx",
                  LoggingConfigListenerIf* listener = nullptr)
    {
        return m_logger->InitializeEx(Tag.c_str(), app, GetModuleHandleW(nullptr), suffix, listener);
    }

    // Started, enabled by a session at the given level.
    TRACEHANDLE StartWithSession(UCHAR level)
    {
        EXPECT_EQ(0u, Init());
        EXPECT_EQ(0u, m_logger->Start());
        // The second AddSession argument is the session's flags, which the listener receives as
        // its flags argument.
        const TRACEHANDLE session = m_trace.AddSession(level, 0);
        EXPECT_EQ(0u, m_trace.Enable(session));
        return session;
    }

    RegistryRestore m_restore{{LoggingRoot, TagPath(Tag)}};
    RecordingETWTraceApi m_trace;
    std::unique_ptr<CETWLogging> m_logger;
};

// Records what reaches it; throws on demand to show the callback's guard.
class ProbeListener : public LoggingConfigListenerIf
{
public:
    // One entry per notification, in the order they arrive.
    struct Call
    {
        bool enable;
        uint32_t level;
        uint32_t flags;
    };
    // The call log and the destroyed flag live with the test, so they stay readable after the
    // logger has deleted the probe.
    ProbeListener(std::vector<Call>& calls, bool& destroyed) : m_calls(calls), m_destroyed(destroyed) {}
    ~ProbeListener() override { m_destroyed = true; }
    void OnConfigurationChange(bool enable, uint32_t level, uint32_t flags) override
    {
        m_calls.push_back({enable, level, flags});
        // The call is recorded before throwing, so a failing notification still counts.
        if (throwOnNext)
            throw std::runtime_error("listener failed");
    }
    bool throwOnNext = false;

private:
    std::vector<Call>& m_calls;
    bool& m_destroyed;
};

TEST_F(EtwLoggerTest, RegistersOnceOnStart)
{
    ASSERT_EQ(0u, Init());
    // Only Start registers the provider, and a second Start does not register again.
    EXPECT_TRUE(m_trace.Registrations().empty()) << "initialising does not register";
    ASSERT_EQ(0u, m_logger->Start());
    ASSERT_EQ(0u, m_logger->Start());

    const auto regs = m_trace.Registrations();
    ASSERT_EQ(1u, regs.size());
    EXPECT_TRUE(IsEqualGUID(ProviderGuid, regs[0].controlGuid))
        << "the tag's provider GUID is the control GUID";
    ASSERT_EQ(1u, regs[0].eventClasses.size());
    EXPECT_TRUE(IsEqualGUID(ETWEventClassGuid, regs[0].eventClasses[0]));
    // The event class GUID is checked against a fixed literal, so a change to the constant shows
    // up here.
    const GUID documented = {0x3B7E9F42, 0xA1D6, 0x4C58, {0x9E, 0x27, 0x51, 0xF8, 0xB3, 0xC6, 0xD0, 0x4A}};
    EXPECT_TRUE(IsEqualGUID(documented, ETWEventClassGuid));
    // The context is the logger itself, which is how the callback reaches it.
    EXPECT_EQ(m_logger.get(), regs[0].context);
    EXPECT_NE(nullptr, regs[0].callback);
    EXPECT_FALSE(regs[0].mofImagePathGiven);
    EXPECT_FALSE(regs[0].mofResourceNameGiven);
}

// A refused registration returns its error once; the logger then counts as started, so Start gives
// 0 without trying again, writes return 0 and Uninitialize has no handle to unregister.
TEST_F(EtwLoggerTest, FailedRegistrationIsReportedOnce)
{
    ASSERT_EQ(0u, Init());
    m_trace.registerResult = ERROR_ACCESS_DENIED;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_ACCESS_DENIED), m_logger->Start());
    EXPECT_EQ(0u, m_logger->Start()) << "counts as started";
    EXPECT_EQ(1u, m_trace.Registrations().size());
    EXPECT_EQ(0u, m_logger->WriteEx(4, L"f", L"g", 1, L"goes nowhere"));
    EXPECT_EQ(0u, m_logger->Uninitialize());
    EXPECT_TRUE(m_trace.Unregistrations().empty()) << "no handle to unregister";
}

TEST_F(EtwLoggerTest, SessionEnablesAndDisables)
{
    ASSERT_EQ(0u, Init());
    ASSERT_EQ(0u, m_logger->Start());
    const TRACEHANDLE first = m_trace.AddSession(5, 0x30);
    ASSERT_EQ(0u, m_trace.Enable(first));
    // The recording API runs the callback on another thread, so the logger's state is written off
    // the test thread.
    EXPECT_NE(GetCurrentThreadId(), m_trace.LastCallbackThread()) << "notifications come on another thread";
    EXPECT_TRUE(m_logger->IsEnabled());
    EXPECT_EQ(5u, m_logger->GetSeverity());

    // At severity 5 a level-4 error is dropped and only the level-5 critical reaches the session.
    m_logger->LogError(L"f", L"g", 1, L"below the session's level");
    m_logger->LogCritical(L"f", L"g", 2, L"at it");
    auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(first, events[0].session);
    EXPECT_EQ("at it", Message(events[0]));

    // Disabling also stops logging, so the critical below is not sent.
    ASSERT_EQ(0u, m_trace.Disable(first));
    EXPECT_FALSE(m_logger->IsEnabled());
    m_logger->LogCritical(L"f", L"g", 3, L"disabled");
    EXPECT_EQ(1u, m_trace.Events().size());

    // The disable forgot the session, so another one can take over.
    const TRACEHANDLE second = m_trace.AddSession(2, 0);
    // The second session's level 2 becomes the threshold, and its handle is the one events are
    // sent to.
    ASSERT_EQ(0u, m_trace.Enable(second));
    EXPECT_EQ(2u, m_logger->GetSeverity());
    m_logger->LogWarning(L"f", L"g", 4, L"to the second");
    events = m_trace.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(second, events[1].session);
}

TEST_F(EtwLoggerTest, OnlyTheHeldSessionCounts)
{
    const TRACEHANDLE held = StartWithSession(4);
    // While a session is held, another session's enable is ignored but its disable still disables
    // the logger.
    const TRACEHANDLE other = m_trace.AddSession(1, 0);
    EXPECT_EQ(0u, m_trace.Enable(other));
    EXPECT_EQ(4u, m_logger->GetSeverity()) << "a second session's enable changes nothing";

    EXPECT_EQ(0u, m_trace.Disable(other));
    EXPECT_FALSE(m_logger->IsEnabled()) << "any session's disable reaches the listener";

    // Re-enabling by hand shows the held handle survived, because only that session's disable
    // would forget it.
    m_logger->SetEnabled(true);
    m_logger->LogCritical(L"f", L"g", 1, L"still held");
    const auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(held, events[0].session) << "only the held session's disable forgets it";
}

TEST_F(EtwLoggerTest, RefusedNotifications)
{
    ASSERT_EQ(0u, Init());
    ASSERT_EQ(0u, m_logger->Start());
    // A threshold of 5 makes it visible whether any refused notification changed the severity.
    m_logger->SetSeverity(5);

    // 0xBAD names no known session, so the handle query's error is returned.
    EXPECT_EQ(static_cast<ULONG>(ERROR_INVALID_HANDLE), m_trace.Deliver(WMI_ENABLE_EVENTS, 0xBAD))
        << "a control buffer naming no session gives the handle query's error";
    // A level-0 enable returns 0 and leaves the threshold alone, yet the logger still holds that
    // session, as the event below shows.
    const TRACEHANDLE levelZero = m_trace.AddSession(0, 0);
    EXPECT_EQ(0u, m_trace.Enable(levelZero)) << "level 0: the cleared last error";
    EXPECT_EQ(5u, m_logger->GetSeverity()) << "level 0 does not reach the listener";
    const TRACEHANDLE session = m_trace.AddSession(4, 0);
    // Any request other than an enable or disable, or a notification without context, gives
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(static_cast<ULONG>(ERROR_INVALID_PARAMETER), m_trace.Deliver(WMI_GET_ALL_DATA, session));
    EXPECT_EQ(static_cast<ULONG>(ERROR_INVALID_PARAMETER),
              m_trace.DeliverWithoutContext(WMI_ENABLE_EVENTS, session));
    EXPECT_EQ(5u, m_logger->GetSeverity());

    m_logger->LogCritical(L"f", L"g", 1, L"x");
    const auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(levelZero, events[0].session) << "the level-0 session was held all the same";
}

TEST_F(EtwLoggerTest, GivenListenerIsOwnedAndGuarded)
{
    std::vector<ProbeListener::Call> calls;
    bool destroyed = false;
    // Allocated with new because after a successful InitializeEx the logger owns and deletes the
    // listener.
    auto* probe = new ProbeListener(calls, destroyed);
    ASSERT_EQ(0u, Init(L"TestApp", nullptr, probe));
    // InitializeEx notifies the listener once with enabled, level 3 and flags 0.
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].enable);
    EXPECT_EQ(3u, calls[0].level);
    EXPECT_EQ(0u, calls[0].flags);

    ASSERT_EQ(0u, m_logger->Start());
    const TRACEHANDLE session = m_trace.AddSession(4, 0xA5);
    ASSERT_EQ(0u, m_trace.Enable(session));
    ASSERT_EQ(2u, calls.size());
    EXPECT_TRUE(calls[1].enable);
    EXPECT_EQ(4u, calls[1].level);
    EXPECT_EQ(0xA5u, calls[1].flags);

    // The disable carries the current threshold, so setting 2 first makes that visible.
    m_logger->SetSeverity(2);
    ASSERT_EQ(0u, m_trace.Disable(session));
    ASSERT_EQ(3u, calls.size());
    EXPECT_FALSE(calls[2].enable);
    EXPECT_EQ(2u, calls[2].level) << "the disable passes the current threshold";

    // The exception is caught in the trace callback and turned into TRACE_CONTROL_EXCEPTION
    // instead of escaping to the trace API.
    probe->throwOnNext = true;
    EXPECT_EQ(ETWLogging::TRACE_CONTROL_EXCEPTION, m_trace.Enable(session))
        << "an exception in the notification is caught";

    // Destroying the logger deletes the listener it owns.
    m_logger.reset();
    EXPECT_TRUE(destroyed);
}

TEST_F(EtwLoggerTest, ThresholdRule)
{
    // A level-1 session so that only each case's own severity filters.
    StartWithSession(1);
    struct Case
    {
        uint32_t severity;
        uint32_t level;
        bool sent;
        UCHAR classLevel;
    };
    // At severity 5 level 4 is dropped but level 3 still passes; at severity 6 levels 6 and 7 are
    // sent with class level 3 and level 5 is dropped; level 0 is dropped even at severity 1.
    const Case cases[] = {
        {3, 2, false, 0}, {3, 3, true, 3}, {3, 4, true, 4},  {5, 3, true, 3},
        {5, 4, false, 0}, {5, 5, true, 5}, {1, 1, true, 1},  {1, 2, true, 2},
        {6, 6, true, 3},  {6, 7, true, 3}, {6, 5, false, 0}, {1, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        // Clearing between cases makes the event count reflect only this case.
        m_trace.ClearEvents();
        m_logger->SetSeverity(c.severity);
        EXPECT_EQ(c.sent, m_logger->IsLevelEnabled(c.level)) << c.severity << "/" << c.level;
        EXPECT_EQ(0u, m_logger->WriteEx(c.level, L"f", L"g", 1, L"text"));
        const auto events = m_trace.Events();
        ASSERT_EQ(c.sent ? 1u : 0u, events.size()) << "severity " << c.severity << ", level " << c.level;
        if (c.sent)
        {
            EXPECT_EQ(c.classLevel, events[0].header.Class.Level) << "level " << c.level;
        }
    }

    m_trace.ClearEvents();
    m_logger->SetSeverity(1);
    // A disabled logger sends nothing from either WriteEx or Log, even at severity 1 with level 5,
    // and WriteEx still returns 0.
    m_logger->SetEnabled(false);
    EXPECT_EQ(0u, m_logger->WriteEx(5, L"f", L"g", 1, L"disabled"));
    m_logger->Log(5, L"f", L"g", 1, L"%s", L"disabled");
    EXPECT_TRUE(m_trace.Events().empty());
}

TEST_F(EtwLoggerTest, PerLevelOperationsUseTheirLevels)
{
    StartWithSession(1);
    m_logger->LogNormal(L"f", L"g", 1, L"n");
    m_logger->LogWarning(L"f", L"g", 1, L"w");
    m_logger->LogInformation(L"f", L"g", 1, L"i");
    m_logger->LogError(L"f", L"g", 1, L"e");
    m_logger->LogCritical(L"f", L"g", 1, L"c");
    // Write takes the level after the line number; level 6 goes out with class level 3.
    m_logger->Write(L"f", L"g", 1, 6, L"six");
    const auto events = m_trace.Events();
    ASSERT_EQ(6u, events.size());
    const UCHAR levels[] = {1, 2, 3, 4, 5, 3};
    const char* texts[] = {"n", "w", "i", "e", "c", "six"};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(levels[i], events[i].header.Class.Level);
        EXPECT_EQ(texts[i], Message(events[i]));
    }
}

TEST_F(EtwLoggerTest, EventHeaderAndPayloadByteForByte)
{
    const TRACEHANDLE session = StartWithSession(1);
    DWORD loggingThread = 0;
    // Logging from a worker thread shows that the payload's thread ID is the caller's, not the
    // test thread's.
    std::thread worker([&] {
        loggingThread = GetCurrentThreadId();
        m_logger->LogWarning(L"src\\file.cpp", L"Func", 42, L"value %d %s", 7, L"wide");
    });
    worker.join();

    const auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    const auto& e = events[0];
    EXPECT_EQ(session, e.session);
    EXPECT_EQ(80u, e.header.Size);
    EXPECT_EQ(0x00120000u, e.header.Flags);
    EXPECT_TRUE(IsEqualGUID(ETWEventClassGuid, e.header.Guid));
    EXPECT_EQ(1u, e.header.Class.Type);
    EXPECT_EQ(2u, e.header.Class.Version);
    EXPECT_EQ(2u, e.header.Class.Level);
    EXPECT_EQ(0u, e.header.FieldTypeFlags);
    // The header leaves thread, process and time stamp at zero; the payload carries the process
    // and thread IDs instead.
    EXPECT_EQ(0u, e.header.ThreadId);
    EXPECT_EQ(0u, e.header.ProcessId);
    EXPECT_EQ(0, e.header.TimeStamp.QuadPart);
    EXPECT_EQ(0u, e.header.ClientContext);
    ASSERT_EQ(2u, e.fields.size());
    for (const auto& f : e.fields)
        EXPECT_EQ(0u, f.DataType);

    const DecodedPayload p = Payload(e);
    EXPECT_EQ(GetCurrentProcessId(), p.processId);
    EXPECT_EQ(loggingThread, p.threadId) << "the calling thread";
    EXPECT_EQ(ProgramFile, p.processImageName);
    EXPECT_EQ(L"src\\file.cpp", p.file);
    EXPECT_EQ(L"Func", p.function);
    EXPECT_EQ(42, p.line);
    EXPECT_EQ(ProgramFile, p.moduleFileName) << "the module that holds the logging library";
    EXPECT_EQ(ExpectedModuleVersion, p.moduleVersion);
    EXPECT_EQ(L"TestApp", p.applicationName);
    EXPECT_EQ("value 7 wide", Message(e));

    // The module information also keeps the full path, which must end in a backslash and the
    // program file name.
    const auto& info = ETWLogging::internal::GetModuleInformation();
    EXPECT_EQ(ProgramFile, info.fileName);
    EXPECT_EQ(L"\\" + ProgramFile, info.fullPath.substr(info.fullPath.size() - ProgramFile.size() - 1));
}

TEST_F(EtwLoggerTest, AbsentNamesAreEmptyAndLongNamesCountModulo65536)
{
    StartWithSession(1);
    // Null file and function names are written as empty strings, and a negative line number is
    // kept.
    m_logger->WriteEx(4, nullptr, nullptr, -7, L"no names");
    // A 65540-character name is counted as 65540 mod 65536 = 4 characters, so only "head" is
    // decoded.
    std::wstring longFile(65536 + 4, L'x');
    longFile.replace(0, 4, L"head");
    m_logger->WriteEx(4, longFile.c_str(), L"F", 1, L"long");
    const auto events = m_trace.Events();
    ASSERT_EQ(2u, events.size());
    DecodedPayload p = Payload(events[0]);
    EXPECT_EQ(L"", p.file);
    EXPECT_EQ(L"", p.function);
    EXPECT_EQ(-7, p.line);
    p = Payload(events[1]);
    EXPECT_EQ(L"head", p.file);
    EXPECT_EQ(L"F", p.function);
    EXPECT_EQ("long", Message(events[1]));
}

TEST_F(EtwLoggerTest, MessageIsUtf8)
{
    StartWithSession(1);
    m_logger->WriteEx(4, L"f", L"g", 1, L"Gr\u00FC\u00DFe \u20AC \U0001F600");
    const auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    // The literal is split so that the hex escape \x9F stops before e, which C++ would otherwise
    // read as another hex digit.
    EXPECT_EQ("Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC \xF0\x9F\x98\x80",
              Message(events[0]));
}

TEST_F(EtwLoggerTest, LongMessagesAreCutTo2079CharactersAndATerminator)
{
    StartWithSession(1);
    const std::string e_acute = "\xC3\xA9";
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case
    {
        std::wstring text;
        std::string expected;
    };
    // The limit counts characters, not bytes: 2079 copies of é pass whole as 4158 bytes. Anything
    // longer is cut to 2079 characters and a NUL byte, which messageBytes also counts.
    const Case cases[] = {
        {std::wstring(2079, L'x'), std::string(2079, 'x')},
        {std::wstring(2080, L'x'), std::string(2079, 'x') + '\0'},
        {std::wstring(5000, L'x'), std::string(2079, 'x') + '\0'},
        {std::wstring(1000, L'\u00E9'), repeat(e_acute, 1000)}, // fits behind the text
        {std::wstring(2079, L'\u00E9'), repeat(e_acute, 2079)}, // needs the heap
        {std::wstring(3000, L'\u00E9'), repeat(e_acute, 2079) + '\0'},
    };
    for (const Case& c : cases)
    {
        m_trace.ClearEvents();
        EXPECT_EQ(0u, m_logger->WriteEx(4, L"f", L"g", 1, c.text.c_str()));
        const auto events = m_trace.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(c.expected, Message(events[0])) << "text of " << c.text.size() << " characters";
        EXPECT_EQ(c.expected.size(), Payload(events[0]).messageBytes);
    }

    // Log formats without a limit first; the event still carries the cut text.
    m_trace.ClearEvents();
    const std::wstring big(3000, L'y');
    // A 3000-character argument through %s is cut the same way after formatting.
    m_logger->Log(4, L"f", L"g", 1, L"%s", big.c_str());
    auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(std::string(2079, 'y') + '\0', Message(events[0]));
}

TEST_F(EtwLoggerTest, EmptyMessages)
{
    StartWithSession(1);
    // An empty message is still sent, with an empty block 1 of length 0.
    EXPECT_EQ(0u, m_logger->WriteEx(4, L"f", L"g", 1, L""));
    auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_TRUE(events[0].data[1].empty());
    EXPECT_EQ(0u, events[0].fields[1].Length);
    EXPECT_EQ(0u, Payload(events[0]).messageBytes);

    // Log sends nothing for an empty or null format, while WriteF reports a null format as
    // ERROR_INVALID_PARAMETER.
    m_logger->Log(4, L"f", L"g", 1, L"");
    m_logger->Log(4, L"f", L"g", 1, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_PARAMETER), m_logger->WriteF(4, L"f", L"g", 1, nullptr));
    EXPECT_EQ(1u, m_trace.Events().size()) << "Log skips an empty or absent format";
}

TEST_F(EtwLoggerTest, EventsBeforeAnySessionAreSentWithoutAHandle)
{
    ASSERT_EQ(0u, Init());
    ASSERT_EQ(0u, m_logger->Start());
    // Before any session the event is sent with handle 0, and the refusal is not passed back, so
    // WriteEx still returns 0.
    m_trace.traceEventResult = ERROR_INVALID_HANDLE;
    EXPECT_EQ(0u, m_logger->WriteEx(4, L"f", L"g", 1, L"early"));
    const auto events = m_trace.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(0u, events[0].session);
}

TEST_F(EtwLoggerTest, UninitializeUnregisters)
{
    // Uninitialize before Start returns 0 and unregisters nothing.
    EXPECT_EQ(0u, m_logger->Uninitialize()) << "before Start";
    ASSERT_EQ(0u, Init());
    ASSERT_EQ(0u, m_logger->Start());
    const TRACEHANDLE handle = m_trace.Registrations().at(0).handle;
    EXPECT_EQ(0u, m_logger->Uninitialize());
    EXPECT_EQ(std::vector<TRACEHANDLE>{handle}, m_trace.Unregistrations());
    EXPECT_FALSE(m_logger->IsEnabled());
    // A second Uninitialize finds nothing to unregister.
    EXPECT_EQ(0u, m_logger->Uninitialize());
    EXPECT_EQ(1u, m_trace.Unregistrations().size());

    ASSERT_EQ(0u, m_logger->Start()) << "registers again";
    ASSERT_EQ(2u, m_trace.Registrations().size());
    // A failed unregistration returns its error but still ends the registration, so the next Start
    // registers a third time.
    m_trace.unregisterResult = ERROR_INVALID_HANDLE;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_HANDLE), m_logger->Uninitialize());
    EXPECT_EQ(0u, m_logger->Start()) << "a failed unregistration still ends the registration";
    EXPECT_EQ(3u, m_trace.Registrations().size());

    const TRACEHANDLE last = m_trace.Registrations().back().handle;
    // The destructor unregisters the handle of the last registration.
    m_logger.reset();
    const auto unregs = m_trace.Unregistrations();
    ASSERT_EQ(3u, unregs.size()) << "destruction unregisters a started logger";
    EXPECT_EQ(last, unregs.back());
}

TEST_F(EtwLoggerTest, GivenListenerStaysTheCallersWhenInitializeExFails)
{
    std::vector<ProbeListener::Call> calls;
    bool destroyed = false;
    auto caller = std::make_unique<ProbeListener>(calls, destroyed);

    // By a code: the properties of an unknown tag cannot be loaded.
    CETWLogging unknownTag;
    // The listener is passed but InitializeEx fails by returning a code, so ownership stays with
    // the caller.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              unknownTag.InitializeEx(L"ZodEtwNoSuchTag", L"App", nullptr, nullptr, caller.get()));
    // By an exception: the listener's first notification throws.
    caller->throwOnNext = true;
    // The exception from the first notification leaves InitializeEx, unlike in the session
    // callback.
    EXPECT_THROW(Init(L"TestApp", nullptr, caller.get()), std::runtime_error);
    ASSERT_EQ(1u, calls.size()) << "the listener was asked once";

    m_logger.reset();
    EXPECT_FALSE(destroyed) << "a failed InitializeEx left the listener with its caller";
    caller.reset();
    EXPECT_TRUE(destroyed);
}

TEST_F(EtwLoggerTest, AFailedInitializeExKeepsAnOwnListener)
{
    std::vector<ProbeListener::Call> calls;
    bool destroyed = false;
    auto* owned = new ProbeListener(calls, destroyed);
    // After this successful InitializeEx the logger owns the listener.
    ASSERT_EQ(0u, Init(L"TestApp", nullptr, owned));

    bool otherDestroyed = false;
    ProbeListener other(calls, otherDestroyed);
    // The second InitializeEx fails, keeps the first listener and does not take the stack one.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Init(L"Again", nullptr, &other)) << "the properties load only once";
    EXPECT_FALSE(destroyed) << "the listener the logger owns stays";
    m_logger.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(otherDestroyed);
}

TEST_F(EtwLoggerTest, InitializeExRules)
{
    // An empty application name or an empty suffix is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger->InitializeEx(Tag.c_str(), L"", nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger->InitializeEx(Tag.c_str(), L"App", nullptr, L"", nullptr));
    std::wstring text;
    m_logger->GetApplicationName(text);
    EXPECT_EQ(L"App", text) << "the name is stored before the suffix check fails";
    ASSERT_EQ(0u, Init(L"TestApp", L"sfx"));
    m_logger->GetApplicationName(text);
    EXPECT_EQ(L"TestApp", text);
    // The qualified name joins the application name and the module's base name with a backslash.
    m_logger->GetQualifiedName(text);
    EXPECT_EQ(L"TestApp\\etwlogger_test", text);
    EXPECT_EQ(L"sfx", m_logger->Suffix());

    EXPECT_EQ(ERROR_INVALID_PARAMETER, Init(L"Other", L"two")) << "the properties load only once";
    m_logger->GetApplicationName(text);
    EXPECT_EQ(L"Other", text) << "stored before the failing step";
    EXPECT_EQ(L"two", m_logger->Suffix());

    ASSERT_EQ(0u, m_logger->Start());
    // Once started, InitializeEx returns LOGGER_ALREADY_INITIALIZED before it stores anything, so
    // the name stays Other.
    EXPECT_EQ(ETWLogging::LOGGER_ALREADY_INITIALIZED, Init(L"Third", L"three"));
    m_logger->GetApplicationName(text);
    EXPECT_EQ(L"Other", text);

    CETWLogging unknownTag;
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              unknownTag.InitializeEx(L"ZodEtwNoSuchTag", L"App", nullptr, nullptr, nullptr));
}

TEST_F(EtwLoggerTest, InitializeUsesTheDefaultTag)
{
    // With no NUX key under the test prefix, the provider GUID below must come from the default
    // tag's own settings.
    ASSERT_FALSE(HklmKeyExists(TagPath(L"NUX"))) << "the test prefix must not hold a NUX tag key";
    ASSERT_EQ(0u, m_logger->Initialize(L"App", nullptr, nullptr, nullptr));
    EXPECT_EQ(L"NUX", m_logger->Properties().Tag());
    ASSERT_EQ(0u, m_logger->Start());
    const GUID defaultProvider = {
        0x5A93D2F8, 0x7C1B, 0x4E36, {0xB4, 0xF9, 0x6D, 0x28, 0xE7, 0xA1, 0x3C, 0x95}};
    EXPECT_TRUE(IsEqualGUID(defaultProvider, m_trace.Registrations().at(0).controlGuid));
}

TEST_F(EtwLoggerTest, FixedAnswersAndSeverityClamp)
{
    ASSERT_EQ(0u, Init());
    // AddRef and Release always answer 0, and the max entries and max size setters leave their
    // getters at 0.
    EXPECT_EQ(0, m_logger->AddRef());
    EXPECT_EQ(0, m_logger->Release());
    m_logger->SetMaxEntries(50);
    m_logger->SetMaxSize(0x100000);
    EXPECT_EQ(0u, m_logger->GetMaxEntries());
    EXPECT_EQ(0u, m_logger->GetMaxSize());

    // Severity is clamped into 1..6: 0 becomes 1, and 7 and 0xFFFFFFFF become 6.
    const std::pair<uint32_t, uint32_t> clamps[] = {{0, 1}, {1, 1}, {4, 4}, {6, 6}, {7, 6}, {0xFFFFFFFF, 6}};
    m_logger->SetSeverity(2);
    EXPECT_EQ(2u, m_logger->GetSeverity());
    uint32_t previous = 2;
    for (const auto& [in, out] : clamps)
    {
        EXPECT_EQ(previous, m_logger->SetSeverity(in)) << "returns the last threshold set in the process";
        EXPECT_EQ(out, m_logger->GetSeverity()) << in;
        previous = out;
    }
    // A second logger's SetSeverity returns the value the first logger set last.
    CETWLogging other;
    EXPECT_EQ(previous, other.SetSeverity(4)) << "the last severity is shared by every logger";
    EXPECT_EQ(4u, m_logger->SetSeverity(5));

    m_logger->SetSeverity(6);
    // At severity 6 level 3 still counts as enabled; MapLevel turns 6 into 3 and leaves 7
    // unchanged.
    EXPECT_TRUE(m_logger->IsLevelEnabled(3));
    EXPECT_EQ(3u, m_logger->MapLevel(6));
    EXPECT_EQ(7u, m_logger->MapLevel(7));
}

// The default front reaches advapi32; under Wine its classic provider functions are stubs that
// register with a dummy handle, refuse events and never enable.
TEST(EtwLoggerSystemFront, RegistersAndUnregistersWithoutError)
{
    // No RecordingETWTraceApi exists in this test, and the current trace API must be the system
    // one.
    ASSERT_EQ(&ETWLogging::internal::SystemETWTraceApi(), &ETWLogging::internal::CurrentETWTraceApi());
    RegistryRestore restore({LoggingRoot, TagPath(Tag)});
    // Without the fixture, the tag key is rewritten here.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TagPath(Tag).c_str());
    ASSERT_TRUE(WriteTagKey(Tag, SettingsFor(ProviderGuid)));

    CETWLogging logger;
    ASSERT_EQ(0u, logger.InitializeEx(Tag.c_str(), L"SysApp", nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, logger.Start());
    // WriteEx returns 0 whatever the platform does with the event.
    EXPECT_EQ(0u, logger.WriteEx(4, L"f", L"g", 1, L"refused by the platform, not by the logger"));
    EXPECT_EQ(0u, logger.Uninitialize());
}

} // namespace
