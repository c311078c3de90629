/*
 * Tests how CBaseIniReader splits a file into section, key and value, through RecordingIniReader,
 * which keeps each parsed triple in parsed, each full name looked up in requested and each write
 * in written. Rows of LineCase pair raw file bytes with the triples expected and the entry and
 * section counts; separate tests cover long lines, empty files, lookup names and writes. Each test
 * writes its file into a fresh TempFolder.
 */
#include "foundation/IniReader.h"

#include "tests/ini/RecordingIniReader.h"
#include "tests/ini/TestFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Vantic;
using namespace IniTest;

namespace
{

// Sees what the base's WriteInt hands to the virtual WriteString.
class WriteStringSpy : public RecordingIniReader
{
public:
    // Each value the base's WriteInt produces, in call order.
    std::vector<std::wstring> texts;
    // Returns true without writing a file, so WriteInt's text and result can be checked on their
    // own.
    bool WriteString(const std::wstring&, const std::wstring&, const std::wstring& value) override
    {
        texts.push_back(value);
        return true;
    }
};

struct LineCase
{
    const char* name;
    std::string file;
    std::vector<Pair> expected;
    // Expected EntryCount: duplicate keys count once, so it can be below the number of triples.
    int entries;
    // Expected SectionCount: every section line counts, even a repeated name.
    int sections;
};

std::vector<LineCase> LineCases()
{
    // Bytes above 0x7F are read through the ANSI code page, so the three byte-order mark bytes
    // become three characters that keep the first line from being a section.
    return {
        {"SectionWithBlanks", "  [  Main Sec  ]  \r\nk = v\r\n", {{L"Main Sec", L"k", L"v"}}, 1, 1},
        {"EmptyBracketsKeepSection",
         "[a]\n[]\nk1=1\n[ \t ]\nk2=2\n",
         {{L"a", L"k1", L"1"}, {L"a", L"k2", L"2"}},
         2,
         1},
        {"SemicolonComments",
         "[s]\n;k=v\n   ; x = y\nk2=v2 ; not a comment\n",
         {{L"s", L"k2", L"v2 ; not a comment"}},
         1,
         1},
        {"NumberSignIsPartOfKey", "[s]\n#k=v\n", {{L"s", L"#k", L"v"}}, 1, 1},
        {"EqualsSignsInValue", "[s]\n  key  =  a = b  \n", {{L"s", L"key", L"a = b"}}, 1, 1},
        {"EmptyKeyAndEmptyValue", "[s]\n=v\nk=\n", {{L"s", L"", L"v"}, {L"s", L"k", L""}}, 2, 1},
        {"PairsBeforeAnySection", "a=1\n[s]\nb=2\n", {{L"", L"a", L"1"}, {L"s", L"b", L"2"}}, 2, 1},
        {"BracketedLineWithEqualsIsSection", "[a=b]\nk=v\n", {{L"a=b", L"k", L"v"}}, 1, 1},
        {"TextAfterClosingBracketMakesPair", "[x]=y\n", {{L"", L"[x]", L"y"}}, 1, 0},
        {"LinesWithoutEqualsIgnored", "[s]\njust text\n\n   \n[open\nk=v", {{L"s", L"k", L"v"}}, 1, 1},
        {"ByteOrderMarkHidesFirstSection", "\xEF\xBB\xBF[s]\nk=v\n", {{L"", L"k", L"v"}}, 1, 0},
        {"ByteOrderMarkJoinsFirstKey", "\xEF\xBB\xBFk=v\n", {{L"", L"\u00EF\u00BB\u00BFk", L"v"}}, 1, 0},
        {"AnsiCodePageText", "[s]\nk=caf\xE9\n", {{L"s", L"k", L"caf\u00E9"}}, 1, 1},
        {"CaseAndTabs", "\t[MixedCase]\t\nKey\t=\tVaLue\t\n", {{L"MixedCase", L"Key", L"VaLue"}}, 1, 1},
        {"DuplicatesPassedOnButCountedOnce",
         "[s]\nk=1\nk=2\n",
         {{L"s", L"k", L"1"}, {L"s", L"k", L"2"}},
         1,
         1},
        {"SectionsCounted", "[a]\n[b]\n[a]\nk=v\n", {{L"a", L"k", L"v"}}, 1, 3},
    };
}

// Makes test output show the case name rather than the raw fields.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniLineRules : public testing::TestWithParam<LineCase>
{
};

} // namespace

// Table texts with bytes above 0x7F are expected as their code page 1252 characters, so under
// another code page the suite fails for that reason alone.
TEST(IniCodePage, TestsRunWithAnsiCodePage1252)
{
    // Several expectations spell texts in this code page.
    EXPECT_EQ(1252u, GetACP());
}

