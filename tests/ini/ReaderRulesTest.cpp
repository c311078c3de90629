// What the plain and the obfuscated INI readers share: which file a write goes to after a load
// that failed or found nothing, and reading back what was written.
#include "foundation/ObfuscatedIniReader.h"

#include "foundation/UniqueHandle.h"
#include "tests/ini/RecordingIniReader.h"
#include "tests/ini/TestFiles.h"
#include "tests/support/PlainOrObfuscated.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace IniTest;

namespace
{

// The obfuscated reader with the file it writes to in view, as the plain test reader has it.
class ObfuscatedReader : public Vantic::CObfuscatedIniReader
{
public:
    // Exposes the protected m_path, so the typed tests can call HeldPath on either reader type
    // alike.
    const std::wstring& HeldPath() const { return m_path; }
};

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    // Matches whole lines only; ReadLines has already stripped any carriage return, so CRLF files
    // still match.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start)
{
    // rfind with position 0 can only match at the start, so this is a prefix test and ignores what
    // follows.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// Per reader: the text it holds from its own writes for a full name, and the lines one write of
// section, key and number leaves in the file.
template <typename Reader> struct Form;

template <> struct Form<RecordingIniReader>
{
    // Scans every recorded write and keeps the last match, so after repeated writes the newest
    // value wins; parsed entries never count, and a name never written gives nullopt.
    static std::optional<std::wstring> Written(const RecordingIniReader& reader, const std::wstring& fullName)
    {
        std::optional<std::wstring> text;
        for (const Pair& pair : reader.written)
        {
            // Builds the full name the same way AddEntry keys its stored map, section, dot, key.
            if (pair.section + L"." + pair.key == fullName)
                text = pair.value;
        }
        return text;
    }
    static void ExpectLines(const std::vector<std::string>& lines, const std::string& section,
                            const std::string& key, int value)
    {
        EXPECT_TRUE(HasLine(lines, "[" + section + "]"));
        EXPECT_TRUE(HasLine(lines, key + "=" + std::to_string(value)));
    }
};

template <> struct Form<ObfuscatedReader>
{
    static std::optional<std::wstring> Written(const ObfuscatedReader& reader, const std::wstring& fullName)
    {
        const Vantic::IniEntry* entry = reader.FindEntry(fullName);
        return entry != nullptr ? std::optional<std::wstring>(entry->text) : std::nullopt;
    }
    // The value is unnamed and unused: only the presence of a "_key=" line and a "key=" line is
    // checked, not what follows the equals sign.
    static void ExpectLines(const std::vector<std::string>& lines, const std::string& section,
                            const std::string& key, int)
    {
        EXPECT_TRUE(HasLine(lines, "[" + section + "]"));
        EXPECT_TRUE(HasLineStarting(lines, "_" + key + "="));
        EXPECT_TRUE(HasLineStarting(lines, key + "="));
    }
};

// Typed fixture, so each TYPED_TEST below runs once per reader in Readers.
template <typename Reader> class IniReaderRules : public testing::Test
{
protected:
    // What a fresh reader of the file reads for section and key; nothing when it cannot.
    static std::optional<std::wstring> ReadBack(const std::wstring& path, const std::wstring& section,
                                                const std::wstring& key)
    {
        // A separate reader loads from disk, so this checks what the file holds rather than what
        // the writer remembers.
        Reader fresh;
        std::wstring text;
        // A failed load and a missing key both give nullopt, which EXPECT_EQ tells apart from an
        // empty string.
        if (!fresh.Load(path) || !fresh.GetString(section, key, text))
            return std::nullopt;
        return text;
    }

    // Gives each test its own folder; operator/ joins a file name onto it.
    TempFolder folder;
};

using Readers = testing::Types<RecordingIniReader, ObfuscatedReader>;

TYPED_TEST_SUITE(IniReaderRules, Readers, ZodTest::PlainOrObfuscated<RecordingIniReader>);

TYPED_TEST(IniReaderRules, EmptyPathFailsAndKeepsTheEarlierPath)
{
    const std::wstring path = this->folder / L"first.ini";
    {
        TypeParam writer;
        // The file does not exist yet, so the load fails, but the path is kept and the write below
        // creates the file.
        EXPECT_FALSE(writer.Load(path));
        ASSERT_TRUE(writer.WriteInt(L"s", L"k", 1));
    }
    TypeParam reader;
    ASSERT_TRUE(reader.Load(path));

    // An empty path fails without clearing the path held from the earlier successful load.
    EXPECT_FALSE(reader.Load(L""));
    EXPECT_EQ(path, reader.HeldPath());
    EXPECT_TRUE(reader.WriteString(L"s", L"k", L"2"));
    EXPECT_EQ(L"2", this->ReadBack(path, L"s", L"k"));
}

TYPED_TEST(IniReaderRules, MissingFileKeepsThePathSoAWriteCreatesIt)
{
    const std::wstring path = this->folder / L"missing.ini";
    TypeParam reader;
    EXPECT_FALSE(reader.Load(path));
    EXPECT_EQ(path, reader.HeldPath());
    // Confirms the failed load itself created nothing; the file appears only through the write.
    EXPECT_FALSE(FileExists(path));

    EXPECT_TRUE(reader.WriteInt(L"Config", L"Level", -42));
    Form<TypeParam>::ExpectLines(ReadLines(path), "Config", "Level", -42);
    EXPECT_EQ(L"-42", Form<TypeParam>::Written(reader, L"Config.Level"));
    EXPECT_EQ(L"-42", this->ReadBack(path, L"Config", L"Level"));
}

TYPED_TEST(IniReaderRules, FileThatCannotBeOpenedEmptiesThePathSoWritesFail)
{
    const std::wstring path = this->folder / L"locked.ini";
    {
        TypeParam writer;
        EXPECT_FALSE(writer.Load(path));
        ASSERT_TRUE(writer.WriteString(L"s", L"k", L"old"));
    }
    // Snapshot taken before locking, so any change caused by the failed writes would show up
    // below.
    const std::string content = ReadBytes(path);

    TypeParam reader;
    {
        // Share mode 0 refuses other opens while this handle lives, so the reader's Load cannot
        // open the file.
        const Vantic::UniqueFile locked(
            CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked);
        EXPECT_FALSE(reader.Load(path));
    }
    EXPECT_TRUE(reader.HeldPath().empty());
    EXPECT_FALSE(reader.WriteString(L"s", L"k", L"new"));
    EXPECT_FALSE(reader.WriteInt(L"s", L"k", 5));
    EXPECT_EQ(content, ReadBytes(path));
    // The earlier value came from a different reader object, so this one must have recorded
    // nothing.
    EXPECT_EQ(std::nullopt, Form<TypeParam>::Written(reader, L"s.k"));
}

// Without a path nothing is written, not even to the platform's fallback file.
TYPED_TEST(IniReaderRules, WriteWithoutPathFails)
{
    TypeParam reader;
    EXPECT_FALSE(reader.WriteString(L"s", L"k", L"v"));
    // Without any earlier path, an empty-path load also fails and leaves nothing to write to.
    EXPECT_FALSE(reader.Load(L""));
    EXPECT_FALSE(reader.WriteInt(L"S", L"K", 1));
    EXPECT_FALSE(reader.WriteString(L"S", L"K", L"v"));
    EXPECT_EQ(std::nullopt, Form<TypeParam>::Written(reader, L"s.k"));
    EXPECT_EQ(std::nullopt, Form<TypeParam>::Written(reader, L"S.K"));
}

TYPED_TEST(IniReaderRules, WriteIntIsReadableAtOnceAndByAFreshReader)
{
    const std::wstring path = this->folder / L"int.ini";
    TypeParam writer;
    EXPECT_FALSE(writer.Load(path));
    // Covers both 32-bit extremes; the minimum is written as -2147483647 - 1 because the literal
    // 2147483648 does not fit in int.
    for (int value : {-1, 0, 2147483647, -2147483647 - 1, 0x40000})
    {
        SCOPED_TRACE(value);
        ASSERT_TRUE(writer.WriteInt(L"Config", L"MaxSize", value));
        // A sentinel unequal to every tested value catches a GetInt that reports success without
        // assigning.
        int read = 12345;
        EXPECT_TRUE(writer.GetInt(L"Config", L"MaxSize", read));
        EXPECT_EQ(value, read);

        // A new reader for each value reloads the file written just before.
        TypeParam fresh;
        ASSERT_TRUE(fresh.Load(path));
        read = 12345;
        EXPECT_TRUE(fresh.GetInt(L"Config", L"MaxSize", read));
        EXPECT_EQ(value, read);
    }
}

TYPED_TEST(IniReaderRules, WritingAgainReplacesTheValueAndKeepsTheOthers)
{
    const std::wstring path = this->folder / L"again.ini";
    TypeParam writer;
    EXPECT_FALSE(writer.Load(path));
    ASSERT_TRUE(writer.WriteString(L"S", L"K", L"first"));
    ASSERT_TRUE(writer.WriteString(L"S", L"Other", L"stays"));
    // Replaces K in place; Other, written in between, must survive.
    ASSERT_TRUE(writer.WriteString(L"S", L"K", L"the second value"));

    std::wstring text;
    EXPECT_TRUE(writer.GetString(L"S", L"K", text));
    EXPECT_EQ(L"the second value", text);
    EXPECT_EQ(L"the second value", this->ReadBack(path, L"S", L"K"));
    EXPECT_EQ(L"stays", this->ReadBack(path, L"S", L"Other"));
}

} // namespace
