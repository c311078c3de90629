// The usage line from the machine's product and console keys, the user-mode stand-in and the
// configuration object's stand-in with its users and administrator, all steered by the tests.
#include "src/appinfo/UsageData.h"

#include "src/zelorbi/ZelOrbiHelper.h"
#include "tests/appinfo/AppObject.h"
#include "tests/appinfo/MachineKeys.h"
#include "tests/fakes/usermode/UserModeStandIn.h"
#include "tests/fakes/zelconfig/ZelConfigStandIn.h"
#include "tests/support/LoadedExport.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TaskMemorySpy.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace AppInfoTest;
using ZodTest::RecordingLogger;

namespace
{

// Set through its address by the environment registered below, like the one for the update tests.
RecordingLogger* g_log = nullptr;

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new MtaEnvironment(&g_log));

std::wstring SignedConfigStandIn()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\zelconfig\\signed\\ZelConfigSigned.dll";
}

ZelConfigTest::StandInState* ConfigState()
{
    const auto get = ZodTest::LoadedExport<ZelConfigTest::StandInStateFunction>(SignedConfigStandIn(),
                                                                                "ZelConfigStandInState");
    // A null state means the export could not be loaded, which the statistics test turns into an
    // assertion failure.
    return get != nullptr ? get() : nullptr;
}

LONG UserModeLive()
{
    const auto get = ZodTest::LoadedExport<UserModeTest::LiveObjectsFunction>(
        ZodTest::BuildFolder() + L"\\tests\\fakes\\usermode\\UserMode.dll", "UserModeStandInLive");
    // -1 tells an unloaded export apart from a real count of 0 live objects.
    return get != nullptr ? get() : -1;
}

// The two stand-ins' test keys, made afresh for each test and removed again.
class Steering
{
public:
    // Clears first so keys left by an aborted run cannot steer this test. Then both keys are
    // created empty.
    Steering()
    {
        Clear();
        for (const wchar_t* path : {ZelConfigTest::SteeringKey, UserModeTest::SteeringKey})
        {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegCloseKey(key);
        }
    }
    ~Steering() { Clear(); }

    static void Config(const wchar_t* name, DWORD value) { Dword(ZelConfigTest::SteeringKey, name, value); }
    static void UserMode(const wchar_t* name, DWORD value) { Dword(UserModeTest::SteeringKey, name, value); }
    // Writes REG_MULTI_SZ: each user followed by a null character, and one more null at the end.
    // For {L"a", L"b"} that is "a\0b\0\0", 5 characters or 10 bytes. An empty vector writes a
    // single null, which the "no users" case uses for a collection with nothing in it.
    static void Users(const std::vector<std::wstring>& users)
    {
        std::wstring list;
        for (const std::wstring& user : users)
            list += user + L'\0';
        list += L'\0';
        RegSetKeyValueW(HKEY_CURRENT_USER, ZelConfigTest::SteeringKey, L"Users", REG_MULTI_SZ, list.data(),
                        static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    }

private:
    static void Dword(const wchar_t* path, const wchar_t* name, DWORD value)
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, path, name, REG_DWORD, &value, sizeof(value));
    }
    // The shared parent goes last. RegDeleteKeyW removes a key only once it has no subkeys, so
    // both trees must be deleted first.
    static void Clear()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, ZelConfigTest::SteeringKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, UserModeTest::SteeringKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZodTest");
    }
};

// The usage line's outcome as the console sees it.
struct Usage
{
    // The defaults are values the checks never expect, so an unwritten field fails.
    HRESULT hr = E_UNEXPECTED;
    long lResult = -1;
    bool hasData = false;
    std::wstring data;
    bool hasExtra = false;
    std::wstring extra;
};

Usage AskUsage(IKrApplicationInfo* object)
{
    Usage usage;
    // Non-null markers, as in the update tests, so a null must come from the call.
    wchar_t* data = reinterpret_cast<wchar_t*>(1);
    wchar_t* extra = reinterpret_cast<wchar_t*>(1);
    usage.hr = object->GetUsageData(&data, &extra, &usage.lResult);
    usage.hasData = TakeText(data, usage.data);
    usage.hasExtra = TakeText(extra, usage.extra);
    return usage;
}

