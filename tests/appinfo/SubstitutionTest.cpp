// The update-URL substitution over test-owned keys below HKCU: placeholders, query parameters,
// the URL's length limit, key texts and value copies.
#include "src/appinfo/UpdateInformation.h"

#include "foundation/ObfuscatedRegKey.h"
#include "tests/registry/RegistryTestSupport.h"
#include "tests/support/FailingAllocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace registry_test;

namespace
{

// One registry value a case writes: its name, its REG_ type and its data as text, so the case
// tables can list values of several types in the same form.
struct Value
{
    std::wstring name;
    DWORD type;
    std::wstring text; // REG_DWORD: the number as text
};

// Writes a Value through WriteRaw. REG_DWORD text is parsed into a 4-byte number. Every other type
// is written as wide text with its terminating null, so "en" takes (2 + 1) * sizeof(wchar_t)
// bytes.
void Store(HKEY key, const Value& value)
{
    if (value.type == REG_DWORD)
    {
        const DWORD number = std::stoul(value.text);
        WriteRaw(key, value.name.c_str(), REG_DWORD, &number, sizeof(number));
        return;
    }
    WriteRaw(key, value.name.c_str(), value.type, value.text.c_str(),
             static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
}

// Turns wide text into narrow text so gtest can print a mismatch, one character at a time. Every
// character at or above 128 reads as '?', so comparisons through Narrow see only the ASCII
// characters.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// The tests use m_path as a path below HKEY_CURRENT_USER and m_key as an open handle to that key.
class SubstitutionTest : public ScratchKeyTest
{
protected:
    // Gives the key in the text form the functions under test take: the root name "HKCU", a
    // backslash, then m_path. SplitRegistryPath maps that root name back to HKEY_CURRENT_USER.
    std::wstring KeyText() const { return L"HKCU\\" + m_path; }

    // Writes values straight into m_key and params into its subkey QueryParams, which the
    // query-parameter stage reads. The subkey is created only when there are params, so cases
    // without any leave it absent.
    void Fill(const std::vector<Value>& values, const std::vector<Value>& params)
    {
        for (const Value& value : values)
            Store(m_key, value);
        if (params.empty())
            return;
        HKEY paramsKey = nullptr;
        // An ASSERT failure inside this void helper returns from Fill alone, and the calling test
        // goes on with whatever values were already written.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(m_key, L"QueryParams", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &paramsKey, nullptr));
        for (const Value& value : params)
            Store(paramsKey, value);
        RegCloseKey(paramsKey);
    }

    // One stage into a buffer of the URL's size; the text handed back, or the code.
    DWORD Expand(const wchar_t* text, int queryParams, int obfuscated, std::wstring& result, DWORD& len)
    {
        wchar_t out[UpdateUrlChars];
        // Filling the buffer with '#' makes any part that was left unwritten or unterminated show
        // up in the result.
        wmemset(out, L'#', UpdateUrlChars);
        // len goes in as the buffer's size in characters and comes back as the characters needed,
        // terminator included.
        len = UpdateUrlChars;
        const std::wstring key = KeyText();
        const DWORD code = ExpandTemplate(key.c_str(), text, queryParams, obfuscated, out, &len);
        // On success the text is the first len - 1 characters, since len counts the null. On
        // failure only the first character is examined, so an emptied buffer gives "" and an
        // untouched one gives "#".
        result = code == ERROR_SUCCESS ? std::wstring(out, len - 1) : std::wstring(out, wcsnlen(out, 1));
        return code;
    }
};

TEST_F(SubstitutionTest, OneStageOverOneKey)
{
    // what labels the trace, values go on the key itself, params go under QueryParams, and
    // queryParams is the flag passed on to ExpandTemplate.
    struct Case
    {
        const char* what;
        std::vector<Value> values;
        std::vector<Value> params;
        const wchar_t* text;
        int queryParams;
        std::wstring expected;
    } cases[] = {
        {"an empty key changes nothing", {}, {}, UpdateUrlTemplate, 1, UpdateUrlTemplate},
        {"string values replace their placeholders",
         {{L"domain", REG_SZ, L"x.example"}, {L"lang", REG_SZ, L"en"}, {L"unused", REG_SZ, L"u"}},
         {},
         UpdateUrlTemplate,
         1,
         L"https://x.example/apps/%appcode%/en/%version2%/chkupd.asp"},
        {"other types leave their placeholders",
         {{L"domain", REG_EXPAND_SZ, L"x.example"}, {L"lang", REG_DWORD, L"1"}},
         {},
         UpdateUrlTemplate,
         1,
         UpdateUrlTemplate},
        {"placeholders are matched with regard to case",
         {{L"Domain", REG_SZ, L"x.example"}},
         {},
         UpdateUrlTemplate,
         1,
         UpdateUrlTemplate},
        {"every occurrence, a value holding its own placeholder inserted once",
         {{L"lang", REG_SZ, L"%lang%-en"}},
         {},
         L"/%lang%/%lang%",
         1,
         L"/%lang%-en/%lang%-en"},
        {"the first parameter with a question mark, the next with ampersands",
         {},
         {{L"affid", REG_SZ, L"7"}, {L"lcid", REG_SZ, L"1033"}},
         L"https://h/p",
         1,
         L"https://h/p?affid=7&lcid=1033"},
        {"a text with a question mark gets ampersands only",
         {},
         {{L"affid", REG_SZ, L"7"}},
         L"https://h/p?x=1",
         1,
         L"https://h/p?x=1&affid=7"},
        {"a parameter the text already carries is not appended again",
         {},
         {{L"affid", REG_SZ, L"7"}, {L"lang", REG_SZ, L"en"}, {L"lcid", REG_SZ, L"1033"}},
         L"https://h/p?affid=0&lang=de",
         1,
         L"https://h/p?affid=0&lang=de&lcid=1033"},
        {"a name inside another parameter's name does not count as carried",
         {},
         {{L"id", REG_SZ, L"3"}},
         L"https://h/p?affid=0",
         1,
         L"https://h/p?affid=0&id=3"},
        {"parameters of other types are skipped",
         {},
         {{L"count", REG_DWORD, L"5"}, {L"path", REG_EXPAND_SZ, L"%x%"}, {L"lang", REG_SZ, L"en"}},
         L"https://h/p",
         1,
         L"https://h/p?lang=en"},
        {"without query parameters the subkey is not read",
         {{L"lang", REG_SZ, L"en"}},
         {{L"affid", REG_SZ, L"7"}},
         L"https://h/%lang%",
         0,
         L"https://h/en"},
        {"placeholders first, then the parameters",
         {{L"lang", REG_SZ, L"en"}},
         {{L"lang", REG_SZ, L"en"}},
         L"https://h/%lang%",
         1,
         L"https://h/en?lang=en"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes the test tree and creates it again so no value of an earlier case reaches the
        // next one. m_key is closed before RegCreateKeyExW assigns it again.
        RemoveTestTree(HKEY_CURRENT_USER, m_path);
        RegCloseKey(m_key);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &m_key, nullptr));
        Fill(c.values, c.params);
        std::wstring result;
        DWORD len = 0;
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(c.text, c.queryParams, 0, result, len));
        EXPECT_EQ(Narrow(c.expected), Narrow(result));
        EXPECT_EQ(c.expected.size() + 1, len);
    }
}

