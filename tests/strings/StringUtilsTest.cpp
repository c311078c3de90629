/*
 * Checks FormatWString and SplitWString against fixed expected texts: wide and narrow arguments
 * under the legacy format rules, empty results and long results, and splitting with and without
 * dropping empty pieces.
 */
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vantic;

namespace
{

TEST(FormatWString, WideStringsUnderLegacyPercentS)
{
    // Under C99 rules %s would read the wide text as narrow and stop after one character.
    const std::wstring joined = FormatWString(L"%s%s", L"first", L"second");
    EXPECT_EQ(L"firstsecond", joined);
    // The two parts hold 5 and 6 characters, so a size of 11 shows that no stray NUL or padding
    // was kept inside the string.
    EXPECT_EQ(11u, joined.size());
    EXPECT_EQ(L'\0', joined.c_str()[joined.size()]);
}

TEST(FormatWString, FormatsOfTheSystem)
{
    EXPECT_EQ(L"C:\\Windows\\system32\\advapi32.dll",
              FormatWString(L"%s\\%s", L"C:\\Windows\\system32", L"advapi32.dll"));
    EXPECT_EQ(L"\\StringFileInfo\\040904B0\\ProductVersion",
              FormatWString(L"\\StringFileInfo\\%04X%04X\\%s", 0x409, 0x4B0, L"ProductVersion"));
    // %04X pads each number to four upper-case hex digits, so 7 gives 0007 and 0xabcd gives ABCD.
    EXPECT_EQ(L"\\StringFileInfo\\0007ABCD\\x",
              FormatWString(L"\\StringFileInfo\\%04X%04X\\%s", 7, 0xabcd, L"x"));
    // In a wide format, %S takes a narrow string and %c takes a wide character.
    EXPECT_EQ(L"w|narrow|-12|z", FormatWString(L"%c|%S|%d|%s", L'w', "narrow", -12, L"z"));
}

TEST(FormatWString, EmptyAndLongResults)
{
    EXPECT_TRUE(FormatWString(L"").empty());
    EXPECT_TRUE(FormatWString(L"%s", L"").empty());

    const std::wstring piece(5000, L'x');
    // Two 5000-character pieces give a 10004-character text, so the comparison shows nothing was
    // cut off.
    const std::wstring longText = FormatWString(L"[%s][%s]", piece.c_str(), piece.c_str());
    EXPECT_EQ(L"[" + piece + L"][" + piece + L"]", longText);
}

struct SplitCase
{
    const wchar_t* text;
    wchar_t separator;
    bool dropEmpty;
    std::vector<std::wstring> pieces;
};

TEST(SplitWString, Cases)
{
    // Unless empty pieces are dropped, a text gives one piece more than it has separators: "."
    // gives two empty pieces and "a..b." gives four. An empty text gives no pieces either way.
    const SplitCase cases[] = {
        {L"", L'.', false, {}},
        {L"", L'.', true, {}},
        {L"whole", L'.', false, {L"whole"}},
        {L".", L'.', false, {L"", L""}},
        {L".", L'.', true, {}},
        {L"a..b.", L'.', false, {L"a", L"", L"b", L""}},
        {L"a..b.", L'.', true, {L"a", L"b"}},
        {L".lead", L'.', false, {L"", L"lead"}},
        {L"10.0.18362.1350", L'.', false, {L"10", L"0", L"18362", L"1350"}},
        {L"x;y;;z", L';', true, {L"x", L"y", L"z"}},
        {L"x.y", L';', false, {L"x.y"}},
    };
    for (const auto& c : cases)
    {
        // All cases share one test, so the trace names the case that failed.
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" drop " << c.dropEmpty);
        EXPECT_EQ(c.pieces, SplitWString(c.text, c.separator, c.dropEmpty));
    }
}

} // namespace
