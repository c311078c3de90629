// The flat JSON text of a record, read back with a real JSON parser.
#include "AnalyticsAPI/Formatter.h"
#include "tests/analytics/JsonRecord.h"

#include <gtest/gtest.h>

#include <random>

using namespace Zarvo::Analytics;
using AnalyticsTest::ParseRecord;

namespace
{

// Text starts with leftover content to show that Format replaces it instead of appending.
std::wstring Format(const PropertyMap& record)
{
    CJSONFormatter formatter;
    std::wstring text = L"left over";
    EXPECT_TRUE(formatter.Format(record, text));
    return text;
}

// Puts the record in a std::map so it can be compared with what ParseRecord returns.
std::map<std::wstring, std::wstring> Sorted(const PropertyMap& record)
{
    return {record.begin(), record.end()};
}

// The record {"k": value} is written with value as written, in exactly its reserved length, and a
// key is escaped the same way. Gives the record's text.
std::wstring ExpectWrittenAs(const std::wstring& value, const std::wstring& written)
{
    const PropertyMap record = {{L"k", value}};
    const std::wstring text = Format(record);
    EXPECT_EQ(L"{\"k\":\"" + written + L"\"}", text);
    // The formatter's computed length matches the real text exactly, so reserving that length is
    // enough.
    EXPECT_EQ(internal::JsonTextLength(record), text.size());
    // The key is checked with the same escape table, with "v" as its value.
    EXPECT_EQ(L"{\"" + written + L"\":\"v\"}", Format({{value, L"v"}}));
    return text;
}

} // namespace