TEST_F(SubstitutionTest, ObfuscatedValuesOnlyWhenAskedFor)
{
    Vantic::CObfuscatedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, m_path.c_str(), KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, key.SetStringValue(L"lang", L"en"));
    key.Close();

    std::wstring result;
    DWORD len = 0;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(L"/%lang%", 0, 1, result, len));
    EXPECT_EQ(L"/en", result);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(L"/%lang%", 0, 0, result, len));
    EXPECT_EQ(L"/%lang%", result) << "a record is no string value";
}

TEST_F(SubstitutionTest, TheUrlBufferHolds259Characters)
{
    // "%v%" becomes a value whose length makes the whole text 259 characters, then 260.
    const std::wstring prefix = L"https://h/";
    // len must report total + 1 whatever the outcome, so a caller learns the room it needs even
    // when the text is refused.
    for (const size_t total : {259u, 260u, 400u})
    {
        SCOPED_TRACE(total);
        Store(m_key, {L"v", REG_SZ, std::wstring(total - prefix.size(), L'a')});
        std::wstring result;
        DWORD len = 0;
        const DWORD code = Expand((prefix + L"%v%").c_str(), 1, 0, result, len);
        EXPECT_EQ(total + 1, len);
        if (total < UpdateUrlChars)
        {
            EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), code);
            EXPECT_EQ(total, result.size());
        }
        else
        {
            EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), code);
            EXPECT_EQ(L"", result) << "no cut text is left behind";
        }
    }
    // The parameters count too: 250 characters of text and a parameter of 10.
    Store(m_key, {L"v", REG_SZ, std::wstring(240, L'a')});
    // "?abc=12345" is 10 characters. Added to the 250-character substituted text that makes 260,
    // one over the 259 that fit, so ERROR_MORE_DATA is expected and len reports 261.
    Fill({}, {{L"abc", REG_SZ, L"12345"}});
    std::wstring result;
    DWORD len = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), Expand((prefix + L"%v%").c_str(), 1, 0, result, len));
    EXPECT_EQ(261u, len);
}

