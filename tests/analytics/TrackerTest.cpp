// Events: their dimensions, the refused names with their warnings, and Send end to end.
#include "AnalyticsAPI/Tracker.h"
#include "tests/analytics/JsonRecord.h"
#include "tests/analytics/ServiceStandIn.h"
#include "tests/support/MultithreadedApartment.h"
#include "tests/support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <regex>

using namespace Zarvo::Analytics;
using AnalyticsTest::ServiceStandIn;
using v2::CEvent;

namespace
{

const auto* const g_apartment = ::testing::AddGlobalTestEnvironment(new ZodTest::MultithreadedApartment);

// The facade's logger for this whole program.
ZodTest::RecordingLogger& Recorder()
{
    // The function-local static installs the logger only on the first call, so every test in the
    // program shares one logger.
    static ZodTest::RecordingLogger* const recorder = ZodTest::RecordingLogger::Install();
    return *recorder;
}

// Function name expected on every refusal warning: Add of this CFluentTracker instantiation.
constexpr wchar_t AddFunction[] =
    L"Zarvo::Analytics::internal::CFluentTracker<class Zarvo::Analytics::v2::CEvent,"
    L"class Zarvo::Analytics::internal::CTracker>::Add";

std::wstring FieldOr(const CEvent& event, const wchar_t* name)
{
    const auto found = event.GetRecord().find(name);
    // Returns the "<absent>" marker so that a missing field differs from one holding an empty
    // value.
    return found == event.GetRecord().end() ? L"<absent>" : found->second;
}

int64_t MonotonicSeconds()
{
    LARGE_INTEGER counter = {}, frequency = {};
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // Integer division truncates to whole seconds; counter 35,000,000 at frequency 10,000,000
    // gives 3.
    return counter.QuadPart / frequency.QuadPart;
}

int64_t UnixSeconds()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks since 1601; dividing by 10,000,000 gives seconds, and
    // the subtraction moves the origin to 1970.
    return static_cast<int64_t>(ticks / 10'000'000) - 11'644'473'600;
}

// Seconds since 1970 of a "YYYY-MM-DD HH:MM:SSZ" text; -1 when it has another form.
int64_t ParseCreated(const std::wstring& text)
{
    std::wsmatch m;
    static const std::wregex form(LR"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})Z)");
    // regex_match needs the whole text to fit, so trailing text or a missing Z gives -1.
    if (!std::regex_match(text, m, form))
        return -1;
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(std::stoi(m[1]));
    time.wMonth = static_cast<WORD>(std::stoi(m[2]));
    time.wDay = static_cast<WORD>(std::stoi(m[3]));
    time.wHour = static_cast<WORD>(std::stoi(m[4]));
    time.wMinute = static_cast<WORD>(std::stoi(m[5]));
    time.wSecond = static_cast<WORD>(std::stoi(m[6]));
    FILETIME file = {};
    // Out-of-range fields such as month 13 make the conversion fail, which also yields -1.
    if (!SystemTimeToFileTime(&time, &file))
        return -1;
    const uint64_t ticks = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    // Uses the same scale as UnixSeconds, so the stamp can be compared with the readings taken
    // around Send.
    return static_cast<int64_t>(ticks / 10'000'000) - 11'644'473'600;
}

} // namespace