// The usage line from BuildUsageString with a holder of its own; empty when it hands out nothing.
std::wstring BuildLine(CZelHelper* helper, long& outcome)
{
    // Starts at null, so TakeText sees nothing when BuildUsageString hands out no line.
    wchar_t* data = nullptr;
    outcome = BuildUsageString(helper, &data);
    std::wstring line;
    TakeText(data, line);
    return line;
}

// Builds the five number fields in the line's own order. With all zeros it is 105 characters,
// beginning "\tzel_user_mode=0\tzel_users=0".
std::wstring Fields(int mode, int users, int limited, int protectedUsers, int password)
{
    return L"\tzel_user_mode=" + std::to_wstring(mode) + L"\tzel_users=" + std::to_wstring(users) +
           L"\tzel_non_adult_limited_users=" + std::to_wstring(limited) + L"\tzel_protected_users=" +
           std::to_wstring(protectedUsers) + L"\tzel_admin_password_set=" + std::to_wstring(password);
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c == L'\t' ? '|' : static_cast<char>(c);
    return out;
}

class UsageDataTest : public MachineKeysTest
{
protected:
    void SetUp() override
    {
        MachineKeysTest::SetUp();
        ASSERT_EQ(S_OK, ZodTest::RegisterStandIn(SignedConfigStandIn()));
        m_steering = std::make_unique<Steering>();
        // No stand-in unless a test asks for one.
        Steering::UserMode(L"Absent", 1);
        // 1000 refusals with REGDB_E_CLASSNOTREG make every configuration creation fail as if the
        // class were unregistered, unless a test turns them off.
        Steering::Config(L"CreateFailures", 1000);
        Steering::Config(L"CreateResult", static_cast<DWORD>(REGDB_E_CLASSNOTREG));
    }
    void TearDown() override
    {
        // The hook is removed before anything else, so a throwing hook cannot fire during cleanup.
        // Take then drops the lines this test left.
        g_log->onWrite = nullptr;
        g_log->Take();
        m_steering.reset();
        MachineKeysTest::TearDown();
    }

    static void SetProduct(const std::wstring& usage, const std::wstring& lastUpdate)
    {
        // Writes the usage value with the helper the reader expects, and Last Update as a plain
        // string. Domain x and lang en then appear in the line as source=x and lang=en.
        SetObfuscatedString(ProductAppInfoKey, L"isdudatali", usage);
        SetString(ProductKey, L"Last Update", lastUpdate);
        SetStrings(ConsoleSubstitute, {{L"domain", L"x"}, {L"lang", L"en"}});
    }
    // The product set, a user-mode object in mode 2, and a configuration whose one creation is
    // refused (and logged).
    static void WithUserModeAndARefusedConfiguration()
    {
        SetProduct(L"abc", L"d");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, UserModeTest::SteeringKey, L"Absent");
        Steering::UserMode(L"Mode", 2);
        // Only the first configuration creation is refused, with E_ACCESSDENIED.
        Steering::Config(L"CreateFailures", 1);
        Steering::Config(L"CreateResult", static_cast<DWORD>(E_ACCESSDENIED));
    }
    static void WithConfig()
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, ZelConfigTest::SteeringKey, L"CreateFailures");
    }

    std::unique_ptr<Steering> m_steering;
};

TEST_F(UsageDataTest, TheLineFromTheProductsValuesWithoutTheSuitesObjects)
{
    SetProduct(L"abc", L"2019-08-14");
    const ATL::CComPtr<IKrApplicationInfo> object = CreateAppObject();
    ASSERT_TRUE(object);
    const Usage usage = AskUsage(object.get());
    EXPECT_EQ(S_OK, usage.hr);
    EXPECT_EQ(0, usage.lResult);
    // With no user-mode object and no configuration, all five numbers are 0.
    EXPECT_EQ(
        "abc|date=2019-08-14|zel_user_mode=0|zel_users=0|zel_non_adult_limited_users=0|zel_protected_users=0|"
        "zel_admin_password_set=0|source=x|lang=en",
        Narrow(usage.data));
    EXPECT_TRUE(usage.hasExtra);
    // The extra string is handed out even when empty: non-null but with no characters.
    EXPECT_EQ(L"", usage.extra);
}