TEST_F(SubstitutionTest, MissingKeysAndUnsplittableTexts)
{
    wchar_t out[UpdateUrlChars];
    DWORD len = UpdateUrlChars;
    // The subkey was never created. Expansion still succeeds and hands "/%lang%" back unchanged, 7
    // characters plus the null.
    const std::wstring missing = KeyText() + L"\\absent";
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              ExpandTemplate(missing.c_str(), L"/%lang%", 1, 0, out, &len));
    EXPECT_STREQ(L"/%lang%", out);
    EXPECT_EQ(8u, len);

    // These are the same three texts that SplitRegistryPath refuses below: a root with no subkey,
    // and the empty text. Both single stages reject them with ERROR_INVALID_PARAMETER.
    for (const wchar_t* text : {L"HKLM", L"HKLM\\", L""})
    {
        len = UpdateUrlChars;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ApplySubstitutes(text, L"x", 0, out, &len));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), AppendQueryParams(text, L"x", 0, out, &len));
    }
    len = UpdateUrlChars;
    // A null key text, a null template and a null length pointer are each refused before any key
    // is opened.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ExpandTemplate(nullptr, L"x", 1, 0, out, &len));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              ExpandTemplate(KeyText().c_str(), nullptr, 1, 0, out, &len));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              ExpandTemplate(KeyText().c_str(), L"x", 1, 0, out, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              ExpandUpdateUrl(KeyText().c_str(), nullptr, 1, 0, out, &len, 1));
}

TEST_F(SubstitutionTest, WithoutTheConsolesValuesOneStageOnTheGivenKey)
{
    // With the last argument 0, ExpandUpdateUrl is expected to act like one ExpandTemplate stage
    // over the given key: the placeholder first, then the parameter.
    Fill({{L"lang", REG_SZ, L"en"}}, {{L"affid", REG_SZ, L"7"}});
    wchar_t out[UpdateUrlChars];
    DWORD len = UpdateUrlChars;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              ExpandUpdateUrl(KeyText().c_str(), L"https://h/%lang%", 1, 0, out, &len, 0));
    EXPECT_STREQ(L"https://h/en?affid=7", out);
}