TEST(Event, DimensionsOfTheSetters)
{
    CEvent event;
    EXPECT_TRUE(event.GetRecord().empty());
    // Mixes the pointer and std::wstring overloads, and each setter returns the same event for
    // chaining.
    CEvent& chained = event.Category(L"Usage").Action(std::wstring(L"Open")).Label(L"Main").Value(42);
    EXPECT_EQ(&event, &chained);
    EXPECT_EQ(L"Usage", FieldOr(event, L"Event.Category"));
    EXPECT_EQ(L"Open", FieldOr(event, L"Event.Action"));
    EXPECT_EQ(L"Main", FieldOr(event, L"Event.Label"));
    EXPECT_EQ(L"42", FieldOr(event, L"Event.Value"));

    event.Category(L"Second");
    EXPECT_EQ(L"Second", FieldOr(event, L"Event.Category")) << "replaced";
    // A null pointer stores an empty value and keeps the field, so the record still holds its four
    // entries.
    event.Category(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(L"", FieldOr(event, L"Event.Category"));
    event.Label(std::wstring());
    EXPECT_EQ(L"", FieldOr(event, L"Event.Label"));
    EXPECT_EQ(4u, event.GetRecord().size());
}

TEST(Event, ValuesAreUnsignedDecimalDigits)
{
    const std::pair<uint32_t, const wchar_t*> cases[] = {
        {0, L"0"}, {7, L"7"}, {1000, L"1000"}, {2147483648u, L"2147483648"}, {4294967295u, L"4294967295"}};
    for (const auto& [value, digits] : cases)
    {
        CEvent event;
        event.Value(value);
        EXPECT_EQ(digits, FieldOr(event, L"Event.Value"));
    }
}

TEST(Event, PrivateAndMissingNamesAreRefusedWithAWarning)
{
    ZodTest::RecordingLogger& logger = Recorder();
    logger.lowestEnabled = ETWLogging::LogLevelWarning;
    // Discards lines logged earlier, so that only this test's warnings are checked.
    logger.Take();
    CEvent event;
    struct Case
    {
        const wchar_t* name;
        const wchar_t* value;
        bool stored;
        int lineNumber; // 0: no line
    };
    // Two leading underscores are refused with a warning. A single underscore or trailing
    // underscores are stored. An empty name is dropped without a line, a null name is warned
    // about, and a null value is stored as empty.
    const Case cases[] = {
        {L"__caller.name", L"C:\\x.exe", false, 224},
        {L"__", L"v", false, 224},
        {L"_a", L"v", true, 0},
        {L"a__", L"v", true, 0},
        {L"", L"v", false, 0},
        {nullptr, L"v", false, 131},
        {L"NoValue", nullptr, true, 0},
    };
    for (const Case& c : cases)
    {
        const size_t before = event.GetRecord().size();
        event.Add(c.name, c.value);
        EXPECT_EQ(before + (c.stored ? 1 : 0), event.GetRecord().size()) << (c.name ? c.name : L"(null)");
        if (c.stored)
        {
            EXPECT_EQ(c.value ? c.value : L"", FieldOr(event, c.name));
        }
        const auto lines = logger.Take();
        // The ASSERT ends the test on a mismatch, so lines[0] is never read from an empty list.
        ASSERT_EQ(c.lineNumber != 0 ? 1u : 0u, lines.size()) << (c.name ? c.name : L"(null)");
        if (c.lineNumber == 0)
            continue;
        const ZodTest::RecordingLogger::Line& line = lines[0];
        EXPECT_EQ(ETWLogging::LogLevelWarning, line.level);
        EXPECT_EQ(L"AnalyticsAPI/internal/Tracker", line.file);
        EXPECT_EQ(AddFunction, line.function);
        EXPECT_EQ(c.lineNumber, line.line);
        if (c.lineNumber == 131)
        {
            EXPECT_EQ(L"Adding dimension with a [null] name - ignored.", line.text);
        }
        else
        {
            // Example for the "__" case: "Illegal request to add private dimension ('__ ='v') -
            // Ignored".
            EXPECT_EQ(std::wstring(L"Illegal request to add private dimension ('") + c.name + L" ='" +
                          c.value + L"') - Ignored",
                      line.text);
        }
    }

    // With the level at information, the same refusals still happen but log nothing.
    logger.lowestEnabled = ETWLogging::LogLevelInformation;
    event.Add(L"__hidden", L"v");
    event.Add(nullptr, L"v");
    EXPECT_TRUE(logger.Take().empty()) << "warnings only when the warning level is enabled";
    // Resets the level to 0 for later tests, since the logger is shared across the program.
    logger.lowestEnabled = 0;
}

TEST(Event, SetAppliesNoPrivateNameRule)
{
    CEvent event;
    event.Set(L"__caller.name", L"mine");
    // An empty name is still not stored, so the record keeps its single entry.
    event.Set(L"", L"ignored");
    EXPECT_EQ(L"mine", FieldOr(event, L"__caller.name"));
    EXPECT_EQ(1u, event.GetRecord().size());
}

TEST(Event, UserInitiatedAndIdentifiedEvents)
{
    CEvent event;
    EXPECT_EQ(&event, &AddUserInitiated(event, true));
    EXPECT_EQ(L"true", FieldOr(event, L"UserInitiated"));
    AddUserInitiated(event, false);
    EXPECT_EQ(L"false", FieldOr(event, L"UserInitiated"));

    // Raw aligned storage: MakeIdentifiedEvent builds the event in place and returns a reference
    // at the buffer's start, so each event is destroyed explicitly before the buffer is reused.
    alignas(CEvent) unsigned char storage[sizeof(CEvent)];
    CEvent& identified = MakeIdentifiedEvent(storage, L"id-17");
    EXPECT_EQ(static_cast<void*>(storage), static_cast<void*>(&identified));
    EXPECT_EQ(L"id-17", FieldOr(identified, L"UniqueIdentifier"));
    identified.~CEvent();

    CEvent& unnamed = MakeIdentifiedEvent(storage, nullptr);
    // A null identifier is stored as an empty value.
    EXPECT_EQ(L"", FieldOr(unnamed, L"UniqueIdentifier"));
    unnamed.~CEvent();
}

TEST(Event, SendStampsTheRecordAndHandsItToTheService)
{
    ServiceStandIn service(L"Service");
    CEvent event;
    event.Category(L"Usage").Value(3);
    // Clock readings taken on both sides of Send bound the stamped times.
    const int64_t unixBefore = UnixSeconds();
    const int64_t monotonicBefore = MonotonicSeconds();
    event.Send();
    const int64_t unixAfter = UnixSeconds();
    const int64_t monotonicAfter = MonotonicSeconds();

    EXPECT_EQ(L"1.2.0", FieldOr(event, L"__track.api.version"));
    EXPECT_EQ(L"event", FieldOr(event, L"Tracker.Type"));
    const int64_t created = ParseCreated(FieldOr(event, L"__record.created"));
    EXPECT_GE(created, unixBefore) << FieldOr(event, L"__record.created");
    EXPECT_LE(created, unixAfter);
    EXPECT_EQ(L"<absent>", FieldOr(event, L"__record.created.raw"));
    const int64_t seconds = std::stoll(FieldOr(event, L"__record.created.seconds"));
    EXPECT_GE(seconds, monotonicBefore);
    EXPECT_LE(seconds, monotonicAfter);
    EXPECT_EQ(L"Legacy v1", FieldOr(event, L"__transport.name"));
    EXPECT_NE(L"<absent>", FieldOr(event, L"__caller.name"));
    // Eight entries: Category, Value, and the six stamped fields checked above.
    EXPECT_EQ(8u, event.GetRecord().size());

    const auto calls = service.Calls();
    ASSERT_EQ(1u, calls.size());
    const PropertyMap& record = event.GetRecord();
    // The text the service received parses back to exactly the stamped record.
    EXPECT_EQ((std::map<std::wstring, std::wstring>(record.begin(), record.end())),
              AnalyticsTest::ParseRecord(*calls[0].record));
}

TEST(Event, ASecondSendCarriesEverythingOfTheFirst)
{
    ServiceStandIn service(L"Service");
    CEvent event;
    event.Label(L"first");
    event.Send();
    // Copied before the second Send, so later stamps cannot change it.
    const PropertyMap first = event.GetRecord();
    event.Action(L"later");
    event.Send();
    const auto calls = service.Calls();
    ASSERT_EQ(2u, calls.size());
    const auto second = AnalyticsTest::ParseRecord(*calls[1].record);
    for (const auto& [name, value] : first)
        EXPECT_EQ(1u, second.count(name)) << name;
    EXPECT_EQ(L"later", second.at(L"Event.Action"));
    // The second stamp is never earlier than the first.
    EXPECT_GE(std::stoll(second.at(L"__record.created.seconds")),
              std::stoll(first.at(L"__record.created.seconds")));
}