TEST_F(UsageDataTest, UnreadableValuesHandOutNoLine)
{
    struct Case
    {
        const char* what;
        void (*prepare)();
        long lResult;
    } cases[] = {
        {"usage value missing", [] { SetString(ProductKey, L"Last Update", L"2019-08-14"); }, 0x08000002},
        {"last update missing", [] { SetObfuscatedString(ProductAppInfoKey, L"isdudatali", L"abc"); },
         0x08000002},
        {"usage value stored plainly",
         [] {
             SetProduct(L"abc", L"2019-08-14");
             // Overwrites the value with a plain string instead of the form SetProduct writes, so
             // the reader cannot accept it.
             SetString(ProductAppInfoKey, L"isdudatali", L"abc");
         },
         0x0800000D},
        {"usage value a number record",
         [] {
             SetProduct(L"abc", L"2019-08-14");
             Vantic::CObfuscatedRegKey key;
             EXPECT_EQ(ERROR_SUCCESS,
                       key.Open(HKEY_LOCAL_MACHINE, ProductAppInfoKey, KEY_ALL_ACCESS | KEY_WOW64_64KEY));
             EXPECT_EQ(ERROR_SUCCESS, key.SetDWORDValue(L"isdudatali", 7));
         },
         0x0800000D},
        {"last update a number",
         [] {
             SetProduct(L"abc", L"2019-08-14");
             const DWORD value = 5;
             SetValue(ProductKey, L"Last Update", REG_DWORD, &value, sizeof(value));
         },
         0x0800000D},
        // 260 characters and the terminator need more than the buffer's 520 bytes.
        {"last update too long for its buffer", [] { SetProduct(L"abc", std::wstring(260, L'9')); },
         static_cast<long>(0x080000EA)},
        {"usage value too long for its buffer", [] { SetProduct(std::wstring(1024, L'u'), L"d"); },
         static_cast<long>(0x080000EA)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const wchar_t* path : {ProductKey, ConsoleKey})
            ZodTest::RegistrySnapshot::Delete(HKEY_LOCAL_MACHINE, path);
        c.prepare();
        const ATL::CComPtr<IKrApplicationInfo> object = CreateAppObject();
        ASSERT_TRUE(object);
        const Usage usage = AskUsage(object.get());
        // A missing or unreadable value gives S_FALSE, with the reason in lResult and no line.
        EXPECT_EQ(S_FALSE, usage.hr);
        EXPECT_EQ(c.lResult, usage.lResult);
        EXPECT_FALSE(usage.hasData);
        EXPECT_TRUE(usage.hasExtra) << "the caller still gets and frees the empty extra string";
        EXPECT_EQ(L"", usage.extra);
    }
}

// Each read offers its whole buffer: 2048 bytes for the usage value, 520 for the last update.
TEST_F(UsageDataTest, TheReadsOfferTheirWholeBuffers)
{
    // 259 characters plus the terminator take exactly 520 bytes, the whole buffer.
    const std::wstring lastUpdate(259, L'9');
    SetProduct(L"abc", lastUpdate);
    long outcome = -1;
    EXPECT_EQ(Narrow(L"abc\tdate=" + lastUpdate + Fields(0, 0, 0, 0, 0) + L"\tsource=x\tlang=en"),
              Narrow(BuildLine(nullptr, outcome)));
    EXPECT_EQ(0, outcome);

    // 1023 characters are read whole; the fields after them then no longer fit the line.
    SetProduct(std::wstring(1023, L'u'), L"d");
    EXPECT_EQ(L"", BuildLine(nullptr, outcome));
    // The outcome the tests expect for a line that would overflow. The line then stays empty.
    EXPECT_EQ(0x0800007A, outcome);
}

TEST_F(UsageDataTest, ALineThatWouldNotFitIsNotCut)
{
    // Fields 1 to 7 share 1023 characters: "\tdate=" and 10, then the five numbers' fields.
    const size_t rest = 6 + 10 + Fields(0, 0, 0, 0, 0).size();
    for (const auto& [length, fits] : {std::pair{1022 - rest + 1, true}, std::pair{1023 - rest + 1, false}})
    {
        SCOPED_TRACE(length);
        SetProduct(std::wstring(length, L'u'), L"2019-08-14");
        long outcome = -1;
        const std::wstring line = BuildLine(nullptr, outcome);
        if (fits)
        {
            EXPECT_EQ(0, outcome);
            // The 16 characters are "source=x\tlang=en", joined to the first part by one tab.
            EXPECT_EQ(length + rest + 1 + 16, line.size()) << "both parts and the tab between them";
        }
        else
        {
            EXPECT_EQ(0x0800007A, outcome);
            EXPECT_EQ(L"", line);
        }
    }
}