TEST_F(SubstitutionTest, AParameterMustStayBelowItsLimit)
{
    // Name, value and two characters must stay below 520.
    Fill({}, {{L"n", REG_SZ, std::wstring(516, L'v')}, {L"m", REG_SZ, std::wstring(517, L'w')}});
    const std::wstring key = KeyText();
    // The buffer of 2000 characters is far larger than any result, so only the per-parameter limit
    // can drop anything.
    std::vector<wchar_t> out(2000);
    DWORD len = static_cast<DWORD>(out.size());
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), AppendQueryParams(key.c_str(), L"h", 0, out.data(), &len));
    // "n" with 516 characters and 2 more makes 519, which is kept. "m" with 517 makes 520, which
    // is dropped without an error.
    EXPECT_EQ(L"h?n=" + std::wstring(516, L'v'), std::wstring(out.data()));
    // "h", then "?n=", then the 516 value characters, then the terminator.
    EXPECT_EQ(1u + 3 + 516 + 1, len);
}

TEST_F(SubstitutionTest, QueryParametersReportTheirLengthAndLeaveATooSmallBufferAlone)
{
    Fill({}, {{L"affid", REG_SZ, L"7"}});
    const std::wstring key = KeyText();
    DWORD len = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              AppendQueryParams(key.c_str(), L"https://h", 0, nullptr, &len));
    EXPECT_EQ(18u, len);

    wchar_t out[17];
    wmemset(out, L'#', 17);
    // One character short: ERROR_MORE_DATA, len raised to 18, and all 17 '#' stay in place.
    // ReplacePlaceholders instead writes an empty text into a buffer that is too small.
    len = 17;
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA),
              AppendQueryParams(key.c_str(), L"https://h", 0, out, &len));
    EXPECT_EQ(18u, len);
    EXPECT_EQ(std::wstring(17, L'#'), std::wstring(out, 17));
}

TEST(ReplacePlaceholdersTest, ItemsInOrderEachValueScannedOnceForItsOwnPlaceholder)
{
    // Items are applied in array order, and matching regards case, as %A% staying in the result
    // shows.
    const SubstitutionItem items[] = {
        {L"%a%", L"[%b%|%a%]"},
        {L"%b%", L"B"},
        {L"%c%", L"%a%"},
    };
    wchar_t out[64];
    DWORD len = 64;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReplacePlaceholders(L"%a%-%c%-%A%", items, 3, out, &len));
    // %a% is replaced once; the %b% it brought is seen by the next item; %c%'s value comes after %a%'s turn.
    EXPECT_STREQ(L"[B|%a%]-%a%-%A%", out);
    // "[B|%a%]-%a%-%A%" is 15 characters, so 16 is reported.
    EXPECT_EQ(16u, len);

    len = 0;
    // A size query: "BB" plus the null is 3.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReplacePlaceholders(L"%b%%b%", items, 3, nullptr, &len));
    EXPECT_EQ(3u, len);

    wchar_t small[2] = {L'#', L'#'};
    len = 2;
    // A buffer of 2 where 3 are needed: the code is ERROR_MORE_DATA, len is 3, and small[0]
    // becomes null.
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), ReplacePlaceholders(L"%b%%b%", items, 3, small, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(L'\0', small[0]) << "a buffer too small holds the empty text";

    len = 64;
    // A null item array with a count of 0 is accepted. A null array with a count of 1, and a null
    // text, are refused.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ReplacePlaceholders(L"plain", nullptr, 0, out, &len));
    EXPECT_STREQ(L"plain", out);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ReplacePlaceholders(L"x", nullptr, 1, out, &len));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ReplacePlaceholders(nullptr, items, 3, out, &len));
}

