/*
 * Exercises the logger's single-handler registry. With nothing registered, a message installs a
 * default handler that writes formatted lines to the debugger. A registered handler replaces that
 * default silently and then receives every message unchanged. Conflicting register or unregister
 * requests are refused with a Windows error code and explained through the handlers involved.
 * RecordingHandler stores each call as an Entry so a test can check level, place and text, while
 * the fixture's DebugOutputCapture collects what reaches the debugger. The registry outlives each
 * test, so every test unregisters what it registered, and TearDown checks this with a throwaway
 * handler.
 */
#include "foundation/Logging/internal_logging/Logger.h"

#include "tests/support/DebugOutputCapture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Vantic;

namespace
{

// One Log call as the handler received it; the pointer arguments are copied into strings so they
// outlive the call.
struct Entry
{
    int32_t level;
    std::wstring file;
    std::wstring function;
    int32_t line;
    std::wstring text;
};

// Keeps every message in arrival order instead of showing it; each test holds one on the stack and
// unregisters it before returning, which the fixture's TearDown checks.
class RecordingHandler : public ILoggingHandler
{
public:
    void Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
             const wchar_t* text) override
    {
        entries.push_back({level, file, function, line, text});
    }
    std::vector<Entry> entries;
};

// Formats an address the way the registry's refusal messages print handlers: 0x followed by eight
// upper-case hex digits of the low 32 bits. For example, an address of 0x1A2B gives "0x00001A2B",
// whose 10 characters plus the terminator fit the 16-character buffer.
std::wstring Hex(const void* p)
{
    wchar_t buffer[16];
    _snwprintf(buffer, 16, L"0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return buffer;
}

// System text for ERROR_INVALID_STATE, which begins each refusal message the registry sends.
std::wstring StateText()
{
    return GetSystemErrorMessage(ERROR_INVALID_STATE);
}

// Leaves the registry empty whatever a test did.
class LoggerRegistry : public ::testing::Test
{
protected:
    // Registering succeeds only when no test handler is current, since the default is replaced
    // silently; a nonzero result therefore means a test left one behind. A refused probe was never
    // registered, so it is not unregistered. On success the probe is removed again so the next
    // test starts with nothing registered.
    void TearDown() override
    {
        RecordingHandler probe;
        if (CLogger::RegisterHandler(&probe) != 0)
        {
            ADD_FAILURE() << "a test left a handler registered";
            return;
        }
        CLogger::UnregisterHandler(&probe);
    }
    // Collects debugger output; Take hands back what arrived since the previous Take, so earlier
    // lines can be discarded.
    ZodTest::DebugOutputCapture debug;
};

} // namespace

// Levels 1 and 2 get INFO and ERROR tags, an unknown level such as 7 gets UNKNOWN, and level 0
// prints nothing through the default handler, so four calls give three lines. Each line reads
// "file(line): [TAG]: [function]: text" with the printf-style arguments already expanded.
TEST_F(LoggerRegistry, FirstMessageWithNothingRegisteredGoesToTheDebugger)
{
    CLogger::Log(1, L"a.cpp", L"A::B", 42, L"%s=%d", L"value", 7);
    CLogger::Log(2, L"b.cpp", L"C::D", 3, L"broken");
    CLogger::Log(7, L"c.cpp", L"E::F", 9, L"odd");
    CLogger::Log(0, L"d.cpp", L"G::H", 1, L"silent");
    const std::vector<std::wstring> lines = debug.Take();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(L"a.cpp(42): [INFO]: [A::B]: value=7\n", lines[0]);
    EXPECT_EQ(L"b.cpp(3): [ERROR]: [C::D]: broken\n", lines[1]);
    EXPECT_EQ(L"c.cpp(9): [UNKNOWN]: [E::F]: odd\n", lines[2]);
}

TEST_F(LoggerRegistry, RegisteredHandlerGetsEveryLevelUnchanged)
{
    RecordingHandler handler;
    CLogger::Log(1, L"x", L"y", 1, L"installs the default"); // default now current
    // Drops the default handler's line so the final empty check sees only output that came after
    // the registration.
    debug.Take();
    ASSERT_EQ(0u, CLogger::RegisterHandler(&handler)) << "replacing the default is silent";
    ASSERT_EQ(0u, CLogger::RegisterHandler(&handler)) << "same handler again";
    const std::wstring longText(5000, L'x');
    // Levels 0 and 9 reach a registered handler as given, although the default handler drops 0.
    // The 5000-character text checks that formatting uses no fixed-size buffer.
    CLogger::Log(0, L"f.cpp", L"N::M", 12, L"%s and %s", L"wide", L"texts");
    CLogger::Log(9, L"f.cpp", L"N::M", 13, L"%s", longText.c_str());
    ASSERT_EQ(2u, handler.entries.size());
    EXPECT_EQ(0, handler.entries[0].level);
    EXPECT_EQ(L"f.cpp", handler.entries[0].file);
    EXPECT_EQ(L"N::M", handler.entries[0].function);
    EXPECT_EQ(12, handler.entries[0].line);
    EXPECT_EQ(L"wide and texts", handler.entries[0].text);
    EXPECT_EQ(longText, handler.entries[1].text) << "no fixed limit on the text";
    EXPECT_TRUE(debug.Take().empty());
    EXPECT_EQ(0u, CLogger::UnregisterHandler(&handler));
}