TEST_F(UsageDataTest, UserModeFromTheUserModeObject)
{
    SetProduct(L"abc", L"d");
    struct Case
    {
        const char* what;
        DWORD mode;
        DWORD code;
        HRESULT result;
        int field;
    } cases[] = {
        {"mode 2", 2, 0, S_OK, 1},
        {"mode 1", 1, 0, S_OK, 0},
        {"mode 2 with a failing code", 2, 0x08000005, S_OK, 0},
        {"mode 2 with bit 0x10000 of the code set", 2, 0x10000, S_OK, 0},
        {"mode 2 with only higher bits of the code set", 2, 0x08020000, S_OK, 1},
        {"mode 2 with a failing call", 2, 0, E_FAIL, 0},
        {"mode 2, success with information", 2, 0, S_FALSE, 1},
    };
    RegDeleteKeyValueW(HKEY_CURRENT_USER, UserModeTest::SteeringKey, L"Absent");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Steering::UserMode(L"Mode", c.mode);
        Steering::UserMode(L"Code", c.code);
        Steering::UserMode(L"Result", static_cast<DWORD>(c.result));
        {
            ATL::CComPtr<IKrUserMode> object;
            // Only mode 2 with a successful call gives 1, and S_FALSE counts as success. The code
            // 0x08020000 keeps the 1, while 0x08000005 and 0x10000 turn it into 0.
            EXPECT_EQ(c.field, ReadUserMode(object));
            EXPECT_TRUE(object) << "the object is the caller's to keep";
        }
        EXPECT_EQ(0, UserModeLive()) << "the object is released";
    }
    long outcome = -1;
    Steering::UserMode(L"Mode", 2);
    Steering::UserMode(L"Code", 0);
    Steering::UserMode(L"Result", 0);
    // BuildLine with a null helper still reads the user mode itself.
    EXPECT_NE(std::wstring::npos, BuildLine(nullptr, outcome).find(L"\tzel_user_mode=1\t"));
    Steering::UserMode(L"Absent", 1);
    ATL::CComPtr<IKrUserMode> none;
    EXPECT_EQ(0, ReadUserMode(none));
    EXPECT_FALSE(none);
}