std::wstring Repeated(const std::wstring& piece, size_t times)
{
    std::wstring text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// %l0% holds 250 references to %l1%, and so on: expanded whole, four levels and a final "x" would
// take 250^4 characters.
std::vector<SubstitutionItem> ReferenceChain()
{
    std::vector<SubstitutionItem> chain;
    for (int level = 0; level < 4; ++level)
        chain.push_back({L"%l" + std::to_wstring(level) + L"%",
                         Repeated(L"%l" + std::to_wstring(level + 1) + L"%", 250)});
    chain.push_back({L"%l4%", L"x"});
    return chain;
}

TEST(ReplacePlaceholdersTest, AChainOfReferencesStopsAtTheBoundWhateverTheBuffer)
{
    const std::vector<SubstitutionItem> chain = ReferenceChain();
    // Size query, URL-sized buffer and a buffer of 1M characters must all fail the same way. After
    // %l0% the text is 1002 characters, and after %l1% it would be 250000, past the bound.
    for (const DWORD room : {DWORD{0}, UpdateUrlChars, DWORD{1} << 20}) // 0: a size query
    {
        SCOPED_TRACE(room);
        std::vector<wchar_t> out(room == 0 ? 1 : room, L'#');
        DWORD len = room;
        // The timing shows the work stops at the bound rather than building the whole expansion
        // first.
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY),
                  ReplacePlaceholders(L"<%l0%>", chain.data(), chain.size(), room == 0 ? nullptr : out.data(),
                                      &len));
        EXPECT_LT(GetTickCount64() - start, 1000u);
        // On ERROR_NOT_ENOUGH_MEMORY len is left as it was passed in.
        EXPECT_EQ(room, len) << "no length to report";
        if (room != 0)
        {
            // A buffer that was given holds the empty text after the failure.
            EXPECT_EQ(L'\0', out[0]);
        }
    }
}