TEST(JsonFormatter, EveryCodeUnitClassIsWrittenAsTheTableSays)
{
    struct Case
    {
        std::wstring value;
        std::wstring written;
    };
    const Case cases[] = {
        {L"\b", L"\\b"},
        {L"\t", L"\\t"},
        {L"\n", L"\\n"},
        {L"\f", L"\\f"},
        {L"\r", L"\\r"},
        {L"\"", L"\\\""},
        {L"/", L"\\/"},
        {L"\\", L"\\\\"},
        {std::wstring(1, L'\0'), L"\\u0000"},
        {L"\x01", L"\\u0001"},
        {L"\x0B", L"\\u000B"},
        {L"\x1F", L"\\u001F"},
        {L"\x7F", L"\\u007F"},
        {L"\x80", L"\\u0080"},
        {L"\x9F", L"\\u009F"},
        {L" ", L" "},
        {L"~", L"~"},
        {L"\xA0", L"\xA0"},
        {L"\xE9t\xE9", L"\xE9t\xE9"},
        {L"\xFFFD", L"\xFFFD"},
        {L"\xD83D\xDE00", L"\xD83D\xDE00"},
        {L"a\\b/c\"d", L"a\\\\b\\/c\\\"d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, ParseRecord(ExpectWrittenAs(c.value, c.written)).at(L"k")) << "parsed back";
}

// A surrogate without its other half cannot be carried by UTF-8; its escape is valid JSON.
TEST(JsonFormatter, AnUnpairedSurrogateIsWrittenAsItsEscape)
{
    struct Case
    {
        std::wstring value;
        std::wstring written;
    };
    // A lone half is escaped even next to a valid pair. For example, a high half followed by a
    // full pair escapes only the first half.
    const Case cases[] = {
        {L"\xD800", L"\\uD800"},
        {L"\xDBFF", L"\\uDBFF"},
        {L"\xDC00", L"\\uDC00"},
        {L"\xDFFF", L"\\uDFFF"},
        {L"a\xD83D"
         L"b",
         L"a\\uD83Db"},
        {L"\xDE00\xD83D", L"\\uDE00\\uD83D"},
        {L"\xD83D\xD83D\xDE00", L"\\uD83D\xD83D\xDE00"},
        {L"\xD83D\xDE00\xDE00", L"\xD83D\xDE00\\uDE00"},
        {L"\xD83D\n\xDE00", L"\\uD83D\\n\\uDE00"},
    };
    for (const Case& c : cases)
        EXPECT_NO_THROW(AnalyticsTest::ToUtf8(ExpectWrittenAs(c.value, c.written)))
            << "the text is valid UTF-16";
}

TEST(JsonFormatter, ShortestRecords)
{
    // {"a":"b"} is nine characters, two quotes for each text plus the braces and the colon.
    EXPECT_EQ(9u, Format({{L"a", L"b"}}).size());
    EXPECT_EQ(L"{\"k\":\"\\/\"}", Format({{L"k", L"/"}}));
    EXPECT_EQ(10u, Format({{L"k", L"/"}}).size());
    EXPECT_EQ(L"{\"\":\"\"}", Format({{L"", L""}}));
}

TEST(JsonFormatter, AnEmptyRecordGivesNoText)
{
    CJSONFormatter formatter;
    std::wstring text = L"left over";
    // An empty record gives false and also clears the leftover text. Its computed length is zero.
    EXPECT_FALSE(formatter.Format({}, text));
    EXPECT_EQ(L"", text);
    EXPECT_EQ(0u, internal::JsonTextLength({}));
}

TEST(JsonFormatter, EveryValueIsAString)
{
    const PropertyMap record = {
        {L"count", L"42"}, {L"flag", L"true"}, {L"nothing", L"null"}, {L"neg", L"-1.5e3"}};
    const std::wstring text = Format(record);
    EXPECT_NE(std::wstring::npos, text.find(L"\"count\":\"42\""));
    EXPECT_NE(std::wstring::npos, text.find(L"\"flag\":\"true\""));
    EXPECT_EQ(Sorted(record), ParseRecord(text)) << "ParseRecord accepts string values only";
    // The text holds no spaces, so nothing separates the entries.
    EXPECT_EQ(std::wstring::npos, text.find(L' '));
    EXPECT_EQ(L'{', text.front());
    EXPECT_EQ(L'}', text.back());
}

// Records of random size and content: the text has exactly the reserved length, is valid UTF-16, and
// parses back to the record whenever the record's own texts are valid UTF-16.
TEST(JsonFormatter, RandomRecordsHaveTheReservedLengthAndParseBack)
{
    // NUL is appended on its own because a std::wstring built from a character pointer stops at
    // the first NUL.
    const std::wstring pool = std::wstring(L"\b\t\n\f\r\"/\\ aZ09~\x01\x1F\x7F\x80\x9F\xA0\xE9\x20AC\xFFFD") +
                              std::wstring(1, L'\0');
    // Halves of a pair, which in every other round also meet each other, their own kind or nothing.
    const std::wstring halves = L"\xD834\xDD1E";
    // A fixed seed gives the same records on every run, so a failing round can be reproduced.
    std::mt19937 random(20200517);
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<int> entries(1, 12);
    // With pool size N, indices below N pick from the pool. In rounds with halves, indices N and
    // N+1 add a lone high or low half and N+2 adds the whole pair. Otherwise index N adds the
    // pair.
    const auto makeText = [&](bool withHalves) {
        // The last index stands for a whole surrogate pair.
        std::uniform_int_distribution<size_t> pick(0, pool.size() + (withHalves ? halves.size() : 0));
        std::wstring text;
        for (int i = length(random); i > 0; --i)
        {
            const size_t index = pick(random);
            if (index < pool.size())
                text += pool[index];
            else if (index - pool.size() < (withHalves ? halves.size() : 0))
                text += halves[index - pool.size()];
            else
                text += L"\xD834\xDD1E";
        }
        return text;
    };
    const auto wellFormed = [](const PropertyMap& record) {
        for (const auto& [key, value] : record)
        {
            try
            {
                AnalyticsTest::ToUtf8(key);
                AnalyticsTest::ToUtf8(value);
            }
            catch (const std::runtime_error&)
            {
                return false;
            }
        }
        return true;
    };
    int unpaired = 0;
    for (int round = 0; round < 300; ++round)
    {
        PropertyMap record;
        const bool withHalves = round % 2 == 1;
        // Duplicate random keys overwrite each other, so a record can end up with fewer entries
        // than were drawn.
        for (int i = entries(random); i > 0; --i)
            record[makeText(withHalves)] = makeText(withHalves);
        const std::wstring text = Format(record);
        ASSERT_EQ(internal::JsonTextLength(record), text.size()) << "round " << round;
        ASSERT_NO_THROW(AnalyticsTest::ToUtf8(text)) << "round " << round;
        // A record holding an unpaired surrogate cannot round-trip: its text is still checked for
        // length and valid UTF-16, but it is not parsed back.
        if (!wellFormed(record))
        {
            ++unpaired;
            continue;
        }
        ASSERT_EQ(Sorted(record), ParseRecord(text)) << "round " << round;
    }
    // Both bounds confirm that the mix of lone halves produces some unpaired records, but not most
    // of them.
    EXPECT_LT(0, unpaired) << "some records hold an unpaired surrogate";
    EXPECT_LT(unpaired, 200) << "most records parse back";
}
