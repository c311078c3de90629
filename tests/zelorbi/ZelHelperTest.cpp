// The configuration-object holder against the registered stand-in of the configuration object,
// steered through its test key; the unsigned copy is registered in its place where the module check
// must refuse it.
#include "src/zelorbi/ZelOrbiHelper.h"

#include "tests/fakes/zelconfig/ZelConfigStandIn.h"
#include "tests/support/Concurrently.h"
#include "tests/support/LoadedExport.h"
#include "tests/support/MultithreadedApartment.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZelConfigTest;
using ZodTest::RecordingLogger;

namespace
{

// Installed once by Environment::SetUp. Each test reads it with Take and relies on Take returning
// only the lines logged since the previous Take: an empty result after a Take means nothing new
// was logged.
RecordingLogger* g_log = nullptr;

// Runs once before any test. The base class enters the multithreaded apartment, and only then is
// the logger installed that every test reads through g_log.
class Environment : public ZodTest::MultithreadedApartment
{
public:
    void SetUp() override
    {
        MultithreadedApartment::SetUp();
        // If the apartment setup failed fatally, the logger is not installed and g_log stays null.
        if (::testing::Test::HasFatalFailure())
            return;
        g_log = RecordingLogger::Install();
        ASSERT_NE(nullptr, g_log);
    }
};
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The signed build of the DLL, in its own folder beside the unsigned one. The fixture registers it
// as the server for every test.
std::wstring SignedStandIn()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\zelconfig\\signed\\ZelConfigSigned.dll";
}

// The unsigned build. Only the refused-module test registers it, where the module check must turn
// it away.
std::wstring UnsignedStandIn()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\zelconfig\\ZelConfig.dll";
}

// The state of the stand-in at that path, loaded the way COM loads it.
StandInState& State(const std::wstring& path)
{
    // Returned when the export cannot be found. Every field is -1, so the fixture's
    // ASSERT_GE(created, 0) fails with "not built" instead of reading counters that do not exist.
    // It is static, so the returned reference stays valid.
    static StandInState none = {-1, -1, -1, -1, -1};
    // The counters returned by reference are the DLL's own, so reading them later shows what the
    // holder's calls have done since.
    const auto get = ZodTest::LoadedExport<StandInStateFunction>(path, "ZelConfigStandInState");
    return get ? *get() : none;
}

// The stand-in's test key, made afresh and removed again.
class Steering
{
public:
    // Any key left from an earlier run is deleted first, so stale failure counts cannot steer this
    // test. The key is opened with KEY_SET_VALUE only, enough for Set.
    Steering()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, SteeringKey);
        RegCreateKeyExW(HKEY_CURRENT_USER, SteeringKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &m_key,
                        nullptr);
    }
    // RegDeleteKeyW refuses a key that still has subkeys, so the shared Software\ZodTest key is
    // removed only once nothing else remains under it.
    ~Steering()
    {
        RegCloseKey(m_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, SteeringKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZodTest");
    }
    Steering(const Steering&) = delete;
    Steering& operator=(const Steering&) = delete;

    // A failed ASSERT here returns from Set only, but it still marks the test as failed. If the
    // key was never created, m_key is null and the write fails here.
    void Set(const wchar_t* name, DWORD value)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(m_key, name, 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&value), sizeof(value)));
    }
    // The HRESULT is stored as its DWORD bit pattern. FailCreation(0, S_OK) disarms it, and
    // FailCreation(1, S_OK) makes one creation answer S_OK without an object.
    void FailCreation(DWORD times, HRESULT result)
    {
        Set(L"CreateFailures", times);
        Set(L"CreateResult", static_cast<DWORD>(result));
    }
    // Same pair of values as FailCreation, but for the request made on an object that was already
    // created. The RPC tests use it to make the held object fail.
    void FailQuery(DWORD times, HRESULT result)
    {
        Set(L"QueryFailures", times);
        Set(L"QueryResult", static_cast<DWORD>(result));
    }

private:
    HKEY m_key = nullptr;
};