// Only the final text is measured against the buffer: what an item adds, a later one may take away.
TEST(ReplacePlaceholdersTest, TheFinalTextAloneMustFitTheBuffer)
{
    const SubstitutionItem grow[] = {{L"%a%", L"123456789"}};
    const SubstitutionItem shrink[] = {{L"%long%", L""}, {L"%b%", L"bb"}};
    // %a% becomes 100 copies of "%x%" plus "zel", 303 characters, far past a buffer of 4. Removing
    // %x% then leaves "zel", which fits with its null.
    const SubstitutionItem growThenShrink[] = {{L"%a%", Repeated(L"%x%", 100) + L"zel"}, {L"%x%", L""}};
    // "%a%%b%" is 6 characters, and "xyz%b%" after the first item is 6 as well. Only the final
    // "xyz" with its null, 4, is checked against len 4.
    const SubstitutionItem sameLength[] = {{L"%a%", L"xyz"}, {L"%b%", L""}};
    struct Case
    {
        const char* what;
        const wchar_t* text;
        const SubstitutionItem* items;
        size_t count;
        DWORD len;
        DWORD code;
        DWORD needed;
        const wchar_t* result;
    } cases[] = {
        {"a text that grows to fill the buffer", L"%a%", grow, 1, 10, ERROR_SUCCESS, 10, L"123456789"},
        {"one character more than fits", L"%a%", grow, 1, 9, ERROR_MORE_DATA, 10, L""},
        {"a text longer than the buffer that shrinks to fit", L"%long%%long%%b%", shrink, 2, 3, ERROR_SUCCESS,
         3, L"bb"},
        {"a text longer than the buffer that stays too long", L"%long%x%b%%b%%b%", shrink, 2, 3,
         ERROR_MORE_DATA, 8, L""},
        {"a size query of a text that grows", L"%a%%a%", grow, 1, 0, ERROR_SUCCESS, 19, nullptr},
        {"grows past the buffer at one item, shrinks at the next", L"%a%", growThenShrink, 2, 4,
         ERROR_SUCCESS, 4, L"zel"},
        {"as long as the given text after the first item", L"%a%%b%", sameLength, 2, 4, ERROR_SUCCESS, 4,
         L"xyz"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        wchar_t out[32];
        wmemset(out, L'#', 32);
        DWORD len = c.len;
        // A buffer is passed only when a result is expected. The other cases are size queries with
        // a null buffer.
        EXPECT_EQ(c.code, ReplacePlaceholders(c.text, c.items, c.count, c.result ? out : nullptr, &len));
        EXPECT_EQ(c.needed, len);
        if (c.result != nullptr)
        {
            EXPECT_STREQ(c.result, out);
        }
    }
}

// A size query, then a call with exactly the room it reported and one with a character less: the
// answers agree, whether the text grows, shrinks, or stops at the bound.
TEST(ReplacePlaceholdersTest, ASizeQueryAndTheCallWithTheReportedRoomAgree)
{
    const std::vector<SubstitutionItem> chain = ReferenceChain();
    // Over the template, %appcode% first becomes 303 characters and then "zel" again, so the rest
    // of the template stays as it was.
    const std::vector<SubstitutionItem> emptyingCode = {{L"%appcode%", Repeated(L"%x%", 100) + L"zel"},
                                                        {L"%x%", L""}};
    // 20000 copies of "%b%" make 60000 characters, past the bound of 32 767, before %b% would
    // empty them again.
    const std::vector<SubstitutionItem> growFar = {{L"%a%", Repeated(L"%b%", 20000)}, {L"%b%", L""}};
    const std::vector<SubstitutionItem> values = {{L"%a%", L"[%b%]"}, {L"%b%", L"bee"}, {L"%c%", L""}};
    struct Case
    {
        const char* what;
        std::wstring text;
        const std::vector<SubstitutionItem>* items;
        DWORD code; // of the size query and of every call
        const wchar_t* result;
    } cases[] = {
        {"the template with a code that empties itself", UpdateUrlTemplate, &emptyingCode, ERROR_SUCCESS,
         L"https://%domain%/apps/zel/%lang%/%version2%/chkupd.asp"},
        {"values seen by later items", L"%a%-%c%-%b%", &values, ERROR_SUCCESS, L"[bee]--bee"},
        {"no placeholder", L"plain", &values, ERROR_SUCCESS, L"plain"},
        {"a chain of references", L"<%l0%>", &chain, ERROR_NOT_ENOUGH_MEMORY, nullptr},
        {"past the bound, then empty", L"%a%", &growFar, ERROR_NOT_ENOUGH_MEMORY, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DWORD reported = 0;
        ASSERT_EQ(c.code,
                  ReplacePlaceholders(c.text.c_str(), c.items->data(), c.items->size(), nullptr, &reported));
        if (c.result == nullptr)
        {
            // Failing cases report no length, so only the code is checked, with a URL-sized buffer
            // and one of 65536 characters.
            for (const DWORD room : {UpdateUrlChars, DWORD{1} << 16})
            {
                std::vector<wchar_t> big(room, L'#');
                DWORD len = room;
                EXPECT_EQ(c.code, ReplacePlaceholders(c.text.c_str(), c.items->data(), c.items->size(),
                                                      big.data(), &len))
                    << room;
            }
            continue;
        }
        EXPECT_EQ(wcslen(c.result) + 1, reported);
        // The vector has one element more than reported, but the call is told only the reported
        // room.
        std::vector<wchar_t> out(reported + 1, L'#');
        DWORD len = reported;
        ASSERT_EQ(c.code,
                  ReplacePlaceholders(c.text.c_str(), c.items->data(), c.items->size(), out.data(), &len));
        EXPECT_EQ(reported, len);
        EXPECT_STREQ(c.result, out.data());
        // One character less than the reported room must give ERROR_MORE_DATA and the same
        // reported length.
        len = reported - 1;
        EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA),
                  ReplacePlaceholders(c.text.c_str(), c.items->data(), c.items->size(), out.data(), &len));
        EXPECT_EQ(reported, len);
    }
}

