#include "foundation/ThreadAnsi.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vantic;

namespace
{

// The test environment pins the locale, which under Wine makes the ANSI code page 1252.
TEST(ThreadAnsi, CodePageOfTheTestEnvironment)
{
    CPINFOEXW info{};
    ASSERT_TRUE(GetCPInfoExW(CP_THREAD_ACP, 0, &info));
    EXPECT_EQ(1252u, info.CodePage);
}

TEST(ThreadAnsi, TextsOfTheCodePageGoBothWays)
{
    struct Case
    {
        std::wstring wide;
        std::string narrow;
    };
    const Case cases[] = {
        {L"", ""},
        {L"Log Path", "Log Path"},
        {L"Gr\u00FC\u00DFe \u20AC", "Gr\xFC\xDF"
                                    "e \x80"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)}, // embedded NULs are characters too
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.narrow));
        for (const AnsiFit fit : {AnsiFit::BestFit, AnsiFit::Exact})
        {
            std::string narrow = "old";
            EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WideToThreadAnsi(c.wide, narrow, fit));
            EXPECT_EQ(c.narrow, narrow);
        }
        std::wstring wide = L"old";
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ThreadAnsiToWide(c.narrow, wide));
        EXPECT_EQ(c.wide, wide);
    }
}

TEST(ThreadAnsi, ExactRefusesWhatOnlyASubstituteCouldStandFor)
{
    // A letter with a best fit in 1252 (L for L-stroke) and one without (a CJK character).
    for (const wchar_t* text : {L"C:\\\u0141odz\\trusted.js", L"C:\\\u4E2D\\trusted.js"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        std::string narrow = "untouched";
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION),
                  WideToThreadAnsi(text, narrow, AnsiFit::Exact));
        EXPECT_EQ("untouched", narrow);

        // The plain form gives a text of the same length with something in the character's place.
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WideToThreadAnsi(text, narrow));
        EXPECT_EQ(std::wstring(text).size(), narrow.size());
        EXPECT_EQ("C:\\", narrow.substr(0, 3));
    }
}

} // namespace