TEST_P(IniLineRules, HandsThePairsToTheSubclass)
{
    const LineCase& c = GetParam();
    TempFolder folder;
    const std::wstring path = folder / L"lines.ini";
    WriteBytes(path, c.file);

    RecordingIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    EXPECT_EQ(c.expected, reader.parsed);
    // Loading only reads; nothing may be written back.
    EXPECT_TRUE(reader.written.empty());
    EXPECT_EQ(c.entries, reader.EntryCount());
    EXPECT_EQ(c.sections, reader.SectionCount());
}

INSTANTIATE_TEST_SUITE_P(Table, IniLineRules, testing::ValuesIn(LineCases()),
                         [](const testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IniReaderLoad, LongLineIsCutEvery1023Bytes)
{
    TempFolder folder;
    const std::wstring path = folder / L"long.ini";
    // The first 1023 bytes hold no line end, so the reader cuts the line there and b= starts a new
    // one.
    const std::string first = "a=" + std::string(1021, 'x');        // 1023 bytes
    const std::string second = "b=" + std::string(474, 'y') + "\n"; // 477 bytes
    ASSERT_EQ(1500u, first.size() + second.size());
    WriteBytes(path, first + second + "c=z\n");

    RecordingIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    const std::vector<Pair> expected = {
        {L"", L"a", std::wstring(1021, L'x')}, {L"", L"b", std::wstring(474, L'y')}, {L"", L"c", L"z"}};
    EXPECT_EQ(expected, reader.parsed);
}

TEST(IniReaderLoad, EmptyFileLoadsWithoutEntries)
{
    TempFolder folder;
    const std::wstring path = folder / L"empty.ini";
    WriteBytes(path, "");
    RecordingIniReader reader;
    EXPECT_TRUE(reader.Load(path));
    EXPECT_TRUE(reader.parsed.empty());
    // An empty file still loads, and its path is kept.
    EXPECT_EQ(path, reader.HeldPath());
}

TEST(IniReaderRead, FullNameIsSectionDotKeyWithoutTrimmingOrCaseChange)
{
    TempFolder folder;
    const std::wstring path = folder / L"names.ini";
    WriteBytes(path, "top=x\n[Sec]\nKey=12\n");
    RecordingIniReader reader;
    ASSERT_TRUE(reader.Load(path));

    int number = 0;
    // Lookups use the full name Sec.Key and are recorded in requested.
    EXPECT_TRUE(reader.GetInt(L"Sec", L"Key", number));
    EXPECT_EQ(12, number);
    std::wstring text = L"preset";
    EXPECT_TRUE(reader.GetString(L"", L"top", text));
    EXPECT_EQ(L"x", text);
    number = 77;
    // Names match exactly: sec.key misses and the output keeps 77.
    EXPECT_FALSE(reader.GetInt(L"sec", L"key", number));
    EXPECT_EQ(77, number);
    EXPECT_FALSE(reader.GetString(L" Sec", L"Key", text));
    EXPECT_EQ(L"x", text);
    // The full name is section, full stop, key, with no trimming: the empty section gives .top and
    // a leading blank stays.
    EXPECT_EQ((std::vector<std::wstring>{L"Sec.Key", L".top", L"sec.key", L" Sec.Key"}), reader.requested);
}

TEST(IniReaderWrite, WriteReplacesLineAndReportsTheSubclassAnswer)
{
    TempFolder folder;
    const std::wstring path = folder / L"write.ini";
    WriteBytes(path, "[Config]\nLevel=1\nOther=x\n");
    RecordingIniReader reader;
    ASSERT_TRUE(reader.Load(path));

    EXPECT_TRUE(reader.WriteString(L"Config", L"Level", L"2"));
    std::vector<std::string> lines = ReadLines(path);
    // The existing line is replaced in place, not added beside the old one.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Level=2"));
    EXPECT_EQ(0, std::count(lines.begin(), lines.end(), "Level=1"));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Other=x"));
    std::wstring text;
    EXPECT_TRUE(reader.GetString(L"Config", L"Level", text));
    EXPECT_EQ(L"2", text);

    // The file is written, but the subclass's refusal is the result.
    reader.acceptEntries = false;
    EXPECT_FALSE(reader.WriteString(L"New", L"Key", L"v"));
    lines = ReadLines(path);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Key=v"));
}

TEST(IniReaderWrite, WriteIntFormatsDecimalThroughVirtualWriteString)
{
    WriteStringSpy reader;
    // INT_MIN is spelled -2147483647 - 1 because 2147483648 does not fit in int; its full negative
    // text must come out.
    EXPECT_TRUE(reader.WriteInt(L"s", L"k", -2147483647 - 1));
    EXPECT_TRUE(reader.WriteInt(L"s", L"k", 1234567));
    EXPECT_EQ((std::vector<std::wstring>{L"-2147483648", L"1234567"}), reader.texts);
}