TEST_F(LoggerRegistry, SecondHandlerIsRefusedAndTheFirstHearsWhy)
{
    RecordingHandler first, second;
    ASSERT_EQ(0u, CLogger::RegisterHandler(&first));
    // The refusal goes as one ERROR entry to the current handler only; the refused handler never
    // becomes current, so it hears nothing.
    EXPECT_EQ(ERROR_INVALID_STATE, CLogger::RegisterHandler(&second));
    ASSERT_EQ(1u, first.entries.size());
    EXPECT_TRUE(second.entries.empty());
    const Entry& e = first.entries[0];
    EXPECT_EQ(2, e.level);
    // The registry reports its own messages with this fixed place rather than a source file name.
    EXPECT_EQ(L"Logging\\internal_logging", e.file);
    EXPECT_EQ(L"Vantic::CLogger::RegisterHandler", e.function);
    EXPECT_GT(e.line, 0);
    EXPECT_EQ(StateText() + L": Registered Logging Handler " + Hex(&first) + L" cannot be replaced with " +
                  Hex(&second),
              e.text);
    // A later message still reaches the first handler, showing that the refusal left it in place.
    CLogger::Log(1, L"f", L"g", 1, L"still first");
    EXPECT_EQ(2u, first.entries.size());
    EXPECT_EQ(0u, CLogger::UnregisterHandler(&first));
}

TEST_F(LoggerRegistry, UnregisteringTheCurrentHandlerLeavesNoneUntilTheNextMessage)
{
    RecordingHandler handler;
    ASSERT_EQ(0u, CLogger::RegisterHandler(&handler));
    // Once unregistered, no handler is current; the next message reinstalls the default, so it
    // goes to the debugger and not to the old handler.
    EXPECT_EQ(0u, CLogger::UnregisterHandler(&handler));
    CLogger::Log(1, L"f", L"g", 5, L"back to the debugger");
    EXPECT_TRUE(handler.entries.empty());
    EXPECT_EQ(std::vector<std::wstring>{L"f(5): [INFO]: [g]: back to the debugger\n"}, debug.Take());
}

TEST_F(LoggerRegistry, UnregisteringAnotherHandlerTellsBoth)
{
    RecordingHandler registered, requester;
    ASSERT_EQ(0u, CLogger::RegisterHandler(&registered));
    // A mismatched unregister is refused, and the same text goes to both the current handler and
    // the requester; the requester's entry names UnregisterHandler as its function.
    EXPECT_EQ(ERROR_INVALID_STATE, CLogger::UnregisterHandler(&requester));
    const std::wstring expected = StateText() +
                                  L": Failed to Unregister Logging handler (requested handler " +
                                  Hex(&requester) + L" != registered handler " + Hex(&registered) + L")";
    ASSERT_EQ(1u, registered.entries.size());
    ASSERT_EQ(1u, requester.entries.size());
    EXPECT_EQ(expected, registered.entries[0].text);
    EXPECT_EQ(expected, requester.entries[0].text);
    EXPECT_EQ(L"Vantic::CLogger::UnregisterHandler", requester.entries[0].function);
    CLogger::Log(1, L"f", L"g", 1, L"who is current");
    EXPECT_EQ(2u, registered.entries.size()) << "the registered handler stays";
    EXPECT_EQ(0u, CLogger::UnregisterHandler(&registered));
}

TEST_F(LoggerRegistry, UnregisteringWithNoneRegisteredTellsOnlyTheRequester)
{
    RecordingHandler requester;
    // With nothing registered only the requester is told. The following message then finds no
    // handler and goes to the debugger through the default, leaving the requester's count at one.
    EXPECT_EQ(ERROR_INVALID_STATE, CLogger::UnregisterHandler(&requester));
    ASSERT_EQ(1u, requester.entries.size());
    EXPECT_EQ(StateText() + L": Request to Unregister Logging handler " + Hex(&requester) +
                  L", but none are registered",
              requester.entries[0].text);
    CLogger::Log(1, L"f", L"g", 1, L"after");
    EXPECT_EQ(1u, requester.entries.size()) << "no handler is left current";
    EXPECT_EQ(1u, debug.Take().size());
}

TEST_F(LoggerRegistry, EmptyPointersAreRefusedThroughTheDefaultHandler)
{
    // Null is refused with ERROR_INVALID_PARAMETER. Because no handler is registered, the default
    // handler prints both refusals as ERROR lines.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, CLogger::RegisterHandler(nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, CLogger::UnregisterHandler(nullptr));
    const std::wstring reason = GetSystemErrorMessage(ERROR_INVALID_PARAMETER);
    ASSERT_FALSE(reason.empty());
    const std::vector<std::wstring> lines = debug.Take();
    ASSERT_EQ(2u, lines.size());
    // Each line starts with the registry's own place followed by a line number that is not fixed,
    // so only the text around it is matched.
    EXPECT_EQ(0u, lines[0].find(L"Logging\\internal_logging("));
    EXPECT_NE(std::wstring::npos, lines[0].find(L"): [ERROR]: [Vantic::CLogger::RegisterHandler]: " + reason +
                                                L": Cannot Register (NULL) handler\n"));
    EXPECT_NE(std::wstring::npos, lines[1].find(L"[Vantic::CLogger::UnregisterHandler]: " + reason +
                                                L": Cannot Unregister (NULL) handler\n"));
}

// GetSystemErrorMessage returns the system's text exactly as FormatMessageW gives it, and an empty
// string for a code the system has no text for.
TEST(SystemErrorMessage, IsTheSystemTextOrEmpty)
{
    wchar_t expected[1024] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, expected, 1024,
                   nullptr);
    EXPECT_FALSE(GetSystemErrorMessage(5).empty());
    EXPECT_EQ(std::wstring(expected), GetSystemErrorMessage(5));
    EXPECT_EQ(L"", GetSystemErrorMessage(0x7FFF1234));
}