// The working text may hold 32 767 characters, or as many as the given text when that is longer; one
// character more stops the work, also when a later item would have shrunk it again.
TEST(ReplacePlaceholdersTest, TheBoundOnTheWorkingText)
{
    // The given text is 40003 characters, longer than 32 767, so it sets the bound. "xyz" keeps it
    // at 40003 (len 40004), while "wxyz" makes 40004, one over.
    const std::wstring given = std::wstring(40000, L'v') + L"%a%";
    struct Case
    {
        const char* what;
        std::wstring text;
        std::vector<SubstitutionItem> items;
        DWORD code;
        DWORD needed;
    } cases[] = {
        {"a text of exactly the bound", L"%a%", {{L"%a%", std::wstring(32767, L'v')}}, ERROR_SUCCESS, 32768},
        {"one character more", L"%a%", {{L"%a%", std::wstring(32768, L'v')}}, ERROR_NOT_ENOUGH_MEMORY, 0},
        {"the bound on the way, then shorter",
         L"%a%%b%",
         {{L"%a%", std::wstring(32764, L'v')}, {L"%b%", L""}},
         ERROR_SUCCESS,
         32765},
        {"one more on the way",
         L"%a%%b%",
         {{L"%a%", std::wstring(32765, L'v')}, {L"%b%", L""}},
         ERROR_NOT_ENOUGH_MEMORY,
         0},
        {"as long as a longer given text", given, {{L"%a%", L"xyz"}}, ERROR_SUCCESS, 40004},
        {"one more than a longer given text", given, {{L"%a%", L"wxyz"}}, ERROR_NOT_ENOUGH_MEMORY, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const bool sizeQuery : {true, false})
        {
            // The 50000-character buffer holds any result that succeeds, so only the bound decides
            // the outcome.
            std::vector<wchar_t> out(50000, L'#');
            DWORD len = sizeQuery ? 0 : static_cast<DWORD>(out.size());
            EXPECT_EQ(c.code, ReplacePlaceholders(c.text.c_str(), c.items.data(), c.items.size(),
                                                  sizeQuery ? nullptr : out.data(), &len))
                << (sizeQuery ? "size query" : "call");
            // needed is checked only on success. The failing cases list 0, which is not used.
            if (c.code == ERROR_SUCCESS)
            {
                EXPECT_EQ(c.needed, len);
            }
        }
    }
}

// An item is stopped as soon as its expansion passes the bound, not once it is built: many
// occurrences of a long value would otherwise take their whole length in memory first.
TEST(ReplacePlaceholdersTest, AnItemStopsAtTheBoundWhileItIsBuilt)
{
    // 1000 copies of "%a%". A 40000-character value passes the bound at its first occurrence, and
    // a 5000-character value at its seventh, when 7 * 5000 = 35000 exceeds 32 767.
    const std::wstring text = Repeated(L"%a%", 1000);
    for (const size_t valueChars : {size_t{40000}, size_t{5000}})
    {
        SCOPED_TRACE(valueChars);
        const SubstitutionItem items[] = {{L"%a%", std::wstring(valueChars, L'v')}};
        for (const bool sizeQuery : {true, false})
        {
            std::vector<wchar_t> out(UpdateUrlChars, L'#');
            DWORD len = sizeQuery ? 0 : UpdateUrlChars;
            // The allocation peak growth measured from this point must stay under 1 << 20 bytes
            // across the call.
            ZodTest::StartAllocationPeak();
            EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY),
                      ReplacePlaceholders(text.c_str(), items, 1, sizeQuery ? nullptr : out.data(), &len));
            // The whole expansion would take 10 MB and more.
            EXPECT_LT(ZodTest::AllocationPeakGrowth(), size_t{1} << 20)
                << (sizeQuery ? "size query" : "call");
        }
    }
}

// Matching is non-overlapping and regards case: "aaaa" holds "aa" twice, not three times. A null
// text, a null pattern or an empty text gives 0.
TEST(CountOccurrencesTest, NonOverlappingFromTheLeft)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* pattern;
        size_t count;
    } cases[] = {
        {L"%a%%a%x%a%", L"%a%", 3}, {L"aaaa", L"aa", 2}, {L"abc", L"abcd", 0}, {L"ABC", L"abc", 0},
        {nullptr, L"a", 0},         {L"a", nullptr, 0},  {L"", L"a", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.count, CountOccurrences(c.text, c.pattern));
}