// The class registered from another file while alive.
class Registration
{
public:
    // The current default value of the server key is read and saved before the new path is
    // written. bytes leaves out the last wchar_t of the zeroed buffer, so the saved text stays
    // terminated even if the stored value lacks a terminator.
    explicit Registration(const std::wstring& path)
    {
        RegOpenKeyExW(HKEY_CLASSES_ROOT, ServerKeyPath().c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &m_key);
        wchar_t saved[MAX_PATH] = {};
        DWORD bytes = sizeof(saved) - sizeof(wchar_t);
        if (m_key != nullptr && RegQueryValueExW(m_key, nullptr, nullptr, nullptr,
                                                 reinterpret_cast<BYTE*>(saved), &bytes) == ERROR_SUCCESS)
            m_saved = saved;
        // The path is written whether or not the old value could be read.
        Write(path);
    }
    // The saved path is written back only when one was read. Otherwise the key keeps the path this
    // object wrote.
    ~Registration()
    {
        if (!m_saved.empty())
            Write(m_saved);
        RegCloseKey(m_key);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    // True only when the earlier registration was read, which is the case where the destructor
    // restores it.
    bool Active() const { return !m_saved.empty(); }

private:
    // The byte count includes the terminator. For example, L"ab" gives (2 + 1) * 2 = 6 bytes.
    void Write(const std::wstring& path)
    {
        RegSetValueExW(m_key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }

    HKEY m_key = nullptr;
    std::wstring m_saved;
};

// Formats the value as the log lines print it, "0x" followed by eight uppercase hex digits; E_FAIL
// gives "0x80004005". The 16-character buffer holds those 10 characters and the terminator.
std::wstring Hex(HRESULT hr)
{
    wchar_t text[16] = {};
    swprintf(text, 16, L"0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The steering member is constructed before SetUp runs, so each test starts with an empty test
// key. SetUp then registers the signed DLL and discards lines logged so far.
class Holder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before registering, so the test's snapshots start from the counters as they stand.
        state = &State(SignedStandIn());
        ASSERT_GE(state->created, 0) << "the signed stand-in is not built";
        ASSERT_EQ(S_OK, ZodTest::RegisterStandIn(SignedStandIn()));
        // Discards anything logged during setup, so each test's Take sees only its own calls.
        g_log->Take();
    }

    // Casts IZelConfig** to the void** that GetConfig takes.
    HRESULT Get(CZelHelper& holder, IZelConfig** config)
    {
        return holder.GetConfig(reinterpret_cast<void**>(config));
    }

    Steering steering;
    // Points into the signed DLL's counters, which the tests compare before and after each call.
    StandInState* state = nullptr;
};

} // namespace

// A null out-pointer gives E_POINTER without creating anything. Two calls then return the same
// pointer, each with its own reference, while creation runs once. Releasing both still leaves one
// live object until the holder is destroyed.
TEST_F(Holder, CreatesOnceKeepsTheObjectAndReleasesItWithTheHolder)
{
    const LONG created = state->created;
    const LONG live = state->live;
    {
        std::unique_ptr<CZelHelper> holder = CZelHelper::Create();
        ASSERT_NE(nullptr, holder);
        EXPECT_EQ(E_POINTER, holder->GetConfig(nullptr));
        EXPECT_EQ(created, state->created) << "nothing is made before the first use";

        IZelConfig* first = nullptr;
        IZelConfig* second = nullptr;
        ASSERT_EQ(S_OK, Get(*holder, &first));
        ASSERT_EQ(S_OK, Get(*holder, &second));
        EXPECT_EQ(first, second);
        EXPECT_EQ(created + 1, state->created);
        first->Release();
        second->Release();
        EXPECT_EQ(live + 1, state->live) << "the holder keeps its object";
    }
    EXPECT_EQ(live, state->live);
    EXPECT_TRUE(g_log->Take().empty());
}

TEST_F(Holder, RefusedModuleIsRememberedAndLoggedOnce)
{
    // The unsigned DLL's counters are checked for presence before the registration is swapped to
    // it.
    StandInState& unsigned_ = State(UnsignedStandIn());
    ASSERT_GE(unsigned_.created, 0);
    Registration registration(UnsignedStandIn());
    ASSERT_TRUE(registration.Active());

    CZelHelper holder;
    // Preset to a non-null value, so the test can see that a refused call clears the out-pointer.
    IZelConfig* config = reinterpret_cast<IZelConfig*>(1);
    EXPECT_EQ(E_ACCESSDENIED, Get(holder, &config));
    EXPECT_EQ(nullptr, config);
    EXPECT_EQ(0, unsigned_.created) << "the untrusted class object made nothing";
    // Snapshot taken after the first call, so the second call's check covers only what that call
    // does.
    const LONG classObjects = unsigned_.classObjects;
    std::vector<RecordingLogger::Line> lines = g_log->Take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(ETWLogging::LogLevelError, lines[0].level);
    EXPECT_EQ(L"..\\ZelOrbi\\ZelOrbiHelper", lines[0].file);
    EXPECT_EQ(L"CZelHelper::createConfig", lines[0].function);
    EXPECT_EQ(1549, lines[0].line);
    EXPECT_EQ(L"Failed to create ZEL Config instance [0x80070005]\r\n", lines[0].text);

    // The refusal is remembered: the holder neither asks the class again nor logs again.
    EXPECT_EQ(E_ACCESSDENIED, Get(holder, &config));
    EXPECT_EQ(classObjects, unsigned_.classObjects) << "no new attempt";
    EXPECT_TRUE(g_log->Take().empty()) << "and nothing more logged";
}

// Each case arms creation failures and checks the result, how many class objects were requested
// and which error lines were logged. Traced cases: one E_FAIL is retried once and succeeds (2
// requests, 1 line). Two E_FAILs fail twice and add the retry line. E_OUTOFMEMORY and the RPC
// error are not retried, even with failures still armed.
TEST_F(Holder, FailedCreationIsTriedOnceMoreOnlyForEFail)
{
    struct Case
    {
        DWORD failures;
        HRESULT result;
        HRESULT expected;
        LONG attempts;
        std::vector<int32_t> lines;
    } cases[] = {
        {1, E_FAIL, S_OK, 2, {1549}},
        {2, E_FAIL, E_FAIL, 2, {1549, 1555}},
        {2, E_OUTOFMEMORY, E_OUTOFMEMORY, 1, {1549}},
        {1,
         HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
         HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
         1,
         {1549}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.failures << " failures with " << Hex(c.result));
        // Overwrites whatever failure count the previous case left armed.
        steering.FailCreation(c.failures, c.result);
        const LONG classObjects = state->classObjects;
        const LONG created = state->created;
        CZelHelper holder;
        IZelConfig* config = nullptr;
        EXPECT_EQ(c.expected, Get(holder, &config));
        // attempts counts class-object requests, so a retry shows up as 2.
        EXPECT_EQ(classObjects + c.attempts, state->classObjects);
        // An object is counted only when the final result succeeded.
        EXPECT_EQ(created + (SUCCEEDED(c.expected) ? 1 : 0), state->created);
        const std::vector<RecordingLogger::Line> lines = g_log->Take();
        ASSERT_EQ(c.lines.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            EXPECT_EQ(ETWLogging::LogLevelError, lines[i].level);
            EXPECT_EQ(c.lines[i], lines[i].line);
        }
        // Only the E_FAIL case that fails twice logs this second, retry-specific line.
        if (c.lines.size() == 2)
        {
            EXPECT_EQ(L"Failed to create ZEL Config object after restarting the service [0x80004005]\r\n",
                      lines[1].text);
        }
        if (config != nullptr)
            config->Release();

        // A failure is final for the holder: the next call tries nothing and logs nothing.
        steering.FailCreation(0, S_OK);
        // For the successful case this returns the held object again; for the failing cases it
        // returns the remembered failure.
        const HRESULT again = Get(holder, &config);
        EXPECT_EQ(c.expected, again);
        EXPECT_EQ(classObjects + c.attempts, state->classObjects);
        EXPECT_TRUE(g_log->Take().empty());
        if (SUCCEEDED(again))
            config->Release();
    }
}

// A class object that answers S_OK without an object has failed to create one: E_NOINTERFACE, logged
// and remembered like any other failed creation.
TEST_F(Holder, ACreationThatReportsSuccessWithoutAnObjectFailsWithENoInterface)
{
    steering.FailCreation(1, S_OK);
    const LONG classObjects = state->classObjects;
    const LONG created = state->created;
    CZelHelper holder;
    // Preset to a non-null value to show that the failure clears it.
    IZelConfig* config = reinterpret_cast<IZelConfig*>(1);
    EXPECT_EQ(E_NOINTERFACE, Get(holder, &config));
    EXPECT_EQ(nullptr, config);
    EXPECT_EQ(created, state->created) << "the stand-in made no object";
    std::vector<RecordingLogger::Line> lines = g_log->Take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(1549, lines[0].line);
    EXPECT_EQ(L"Failed to create ZEL Config instance [0x80004002]\r\n", lines[0].text);

    EXPECT_EQ(E_NOINTERFACE, Get(holder, &config)) << "final for the holder";
    // One request in total: E_NOINTERFACE is neither retried nor tried again on the second call.
    EXPECT_EQ(classObjects + 1, state->classObjects);
    EXPECT_TRUE(g_log->Take().empty());
}

// FailQuery makes the request on the held object fail. An RPC code from
// RPC_S_INVALID_STRING_BINDING through ERROR_CONTEXT_EXPIRED releases the object and creates a new
// one once. The values just outside that range, and E_NOINTERFACE, are returned unchanged with no
// recreation and no log. With two failures armed, the second request also fails and its code is
// returned, still after only one recreation.
TEST_F(Holder, RpcErrorFromTheRequestRecreatesTheObjectOnce)
{
    struct Case
    {
        HRESULT result;
        DWORD failures;
        HRESULT expected;
        LONG creations;
    } cases[] = {
        {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), 1, S_OK, 2},
        {HRESULT_FROM_WIN32(RPC_S_INVALID_STRING_BINDING), 1, S_OK, 2}, // first RPC code
        {HRESULT_FROM_WIN32(ERROR_CONTEXT_EXPIRED), 1, S_OK, 2},        // last RPC code
        {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), 2, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), 2},
        {static_cast<HRESULT>(0x800706A3), 1, static_cast<HRESULT>(0x800706A3), 1}, // just below
        {static_cast<HRESULT>(0x8007078C), 1, static_cast<HRESULT>(0x8007078C), 1}, // just above
        {E_NOINTERFACE, 1, E_NOINTERFACE, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.failures << " failures with " << Hex(c.result));
        const LONG created = state->created;
        const LONG live = state->live;
        {
            CZelHelper holder;
            steering.FailQuery(c.failures, c.result);
            IZelConfig* config = nullptr;
            EXPECT_EQ(c.expected, Get(holder, &config));
            EXPECT_EQ(created + c.creations, state->created);
            // After a recreation only the new object is live, while the holder still holds it.
            EXPECT_EQ(live + 1, state->live) << "the first object is released before the second is made";
            const std::vector<RecordingLogger::Line> lines = g_log->Take();
            if (c.creations == 2)
            {
                ASSERT_EQ(1u, lines.size());
                // Recreation is logged as a warning, not an error, and from GetConfig rather than
                // from creation.
                EXPECT_EQ(ETWLogging::LogLevelWarning, lines[0].level);
                EXPECT_EQ(L"CZelHelper::GetConfig", lines[0].function);
                EXPECT_EQ(1621, lines[0].line);
                EXPECT_EQ(L"ZEL gave RPC error " + Hex(c.result) + L"\r\n", lines[0].text);
            }
            else
            {
                EXPECT_TRUE(lines.empty());
            }
            if (config != nullptr)
                config->Release();
        }
        // Destroying the holder releases whichever object it held at the end.
        EXPECT_EQ(live, state->live);
    }
}