TEST_F(UsageDataTest, StatisticsOfTheConfigurationsUsersAndAdministrator)
{
    SetProduct(L"abc", L"d");
    WithConfig();
    struct Case
    {
        const char* what;
        std::vector<std::wstring> users; // none: property 102 fails
        bool withUsers;
        int administrator; // -1: property 109 fails
        UsageStatistics expected;
    } cases[] = {
        {"three users",
         {L"203=i4:6 315=bool:1", L"203=i4:1 315=i4:1", L"315=bool:0"},
         true,
         -1,
         {3, 1, 1, 0}},
        {"an item without an interface ends the enumeration",
         {L"203=i4:1", L"-", L"203=i4:2 315=bool:1"},
         true,
         -1,
         {1, 1, 0, 0}},
        {"no users", {}, true, -1, {0, 0, 0, 0}},
        {"no collection", {}, false, -1, {0, 0, 0, 0}},
        {"a password is set",
         {},
         false,
         static_cast<int>(ZelConfigTest::AdministratorWithPassword),
         {0, 0, 0, 1}},
        {"no password",
         {},
         false,
         static_cast<int>(ZelConfigTest::AdministratorWithoutPassword),
         {0, 0, 0, 0}},
        {"an administrator whose call fails",
         {},
         false,
         static_cast<int>(ZelConfigTest::AdministratorFailing),
         {0, 0, 0, 0}},
        {"users and a password",
         {L"203=i4:6", L"203=i4:0 315=bool:1"},
         true,
         static_cast<int>(ZelConfigTest::AdministratorWithPassword),
         {2, 1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both values are removed on each pass, so a case without users or an administrator really
        // has none.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, ZelConfigTest::SteeringKey, L"Users");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, ZelConfigTest::SteeringKey, L"Administrator");
        if (c.withUsers)
            Steering::Users(c.users);
        if (c.administrator >= 0)
            Steering::Config(L"Administrator", static_cast<DWORD>(c.administrator));

        // A new helper for each case, so the statistics come from this case's settings.
        const std::unique_ptr<CZelHelper> helper = CZelHelper::Create();
        ASSERT_TRUE(helper);
        const UsageStatistics statistics = ReadUsageStatistics(helper.get());
        EXPECT_EQ(c.expected.users, statistics.users);
        EXPECT_EQ(c.expected.limitedNonAdults, statistics.limitedNonAdults);
        EXPECT_EQ(c.expected.protectedUsers, statistics.protectedUsers);
        EXPECT_EQ(c.expected.adminPasswordSet, statistics.adminPasswordSet);

        long outcome = -1;
        const std::wstring line = BuildLine(helper.get(), outcome);
        EXPECT_EQ(0, outcome);
        EXPECT_EQ("abc|date=d" +
                      Narrow(Fields(0, c.expected.users, c.expected.limitedNonAdults,
                                    c.expected.protectedUsers, c.expected.adminPasswordSet)) +
                      "|source=x|lang=en",
                  Narrow(line));

        ZelConfigTest::StandInState* state = ConfigState();
        ASSERT_NE(nullptr, state);
        EXPECT_EQ(0, state->liveParts) << "every collection, enumerator, user and administrator is released";
    }
}

TEST_F(UsageDataTest, ARefusedConfigurationStaysRefusedForTheObject)
{
    SetProduct(L"abc", L"d");
    Steering::Users({L"203=i4:1 315=bool:1"});
    Steering::Config(L"Administrator", ZelConfigTest::AdministratorWithPassword);
    // The first creation is refused; the stand-in would serve every later one.
    Steering::Config(L"CreateFailures", 1);
    Steering::Config(L"CreateResult", static_cast<DWORD>(E_ACCESSDENIED));

    const ATL::CComPtr<IKrApplicationInfo> object = CreateAppObject();
    ASSERT_TRUE(object);
    const std::wstring none = L"abc\tdate=d" + Fields(0, 0, 0, 0, 0) + L"\tsource=x\tlang=en";
    for (int call = 0; call < 2; ++call)
    {
        const Usage usage = AskUsage(object.get());
        EXPECT_EQ(S_OK, usage.hr);
        EXPECT_EQ(Narrow(none), Narrow(usage.data)) << "call " << call;
    }
    const ATL::CComPtr<IKrApplicationInfo> fresh = CreateAppObject();
    ASSERT_TRUE(fresh);
    // A new object tries again and gets the configuration's one user and the administrator's
    // password.
    EXPECT_EQ(Narrow(L"abc\tdate=d" + Fields(0, 1, 1, 1, 1) + L"\tsource=x\tlang=en"),
              Narrow(AskUsage(fresh.get()).data));
}

// The configuration's statistics are read while the user-mode object is still held: its creation's
// failure is logged then.
TEST_F(UsageDataTest, TheUserModeObjectIsKeptUntilTheLineIsDone)
{
    WithUserModeAndARefusedConfiguration();
    LONG liveWhileAsked = -1;
    g_log->onWrite = [&](const RecordingLogger::Line& line) {
        // This hook fires when the entry the test watches for is logged, and samples how many
        // user-mode objects are alive at that moment.
        if (line.line == 1549)
            liveWhileAsked = UserModeLive();
    };
    const ATL::CComPtr<IKrApplicationInfo> object = CreateAppObject();
    ASSERT_TRUE(object);
    const Usage usage = AskUsage(object.get());
    g_log->onWrite = nullptr;
    EXPECT_EQ(S_OK, usage.hr);
    EXPECT_EQ(Narrow(L"abc\tdate=d" + Fields(1, 0, 0, 0, 0) + L"\tsource=x\tlang=en"), Narrow(usage.data));
    // Exactly one user-mode object is alive while the configuration is being asked for.
    EXPECT_EQ(1, liveWhileAsked) << "the user-mode object is held while the configuration is asked";
    EXPECT_EQ(0, UserModeLive()) << "and released by the end of the call";
}

// A failure that is not one of memory (here the logger's, while the configuration's refused creation
// is logged) ends the call with E_UNEXPECTED, nothing handed out and nothing held.
TEST_F(UsageDataTest, AnExceptionWhileTheLineIsBuiltEndsTheCallWithNothingHandedOut)
{
    WithUserModeAndARefusedConfiguration();
    const ATL::CComPtr<IKrApplicationInfo> object = CreateAppObject();
    ASSERT_TRUE(object);
    g_log->onWrite = [](const RecordingLogger::Line& line) {
        // Only the refused creation's error entry throws; entries at other levels pass through.
        if (line.level == ETWLogging::LogLevelError)
            throw std::runtime_error("the logger failed");
    };
    {
        // The spy tracks task-memory allocations, so an extra string allocated and not freed would
        // show as outstanding.
        ZodTest::TaskMemorySpy spy;
        ASSERT_TRUE(spy.Registered());
        const Usage usage = AskUsage(object.get());
        // The exception is not passed on to the caller; the call reports E_UNEXPECTED instead.
        EXPECT_EQ(E_UNEXPECTED, usage.hr);
        EXPECT_FALSE(usage.hasData);
        EXPECT_FALSE(usage.hasExtra) << "the caller frees nothing after a failed call";
        EXPECT_EQ(0u, spy.Outstanding()) << "the extra string went with the call";
    }
    g_log->onWrite = nullptr;
    EXPECT_EQ(0, UserModeLive()) << "the user-mode object is released";

    // The object goes on; its configuration's failure is remembered.
    const Usage again = AskUsage(object.get());
    EXPECT_EQ(S_OK, again.hr);
    EXPECT_EQ(Narrow(L"abc\tdate=d" + Fields(1, 0, 0, 0, 0) + L"\tsource=x\tlang=en"), Narrow(again.data));
}

TEST_F(UsageDataTest, TheConsolesValuesMayBeMissing)
{
    SetObfuscatedString(ProductAppInfoKey, L"isdudatali", L"abc");
    SetString(ProductKey, L"Last Update", L"d");
    long outcome = -1;
    // Missing console values leave source= and lang= in place, with nothing after them.
    EXPECT_EQ(Narrow(L"abc\tdate=d" + Fields(0, 0, 0, 0, 0) + L"\tsource=\tlang="),
              Narrow(BuildLine(nullptr, outcome)));
    EXPECT_EQ(0, outcome);
}

TEST_F(UsageDataTest, NoTaskMemoryForTheLine)
{
    SetProduct(L"abc", L"d");
    const ATL::CComPtr<IKrApplicationInfo> object = CreateAppObject();
    ASSERT_TRUE(object);
    ZodTest::TaskMemorySpy spy;
    ASSERT_TRUE(spy.Registered());
    // A first call before the events are cleared, so the counted call is a repeat of one already
    // made.
    AskUsage(object.get());

    // Which allocation of a call makes which string: the extra one and the line.
    spy.ClearEvents();
    const Usage whole = AskUsage(object.get());
    ASSERT_EQ(S_OK, whole.hr);
    // The extra string is empty, so it is the allocation of a single wchar_t for its terminator.
    // The line is the last allocation of its full size plus terminator.
    const int extraAt = spy.FirstAllocationOf(sizeof(wchar_t));
    const int lineAt = spy.LastAllocationOf((whole.data.size() + 1) * sizeof(wchar_t));
    ASSERT_NE(0, extraAt);
    ASSERT_NE(0, lineAt);

    // Refusing the line's memory gives S_FALSE with its own lResult, and the extra string is still
    // handed out.
    spy.RefuseNth(lineAt);
    Usage usage = AskUsage(object.get());
    EXPECT_EQ(S_FALSE, usage.hr);
    EXPECT_EQ(0x08000008, usage.lResult);
    EXPECT_FALSE(usage.hasData);
    EXPECT_TRUE(usage.hasExtra);

    // Refusing the extra string's memory does not fail the call: it returns S_OK and the line is
    // handed out.
    spy.RefuseNth(extraAt);
    usage = AskUsage(object.get());
    EXPECT_EQ(S_OK, usage.hr);
    EXPECT_FALSE(usage.hasExtra) << "without memory for it the extra string stays null";
    EXPECT_TRUE(usage.hasData);
}

} // namespace
