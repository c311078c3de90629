// The texts the library puts into a record: the creation time, the clock fields and the caller's
// path with its backslashes doubled.
#include "AnalyticsAPI/SDKConnector.h"
#include "AnalyticsAPI/internal/Tracker.h"

#include <gtest/gtest.h>

using namespace Zarvo::Analytics;

namespace
{

// Clock ticks are 100 nanoseconds each, so one second is ten million ticks.
constexpr int64_t TicksPerSecond = 10'000'000;

// Reports a missing field as the absent text, so the case tables can name absence as a plain
// string.
std::wstring FieldOr(const PropertyMap& record, const wchar_t* name, const wchar_t* absent = L"<absent>")
{
    const auto found = record.find(name);
    return found == record.end() ? absent : found->second;
}

} // namespace

TEST(RecordText, CreationTimeInUtc)
{
    struct Case
    {
        int64_t seconds;
        const wchar_t* expected; // null: cannot be written
    };
    // Negative seconds are never written, neither -1 nor the lowest value.
    const Case cases[] = {
        {0, L"1970-01-01 00:00:00Z"},
        {1589723109, L"2020-05-17 13:45:09Z"},
        {951868799, L"2000-02-29 23:59:59Z"},
        {32535215999, L"3000-12-31 23:59:59Z"},
        {-1, nullptr},
        {INT64_MIN, nullptr},
    };
    for (const Case& c : cases)
    {
        wchar_t buffer[50];
        // The buffer is filled with '#' first, so a missing terminator or a stale character would
        // show in the comparison.
        wmemset(buffer, L'#', 50);
        const bool written = internal::FormatUtcTime(buffer, 50, internal::RecordTimeFormat, c.seconds);
        EXPECT_EQ(c.expected != nullptr, written) << c.seconds;
        if (c.expected != nullptr && written)
        {
            EXPECT_STREQ(c.expected, buffer);
        }
    }
}

TEST(RecordText, CreationTimeThatDoesNotFitIsNotWritten)
{
    wchar_t buffer[21];
    // "1970-01-01 00:00:00Z" is 20 characters, so a buffer of 20 leaves no room for its terminator
    // and 21 is the smallest that fits.
    EXPECT_FALSE(internal::FormatUtcTime(buffer, 20, internal::RecordTimeFormat, 0))
        << "no room for the terminator";
    EXPECT_TRUE(internal::FormatUtcTime(buffer, 21, internal::RecordTimeFormat, 0));
    EXPECT_STREQ(L"1970-01-01 00:00:00Z", buffer);
    EXPECT_FALSE(internal::FormatUtcTime(buffer, 21, L"", 0)) << "an empty text counts as not written";
}

TEST(RecordText, RecordFieldsFromTheClockReadings)
{
    struct Case
    {
        int64_t ticks;
        int64_t counter;
        int64_t frequency;
        const wchar_t* created;
        const wchar_t* raw;
        const wchar_t* seconds;
    };
    // Ticks and counter divide toward zero. Minus half a second gives second 0 and a written time,
    // while minus one second is not written and only the raw field holds -1. The seconds field is
    // counter over frequency: 35,999,999 over ten million is 3, and -9 over 4 is -2.
    const Case cases[] = {
        {0, 0, 10'000'000, L"1970-01-01 00:00:00Z", L"<absent>", L"0"},
        {1589723109 * TicksPerSecond + TicksPerSecond - 1, 35'999'999, 10'000'000, L"2020-05-17 13:45:09Z",
         L"<absent>", L"3"},
        {-TicksPerSecond / 2, 7, 3, L"1970-01-01 00:00:00Z", L"<absent>", L"2"}, // toward zero
        {-TicksPerSecond, 10, 1, L"<absent>", L"-1", L"10"},
        {-86400 * TicksPerSecond - 1, -9, 4, L"<absent>", L"-86400", L"-2"},
    };
    for (const Case& c : cases)
    {
        PropertyMap record = {{L"Event.Category", L"kept"}};
        internal::StampRecordFields(record, L"probe", c.ticks, c.counter, c.frequency);
        EXPECT_EQ(L"1.2.0", FieldOr(record, L"__track.api.version"));
        EXPECT_EQ(L"probe", FieldOr(record, L"Tracker.Type"));
        EXPECT_EQ(c.created, FieldOr(record, L"__record.created")) << c.ticks;
        EXPECT_EQ(c.raw, FieldOr(record, L"__record.created.raw")) << c.ticks;
        EXPECT_EQ(c.seconds, FieldOr(record, L"__record.created.seconds")) << c.counter;
        EXPECT_EQ(L"kept", FieldOr(record, L"Event.Category"));
        // The kept field and the five stamped fields make six, and each absent time field takes
        // one off.
        EXPECT_EQ(6u - (c.created[0] == L'<' ? 1 : 0) - (c.raw[0] == L'<' ? 1 : 0), record.size());
    }
}

TEST(RecordText, ALaterStampRenewsTheTimeFields)
{
    PropertyMap record;
    internal::StampRecordFields(record, L"event", 0, 5, 1);
    // The second stamp overwrites both time fields with the later readings.
    internal::StampRecordFields(record, L"event", 1589723109 * TicksPerSecond, 6, 1);
    EXPECT_EQ(L"2020-05-17 13:45:09Z", record.at(L"__record.created"));
    EXPECT_EQ(L"6", record.at(L"__record.created.seconds"));
}

TEST(RecordText, ReplaceAll)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* search;
        const wchar_t* replacement;
        bool ignoreCase;
        const wchar_t* expected;
    };
    // An empty search leaves the text unchanged, and a replacement is never searched again, so aaa
    // becomes six a's. With ignoreCase, "aB" matches both AB and ab.
    const Case cases[] = {
        {L"no match here", L"\\", L"\\\\", false, L"no match here"},
        {L"\\\\\\", L"\\", L"\\\\", false, L"\\\\\\\\\\\\"},
        {L"xABy", L"ab", L"-", true, L"x-y"},
        {L"xABy", L"ab", L"-", false, L"xABy"},
        {L"aaa", L"a", L"aa", false, L"aaaaaa"}, // the replacement is not searched again
        {L"abab", L"ab", L"", false, L""},
        {L"text", L"", L"x", false, L"text"},
        {L"", L"a", L"b", false, L""},
        {L"ABab", L"aB", L"c", true, L"cc"},
    };
    for (const Case& c : cases)
    {
        std::wstring text = c.text;
        ReplaceAll(text, c.search, c.replacement, c.ignoreCase);
        EXPECT_EQ(c.expected, text) << c.text << " / " << c.search;
    }
    // Each backslash in the path is doubled.
    EXPECT_EQ(L"C:\\\\A\\\\b.exe", EscapeBackslashes(L"C:\\A\\b.exe"));
}