// A successful first call is followed by an RPC failure whose recreation itself fails. Three lines
// are logged: the RPC warning, the creation error and the reacquire error. The creation's HRESULT
// becomes the result and is remembered.
TEST_F(Holder, FailedRecreationIsLoggedAndFinal)
{
    CZelHelper holder;
    IZelConfig* config = nullptr;
    ASSERT_EQ(S_OK, Get(holder, &config));
    config->Release();
    const LONG classObjects = state->classObjects;

    steering.FailQuery(1, HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
    steering.FailCreation(1, E_OUTOFMEMORY);
    EXPECT_EQ(E_OUTOFMEMORY, Get(holder, &config));
    EXPECT_EQ(nullptr, config);
    std::vector<RecordingLogger::Line> lines = g_log->Take();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(1621, lines[0].line);
    EXPECT_EQ(1549, lines[1].line);
    EXPECT_EQ(ETWLogging::LogLevelError, lines[2].level);
    EXPECT_EQ(L"CZelHelper::GetConfig", lines[2].function);
    EXPECT_EQ(1626, lines[2].line);
    EXPECT_EQ(L"Failed to reacquire ZEL [0x8007000E]\r\n", lines[2].text);

    EXPECT_EQ(E_OUTOFMEMORY, Get(holder, &config));
    // The recreation's single class-object request is the only one. The third call requests
    // nothing.
    EXPECT_EQ(classObjects + 1, state->classObjects) << "no attempt after the failed recreation";
    EXPECT_TRUE(g_log->Take().empty());
}

// Eight threads race on the first call. Exactly one object is made, and every thread gets the same
// pointer with its own reference, which it then releases.
TEST_F(Holder, ConcurrentFirstCallsCreateOneObject)
{
    constexpr int Threads = 8;
    const LONG created = state->created;
    CZelHelper holder;
    std::vector<IZelConfig*> seen(Threads, nullptr);
    // Preset to E_UNEXPECTED, so a thread whose call never ran shows up as a failure.
    std::vector<HRESULT> results(Threads, E_UNEXPECTED);
    // Each thread writes only its own slot t of results and seen.
    ZodTest::RunConcurrently(Threads, [&](int t) { results[t] = Get(holder, &seen[t]); });
    EXPECT_EQ(created + 1, state->created);
    for (int t = 0; t < Threads; ++t)
    {
        EXPECT_EQ(S_OK, results[t]);
        EXPECT_EQ(seen[0], seen[t]);
        if (seen[t] != nullptr)
            seen[t]->Release();
    }
}