// Short and long root names match regardless of case. A first part that names no root, such as
// "HKLMX", keeps the whole text as a subkey under HKEY_LOCAL_MACHINE. A bare root, an empty text
// or a null text is refused.
TEST(SplitRegistryPathTest, RootNamesAndTheRest)
{
    struct Case
    {
        const wchar_t* path;
        bool split;
        HKEY root;
        std::wstring subkey;
    } cases[] = {
        {L"HKCR\\a", true, HKEY_CLASSES_ROOT, L"a"},
        {L"hkey_classes_root\\a\\b", true, HKEY_CLASSES_ROOT, L"a\\b"},
        {L"HKCU\\a", true, HKEY_CURRENT_USER, L"a"},
        {L"HKEY_CURRENT_USER\\a", true, HKEY_CURRENT_USER, L"a"},
        {L"hkcc\\a", true, HKEY_CURRENT_CONFIG, L"a"},
        {L"HKEY_CURRENT_CONFIG\\a", true, HKEY_CURRENT_CONFIG, L"a"},
        {L"HKLM\\Software\\Korvel", true, HKEY_LOCAL_MACHINE, L"Software\\Korvel"},
        {L"HKEY_LOCAL_MACHINE\\a", true, HKEY_LOCAL_MACHINE, L"a"},
        {L"HKU\\a", true, HKEY_USERS, L"a"},
        {L"HKEY_USERS\\a", true, HKEY_USERS, L"a"},
        // A first part that names no root: the whole text below HKEY_LOCAL_MACHINE.
        {L"SOFTWARE\\Korvel\\Volatile\\Hvc\\Substitute", true, HKEY_LOCAL_MACHINE,
         L"SOFTWARE\\Korvel\\Volatile\\Hvc\\Substitute"},
        {L"HKLMX\\a", true, HKEY_LOCAL_MACHINE, L"HKLMX\\a"},
        {L"HKLM", false, nullptr, L""},
        {L"HKLM\\", false, nullptr, L""},
        {L"", false, nullptr, L""},
        {nullptr, false, nullptr, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path != nullptr ? Narrow(c.path) : "null");
        // The initializer sets only the first element to '#' and the rest to null. root starts at
        // 1, so a success that never wrote root cannot pass as nullptr.
        wchar_t subkey[SubkeyChars] = {L'#'};
        HKEY root = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(c.split, SplitRegistryPath(c.path, subkey, &root));
        if (c.split)
        {
            EXPECT_EQ(c.root, root);
            EXPECT_EQ(c.subkey, subkey);
        }
    }

    // A subkey that does not fit is refused, never cut.
    wchar_t subkey[SubkeyChars];
    HKEY root = nullptr;
    // SubkeyChars - 1 characters plus the null fit exactly. SubkeyChars characters are refused.
    EXPECT_TRUE(SplitRegistryPath((L"HKCU\\" + std::wstring(SubkeyChars - 1, L'k')).c_str(), subkey, &root));
    EXPECT_FALSE(SplitRegistryPath((L"HKCU\\" + std::wstring(SubkeyChars, L'k')).c_str(), subkey, &root));
    // A null subkey buffer is refused.
    EXPECT_FALSE(SplitRegistryPath(L"HKCU\\a", nullptr, &root));
}

TEST_F(SubstitutionTest, CopyRegistryValueKeepsTypeAndBytes)
{
    HKEY target = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(m_key, L"target", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr));
    Bytes big(3000);
    // The cast wraps, so the 3000 bytes cycle through 0 to 255, and a copy that lost or moved
    // bytes shows up when the data are compared.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i);
    WriteRaw(m_key, L"big", REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
    // A REG_EXPAND_SZ value must arrive with its type and its unexpanded bytes "%en%" unchanged.
    Store(m_key, {L"lang", REG_EXPAND_SZ, L"%en%"});
    for (const wchar_t* name : {L"big", L"lang"})
    {
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CopyRegistryValue(m_key, target, name));
        const RawValue from = ReadRaw(m_key, name);
        const RawValue to = ReadRaw(target, name);
        EXPECT_EQ(from.type, to.type);
        EXPECT_EQ(from.data, to.data);
    }
    // A value that does not exist gives ERROR_FILE_NOT_FOUND, and nothing is written to the
    // target.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), CopyRegistryValue(m_key, target, L"absent"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadRaw(target, L"absent").result);
    RegCloseKey(target);
}

} // namespace
