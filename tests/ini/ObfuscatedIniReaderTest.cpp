/*
 * Tests the reader that keeps each value as two hexadecimal lines, a header line named _key and a
 * payload line named key. The helpers rebuild that format independently: Compose scrambles the
 * plain bytes with the INI table key in one round, builds a 36-byte header of magic, version,
 * length, type, flag and the MD5 of the scrambled bytes, and writes each part as uppercase hex
 * followed by a one-byte sum. Tests compare written files with these texts, read hand-made files,
 * list which altered entries must be refused, and call the static encode, decode, parse and
 * header-check functions directly.
 */
#include "foundation/ObfuscatedIniReader.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Md5.h"
#include "foundation/ValueScrambler.h"
#include "tests/ini/TestFiles.h"
#include "tests/support/HexBytes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Vantic;
using namespace IniTest;

namespace
{

using Bytes = std::vector<uint8_t>;
using ZodTest::FromHex;

// The entry format, built here from its description alone.
const char* IniKey()
{
    // Every value is scrambled with this table entry, its full 38-character length and one round.
    return ScramblerKeyTable[ScramblerKeyIni];
}

// A fresh scrambler per call, so each value starts at the beginning of the stream; the comparisons
// with written files rely on this.
Bytes Scramble(const Bytes& plain)
{
    CValueScrambler scrambler(reinterpret_cast<const uint8_t*>(IniKey()), 38, 1);
    Bytes out(plain.size());
    EXPECT_EQ(1, scrambler.Encrypt(plain.data(), out.data(), static_cast<uint32_t>(plain.size())));
    return out;
}

Bytes Descramble(const Bytes& scrambled)
{
    CValueScrambler scrambler(reinterpret_cast<const uint8_t*>(IniKey()), 38, 1);
    Bytes out(scrambled.size());
    EXPECT_EQ(1, scrambler.Decrypt(scrambled.data(), out.data(), static_cast<uint32_t>(scrambled.size())));
    return out;
}

Bytes Md5(const Bytes& data)
{
    Bytes digest(16);
    EXPECT_EQ(0, Md5Digest(data.data(), static_cast<uint32_t>(data.size()), digest.data(), 16));
    return digest;
}

// Appends value low byte first: -7 becomes F9 FF FF FF.
void PutLe32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The top byte is cast before shifting so a value of 0x80 or more is not shifted into an int's
// sign bit; the lower three fit in int as they are.
uint32_t GetLe32(const Bytes& bytes, size_t offset)
{
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// Uppercase digits, two per byte: 0xAB becomes AB.
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Sum of the bytes modulo 256: bytes 01, 02 and FF sum to 258 and give 02.
uint8_t Checksum(const Bytes& bytes)
{
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return static_cast<uint8_t>(sum);
}

// The data of one struct line: the bytes in hex, then the checksum pair.
std::string StructData(const Bytes& bytes)
{
    // A 36-byte header gives 72 digits plus 2 for the sum, 74 in all.
    return Hex(bytes) + Hex({Checksum(bytes)});
}

struct HeaderFields
{
    uint32_t version = 1;
    uint32_t type = 1;
    uint32_t flag = 1;
    // Added to the true plain length to write a wrong length field.
    int lengthDelta = 0;
};

struct Composed
{
    std::string header;  // data of the "_" line
    std::string payload; // data of the payload line
};

// Header layout: magic at 0, version at 4, length at 8, type at 12, flag at 16, and the digest of
// the scrambled bytes at 20 to 35.
Composed Compose(const Bytes& plain, HeaderFields fields = {})
{
    const Bytes scrambled = Scramble(plain);
    Bytes header = {'K', 'R', 'R', 'G'};
    PutLe32(header, fields.version);
    PutLe32(header, static_cast<uint32_t>(static_cast<int>(plain.size()) + fields.lengthDelta));
    PutLe32(header, fields.type);
    PutLe32(header, fields.flag);
    const Bytes digest = Md5(scrambled);
    header.insert(header.end(), digest.begin(), digest.end());
    return {StructData(header), StructData(scrambled)};
}

Composed ComposeText(const std::string& text, HeaderFields fields = {})
{
    return Compose(Bytes(text.begin(), text.end()), fields);
}

Composed ComposeInt(int32_t value)
{
    Bytes plain;
    // An int is its 4 little-endian bytes with type 4; text uses type 1.
    PutLe32(plain, static_cast<uint32_t>(value));
    HeaderFields fields;
    fields.type = 4;
    return Compose(plain, fields);
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The data of the line "name=..." in the file, or nothing.
std::optional<std::string> LineData(const std::vector<std::string>& lines, const std::string& name)
{
    std::optional<std::string> found;
    for (const std::string& line : lines)
    {
        // Matches name= only at the start of a line, so K= does not match _K=; a second match
        // fails the test.
        if (line.rfind(name + "=", 0) == 0)
        {
            EXPECT_FALSE(found.has_value()) << "duplicate line " << name;
            found = line.substr(name.size() + 1);
        }
    }
    return found;
}

size_t LineIndex(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return i;
    // Not found gives lines.size(), which orders after every found line.
    return lines.size();
}

// Each test gets its own temporary folder.
class ObfuscatedIni : public testing::Test
{
protected:
    TempFolder folder;
};

} // namespace

TEST_F(ObfuscatedIni, WrittenEntriesMatchTheFormatByteForByte)
{
    const std::wstring path = folder / L"log.ini";
    CObfuscatedIniReader writer;
    // Load fails on a file that does not exist, yet the reader keeps the path, and the writes
    // below create the file.
    EXPECT_FALSE(writer.Load(path));
    ASSERT_TRUE(writer.WriteString(L"Config", L"Name", L"hello world"));
    ASSERT_TRUE(writer.WriteInt(L"Config", L"Level", -7));

    const std::string bytes = ReadBytes(path);
    // The file must start with the section line in single-byte text, with nothing before it.
    ASSERT_EQ(0u, bytes.rfind("[Config]\r\n", 0)) << "narrow text, section first";
    const std::vector<std::string> lines = ReadLines(path);

    struct Expected
    {
        const char* name;
        Bytes plain;
        uint32_t type;
    };
    Bytes minusSeven;
    PutLe32(minusSeven, static_cast<uint32_t>(-7));
    const std::string hello = "hello world";
    for (const Expected& e :
         {Expected{"Name", Bytes(hello.begin(), hello.end()), 1}, Expected{"Level", minusSeven, 4}})
    {
        SCOPED_TRACE(e.name);
        const std::optional<std::string> header = LineData(lines, std::string("_") + e.name);
        const std::optional<std::string> payload = LineData(lines, e.name);
        ASSERT_TRUE(header && payload);
        // The header line must come before its payload line.
        EXPECT_LT(LineIndex(lines, std::string("_") + e.name + "="),
                  LineIndex(lines, std::string(e.name) + "="));

        ASSERT_EQ(74u, header->size());
        EXPECT_EQ(0u, header->rfind("4B525247", 0));
        const Bytes headerBytes = FromHex(header->substr(0, 72));
        EXPECT_EQ(Hex({Checksum(headerBytes)}), header->substr(72));
        // Offsets 4, 8, 12 and 16 hold version, length, type and flag; length is the plain byte
        // count, 11 for the text and 4 for the int.
        EXPECT_EQ(1u, GetLe32(headerBytes, 4));
        EXPECT_EQ(e.plain.size(), GetLe32(headerBytes, 8));
        EXPECT_EQ(e.type, GetLe32(headerBytes, 12));
        EXPECT_EQ(1u, GetLe32(headerBytes, 16));

        // Payload data is two digits per plain byte plus the 2-digit sum: 11 bytes give 24.
        ASSERT_EQ(2 * e.plain.size() + 2, payload->size());
        const Bytes scrambled = FromHex(payload->substr(0, 2 * e.plain.size()));
        EXPECT_EQ(Hex({Checksum(scrambled)}), payload->substr(2 * e.plain.size()));
        // The header's last 16 bytes are the MD5 of the scrambled payload, not of the plain bytes.
        EXPECT_EQ(Md5(scrambled), Bytes(headerBytes.begin() + 20, headerBytes.end()));
        EXPECT_EQ(e.plain, Descramble(scrambled));
        // The whole header line must equal the one composed here, digit for digit.
        EXPECT_EQ(*header, Compose(e.plain, HeaderFields{1, e.type, 1, 0}).header);
    }

    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    std::wstring text;
    EXPECT_TRUE(reader.GetString(L"Config", L"Name", text));
    EXPECT_EQ(L"hello world", text);
    int level = 0;
    EXPECT_TRUE(reader.GetInt(L"Config", L"Level", level));
    EXPECT_EQ(-7, level);
    // An int entry read as text comes back in decimal.
    EXPECT_TRUE(reader.GetString(L"Config", L"Level", text));
    EXPECT_EQ(L"-7", text);
}

TEST_F(ObfuscatedIni, ReadsEntriesComposedFromTheFormat)
{
    const std::wstring path = folder / L"composed.ini";
    const Composed name = ComposeText("composed value \xE9");
    const Composed count = ComposeInt(-123456);
    // The header follows its payload, a plain line sits between them, and Count's payload has
    // extra digits after its sum; the 4 bytes are still decoded and the trailing digits do not
    // change the result.
    WriteBytes(path, Join({"; composed by hand", "[Config]", "Name=" + name.payload, "Plain=1",
                           "_Name=" + name.header, "Count=" + count.payload + "ABCD0123",
                           "_Count=" + count.header}));

    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    std::wstring text;
    EXPECT_TRUE(reader.GetString(L"Config", L"Name", text));
    // Byte E9 is read through the code page as U+00E9.
    EXPECT_EQ(L"composed value \u00E9", text);
    int number = 0;
    EXPECT_TRUE(reader.GetInt(L"Config", L"Count", number));
    EXPECT_EQ(-123456, number);

    IniKeyValueMap section;
    EXPECT_TRUE(reader.GetSection(L"Config", section));
    // Decoded entries appear under their names with plain text values and without their _ header
    // lines, while a plain line keeps its raw text.
    EXPECT_EQ((IniKeyValueMap{{L"Name", L"composed value \u00E9"}, {L"Plain", L"1"}, {L"Count", L"-123456"}}),
              section);
}

namespace
{

struct TamperCase
{
    const char* name;
    std::function<std::vector<std::string>()> lines; // of section [S]; the entry is K
    std::optional<std::wstring> expected;
};

// Replaces a 0 with 1 and any other digit with 0, so the character at position always changes.
std::string AlterDigit(std::string data, size_t position)
{
    data[position] = data[position] == '0' ? '1' : '0';
    return data;
}

std::vector<TamperCase> TamperCases()
{
    // Composed once and shared by the lambdas below, which reach them without capture because they
    // are static.
    static const Composed a = ComposeText("secret value");
    static const Composed b = ComposeText("other value");
    // Header text for the same plain text with chosen fields; the payload used with it stays that
    // of a.
    auto with = [](HeaderFields fields) { return ComposeText("secret value", fields).header; };
    return {
        {"Intact",
         [] {
             return std::vector<std::string>{"_K=" + a.header, "K=" + a.payload};
         },
         L"secret value"},
        {"PayloadDigitAltered",
         [] {
             // Digit 5 lies in the scrambled bytes, so their MD5 no longer matches the header.
             return std::vector<std::string>{"_K=" + a.header, "K=" + AlterDigit(a.payload, 5)};
         },
         std::nullopt},
        {"PayloadChecksumAltered",
         [] {
             // The payload's trailing sum is not checked on reading.
             return std::vector<std::string>{"_K=" + a.header,
                                             "K=" + AlterDigit(a.payload, a.payload.size() - 1)};
         },
         L"secret value"},
        {"HeaderChecksumAltered",
         [] {
             // Position 73 is the header's last sum digit, also unchecked.
             return std::vector<std::string>{"_K=" + AlterDigit(a.header, 73), "K=" + a.payload};
         },
         L"secret value"},
        {"HeaderDigestAltered",
         [] {
             // Position 50 falls in the digest, digits 40 to 71, so the entry is refused.
             return std::vector<std::string>{"_K=" + AlterDigit(a.header, 50), "K=" + a.payload};
         },
         std::nullopt},
        {"Version2",
         [with] {
             // Only version 1 is accepted.
             return std::vector<std::string>{"_K=" + with({2, 1, 1, 0}), "K=" + a.payload};
         },
         std::nullopt},
        {"Flag0",
         [with] {
             // A flag of 0 is refused.
             return std::vector<std::string>{"_K=" + with({1, 1, 0, 0}), "K=" + a.payload};
         },
         std::nullopt},
        {"FlagOtherThanOne",
         [with] {
             // A flag of 7 is accepted.
             return std::vector<std::string>{"_K=" + with({1, 1, 7, 0}), "K=" + a.payload};
         },
         L"secret value"},
        {"Type2",
         [with] {
             // Type 2 is refused.
             return std::vector<std::string>{"_K=" + with({1, 2, 1, 0}), "K=" + a.payload};
         },
         std::nullopt},
        {"LengthDiffers",
         [with] {
             // A length one above the real 12 bytes is refused.
             return std::vector<std::string>{"_K=" + with({1, 1, 1, 1}), "K=" + a.payload};
         },
         std::nullopt},
        {"LowerCaseHeader",
         [] {
             std::string lower = a.header;
             std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
             // Lowercase header digits are refused.
             return std::vector<std::string>{"_K=" + lower, "K=" + a.payload};
         },
         std::nullopt},
        {"Header73",
         [] {
             // The header text must be exactly 74 characters; 73 and 75 are both refused.
             return std::vector<std::string>{"_K=" + a.header.substr(0, 73), "K=" + a.payload};
         },
         std::nullopt},
        {"Header75",
         [] {
             return std::vector<std::string>{"_K=" + a.header + "0", "K=" + a.payload};
         },
         std::nullopt},
        {"HeaderOnly", [] { return std::vector<std::string>{"_K=" + a.header}; }, std::nullopt},
        {"PayloadOnly", [] { return std::vector<std::string>{"K=" + a.payload}; }, std::nullopt},
        {"HeaderAfterPayload",
         [] {
             // Reading does not need the header to come first.
             return std::vector<std::string>{"K=" + a.payload, "X=1", "_K=" + a.header};
         },
         L"secret value"},
        {"LaterHeaderWins",
         [] {
             // Of two header lines the later one is used, here matching b's payload.
             return std::vector<std::string>{"_K=" + a.header, "_K=" + b.header, "K=" + b.payload};
         },
         L"other value"},
        {"FirstPayloadWins",
         [] {
             // Of two payload lines the first one is used.
             return std::vector<std::string>{"_K=" + a.header, "K=" + a.payload, "K=" + b.payload};
         },
         L"secret value"},
        {"EmptyPayloadLine",
         [] {
             return std::vector<std::string>{"_K=" + a.header, "K="};
         },
         std::nullopt},
        {"NamesDifferInCase",
         [] {
             // Names are case-sensitive, so _k is not the header of K.
             return std::vector<std::string>{"_k=" + a.header, "K=" + a.payload};
         },
         std::nullopt},
        {"PayloadInOtherSection",
         [] {
             // Header and payload must be in the same section.
             return std::vector<std::string>{"_K=" + a.header, "[T]", "K=" + a.payload};
         },
         std::nullopt},
    };
}

void PrintTo(const TamperCase& c, std::ostream* os)
{
    *os << c.name;
}

class ObfuscatedIniTampering : public testing::TestWithParam<TamperCase>
{
protected:
    TempFolder folder;
};

} // namespace

TEST_P(ObfuscatedIniTampering, DecodesOnlyIntactEntries)
{
    const TamperCase& c = GetParam();
    const std::wstring path = folder / L"tamper.ini";
    // Every case's lines go under section [S].
    std::vector<std::string> lines = {"[S]"};
    for (const std::string& line : c.lines())
        lines.push_back(line);
    WriteBytes(path, Join(lines));

    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    std::wstring text = L"untouched";
    const bool found = reader.GetString(L"S", L"K", text);
    if (c.expected)
    {
        EXPECT_TRUE(found);
        EXPECT_EQ(*c.expected, text);
    }
    else
    {
        EXPECT_FALSE(found);
        EXPECT_EQ(L"untouched", text);
        const IniEntry* entry = reader.FindEntry(L"S.K");
        // A refused entry is either absent or loaded but not marked decoded.
        EXPECT_TRUE(entry == nullptr || !entry->decoded);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ObfuscatedIniTampering, testing::ValuesIn(TamperCases()),
                         [](const testing::TestParamInfo<TamperCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ObfuscatedIni, PlainLinesAreLoadedButHiddenFromReads)
{
    const std::wstring path = folder / L"plain.ini";
    const Composed lower = ComposeText("x");
    std::string lowerHeader = lower.header;
    std::transform(lowerHeader.begin(), lowerHeader.end(), lowerHeader.begin(), ::tolower);
    // Enable and Name have no header, and _Odd holds a header in lowercase, which is not accepted.
    WriteBytes(path, Join({"[Config]", "Enable=1", "Name=text", "_Odd=" + lowerHeader}));

    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    int number = 99;
    // A value without an accepted header is not returned, and the output keeps its preset.
    EXPECT_FALSE(reader.GetInt(L"Config", L"Enable", number));
    EXPECT_EQ(99, number);
    std::wstring text = L"preset";
    EXPECT_FALSE(reader.GetString(L"Config", L"Name", text));
    EXPECT_EQ(L"preset", text);

    IniKeyValueMap section = {{L"Enable", L"old"}, {L"Mine", L"kept"}};
    // GetSection adds the raw texts into the given map: Enable is overwritten, Mine is kept, and
    // _Odd shows as a plain line.
    EXPECT_TRUE(reader.GetSection(L"Config", section));
    const std::wstring wideLower(lowerHeader.begin(), lowerHeader.end());
    EXPECT_EQ(
        (IniKeyValueMap{{L"Enable", L"1"}, {L"Name", L"text"}, {L"_Odd", wideLower}, {L"Mine", L"kept"}}),
        section);
    // Section names are case-sensitive, and a missing section gives false.
    EXPECT_FALSE(reader.GetSection(L"config", section));
    EXPECT_FALSE(reader.GetSection(L"Missing", section));

    // A plain write through the base replaces the plain entry; reads still hide it.
    EXPECT_TRUE(reader.CBaseIniReader::WriteString(L"Config", L"Enable", L"0"));
    // The base write stores plain text that the Windows profile functions read back as 0.
    EXPECT_EQ(0u, GetPrivateProfileIntW(L"Config", L"Enable", 9, path.c_str()));
    section.clear();
    EXPECT_TRUE(reader.GetSection(L"Config", section));
    EXPECT_EQ(L"0", section[L"Enable"]);
    // Still hidden, since the entry has no header.
    EXPECT_FALSE(reader.GetInt(L"Config", L"Enable", number));
}

TEST_F(ObfuscatedIni, FullNameSplitsAtTheFirstFullStop)
{
    const std::wstring path = folder / L"names.ini";
    const Composed unnamed = ComposeText("unnamed");
    const Composed dotted = ComposeText("dotted");
    WriteBytes(path, Join({"_=" + unnamed.header, "=" + unnamed.payload, "[a.b]", "_K=" + dotted.header,
                           "K=" + dotted.payload}));

    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    std::wstring text;
    // A full name with no full stop is expected to find the entry with empty section and key,
    // written here before any section.
    EXPECT_TRUE(reader.GetStringByFullName(L"no full stop", text));
    EXPECT_EQ(L"unnamed", text);
    text.clear();
    EXPECT_TRUE(reader.GetString(L"", L"", text));
    EXPECT_EQ(L"unnamed", text);

    // "a.b.K" splits into section "a" and key "b.K": the entry stays undecoded.
    text = L"untouched";
    EXPECT_FALSE(reader.GetString(L"a.b", L"K", text));
    EXPECT_EQ(L"untouched", text);
    IniKeyValueMap section;
    EXPECT_TRUE(reader.GetSection(L"a.b", section));
    // The undecoded payload is still listed, as its raw hex text.
    EXPECT_EQ(std::wstring(dotted.payload.begin(), dotted.payload.end()), section[L"K"]);
}

TEST_F(ObfuscatedIni, WritingAgainReplacesBothLines)
{
    const std::wstring path = folder / L"again.ini";
    CObfuscatedIniReader writer;
    EXPECT_FALSE(writer.Load(path));
    ASSERT_TRUE(writer.WriteString(L"S", L"K", L"first"));
    ASSERT_TRUE(writer.WriteString(L"S", L"Other", L"stays"));
    ASSERT_TRUE(writer.WriteString(L"S", L"K", L"the second value"));

    const std::vector<std::string> lines = ReadLines(path);
    const std::optional<std::string> header = LineData(lines, "_K");
    const std::optional<std::string> payload = LineData(lines, "K");
    ASSERT_TRUE(header && payload);
    // Both lines equal a fresh composition of the new text, so each write scrambles from the start
    // of the stream, and the duplicate check in LineData shows the old lines are gone.
    EXPECT_EQ(ComposeText("the second value").header, *header);
    EXPECT_EQ(ComposeText("the second value").payload, *payload);
}

TEST_F(ObfuscatedIni, TextsOfEveryLengthReadBackExactly)
{
    // Lengths around the decode buffer's end; "T508=" and 1018 digits still fit one 1023-byte line.
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 40; ++n)
        lengths.push_back(n);
    for (size_t n : {63, 64, 65, 255, 256, 257, 508})
        lengths.push_back(n);
    auto textOf = [](size_t n) {
        std::wstring text;
        // Letters step by 7 through a to z, so each text is a prefix of every longer one.
        for (size_t i = 0; i < n; ++i)
            text += static_cast<wchar_t>(L'a' + (i * 7) % 26);
        return text;
    };

    const std::wstring path = folder / L"lengths.ini";
    CObfuscatedIniReader writer;
    EXPECT_FALSE(writer.Load(path));
    for (size_t n : lengths)
        ASSERT_TRUE(writer.WriteString(L"S", L"T" + std::to_wstring(n), textOf(n)));

    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    for (size_t n : lengths)
    {
        std::wstring text;
        EXPECT_TRUE(reader.GetString(L"S", L"T" + std::to_wstring(n), text)) << n;
        EXPECT_EQ(textOf(n), text) << n;
    }
}

TEST_F(ObfuscatedIni, PayloadLineLongerThanOneReadIsNotDecoded)
{
    // The line rules cut the payload line, so its digest no longer matches.
    const std::wstring path = folder / L"too-long.ini";
    CObfuscatedIniReader writer;
    EXPECT_FALSE(writer.Load(path));
    // 509 bytes need 1020 digits, so with T509= the line is 1025 bytes, two past the 1023-byte
    // cut.
    ASSERT_TRUE(writer.WriteString(L"S", L"T509", std::wstring(509, L'x')));
    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    std::wstring text;
    EXPECT_FALSE(reader.GetString(L"S", L"T509", text));
}

TEST_F(ObfuscatedIni, EmptyTextIsNeverWritten)
{
    const std::wstring path = folder / L"empty-text.ini";
    CObfuscatedIniReader writer;
    EXPECT_FALSE(writer.Load(path));
    // An empty value is refused before any file is made or entry added.
    EXPECT_FALSE(writer.WriteString(L"S", L"K", L""));
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(nullptr, writer.FindEntry(L"S.K"));
}

TEST_F(ObfuscatedIni, TextOutsideTheCodePageReadsBackWithReplacements)
{
    const std::wstring path = folder / L"codepage.ini";
    CObfuscatedIniReader writer;
    EXPECT_FALSE(writer.Load(path));
    ASSERT_TRUE(writer.WriteString(L"S", L"K", L"a\u4E2Db\u00E9"));

    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(path));
    std::wstring text;
    EXPECT_TRUE(reader.GetString(L"S", L"K", text));
    // U+4E2D has no code page 1252 form and comes back as ?, while é survives.
    EXPECT_EQ(L"a?b\u00E9", text);
}

// Unlike the plain reader's subclass, this reader holds only what its last load read.
TEST_F(ObfuscatedIni, FailedLoadLeavesTheReaderEmpty)
{
    const std::wstring readable = folder / L"readable.ini";
    const Composed entry = ComposeText("value");
    WriteBytes(readable, Join({"[S]", "_K=" + entry.header, "K=" + entry.payload}));
    CObfuscatedIniReader reader;
    ASSERT_TRUE(reader.Load(readable));
    std::wstring text;
    EXPECT_TRUE(reader.GetString(L"S", L"K", text));

    const std::wstring missing = folder / L"missing.ini";
    // A failed load drops what the previous load read.
    EXPECT_FALSE(reader.Load(missing));
    EXPECT_FALSE(reader.GetString(L"S", L"K", text));
    IniKeyValueMap section;
    EXPECT_FALSE(reader.GetSection(L"S", section));
    EXPECT_EQ(nullptr, reader.FindEntry(L"S.K"));

    ASSERT_TRUE(reader.Load(readable));
    // An empty path also fails and leaves no entries.
    EXPECT_FALSE(reader.Load(L""));
    EXPECT_EQ(nullptr, reader.FindEntry(L"S.K"));
}

TEST(ObfuscatedIniCodec, EncodeChecksAndFillsTheHeader)
{
    const Bytes plain = {'a', 'b', 'c'};
    Bytes out(3);
    ObfuscatedIniValueHeader header{};
    // An output capacity of 2, below the plain length 3, gives ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              CObfuscatedIniReader::EncodeObfuscatedIniValue(plain.data(), 3, 1, out.data(), 2, header));
    // A length of 0 gives the library's encode-failure code.
    EXPECT_EQ(Vantic::OBFUSCATION_ENCODE_FAILED,
              CObfuscatedIniReader::EncodeObfuscatedIniValue(plain.data(), 0, 1, out.data(), 3, header));
    // On success the result is 0, out holds the scrambled bytes, and the type argument 4 is copied
    // into the header.
    ASSERT_EQ(0u, CObfuscatedIniReader::EncodeObfuscatedIniValue(plain.data(), 3, 4, out.data(), 3, header));
    EXPECT_EQ(Scramble(plain), out);
    EXPECT_EQ(0, std::memcmp(header.magic, "KRRG", 4));
    EXPECT_EQ(1u, header.version);
    EXPECT_EQ(3u, header.length);
    EXPECT_EQ(4u, header.type);
    EXPECT_EQ(1u, header.flag);
    EXPECT_EQ(Md5(out), Bytes(header.digest, header.digest + 16));
}

TEST(ObfuscatedIniCodec, DecodeChecksInOrder)
{
    const Bytes plain = {'v', 'a', 'l', 'u', 'e'};
    Bytes scrambled(5);
    ObfuscatedIniValueHeader good{};
    ASSERT_EQ(0u,
              CObfuscatedIniReader::EncodeObfuscatedIniValue(plain.data(), 5, 1, scrambled.data(), 5, good));

    struct Case
    {
        const char* name;
        std::function<void(ObfuscatedIniValueHeader&, Bytes&)> change;
        uint32_t count;
        bool withOut;
        uint32_t capacity;
        uint32_t expected;
    };
    // 13 is returned for a mismatch of digest, payload, length or magic and for zero bytes; a null
    // output with capacity 0 runs the checks and returns 0; a capacity of 4 for 5 bytes returns
    // 234.
    const std::vector<Case> cases = {
        {"Intact", [](auto&, auto&) {}, 5, true, 5, 0},
        {"DigestDiffers", [](auto& h, auto&) { h.digest[0] ^= 1; }, 5, true, 5, 13},
        {"PayloadDiffers", [](auto&, auto& p) { p[4] ^= 0x80; }, 5, true, 5, 13},
        {"LengthDiffers", [](auto& h, auto&) { h.length = 4; }, 5, true, 5, 13},
        {"MagicDiffers", [](auto& h, auto&) { h.magic[3] = 'X'; }, 5, true, 5, 13},
        {"NoBytes", [](auto&, auto&) {}, 0, true, 5, 13},
        {"ChecksOnly", [](auto&, auto&) {}, 5, false, 0, 0},
        {"CapacityShort", [](auto&, auto&) {}, 5, true, 4, 234},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ObfuscatedIniValueHeader header = good;
        Bytes payload = scrambled;
        c.change(header, payload);
        Bytes out(5, 0xCC);
        EXPECT_EQ(c.expected, CObfuscatedIniReader::DecodeObfuscatedIniValue(payload.data(), c.count,
                                                                             c.withOut ? out.data() : nullptr,
                                                                             c.capacity, header));
        // The output changes only on success with an output buffer; otherwise it keeps its 0xCC
        // fill.
        EXPECT_EQ(c.expected == 0 && c.withOut ? plain : Bytes(5, 0xCC), out);
    }
}

TEST(ObfuscatedIniCodec, ParseHexBytes)
{
    struct Case
    {
        const wchar_t* text;
        uint32_t count;
        bool result;
        Bytes bytes; // after a preset of 0xEE
    };
    // Each pair is read from an even offset: fewer digits than count stop early with true, extra
    // digits are ignored, a lone last digit reads as one byte, and ZZ gives 0 yet true, while a
    // pair of blanks gives false after the earlier bytes are stored.
    const std::vector<Case> cases = {
        {L"0A1bFF", 3, true, {0x0A, 0x1B, 0xFF}},
        {L"0A1bFF77", 3, true, {0x0A, 0x1B, 0xFF}},
        {L"0A", 3, true, {0x0A, 0xEE, 0xEE}},
        {L"0A1", 3, true, {0x0A, 0x01, 0xEE}},
        {L"", 2, true, {0xEE, 0xEE}},
        {L"ZZ12", 2, true, {0x00, 0x12}},
        {L"12  ", 2, false, {0x12, 0xEE}},
        // Pairs that are not two hexadecimal digits read as the scan of "%2x" reads them.
        {L" 1A2", 2, true, {0x1A, 0xA2}},
        {L"+1FF", 2, true, {0x01, 0xFF}},
        {L"1 23", 2, true, {0x01, 0x23}},
        {L"1g2G", 2, true, {0x01, 0x02}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        // The 0xEE preset shows which bytes were written.
        Bytes out(c.bytes.size(), 0xEE);
        EXPECT_EQ(c.result, CObfuscatedIniReader::ParseHexBytes(c.text, out.data(), c.count));
        EXPECT_EQ(c.bytes, out);
    }
}

TEST(ObfuscatedIniCodec, CheckHeaderRequiresMagicAndVersionOne)
{
    const Composed good = ComposeText("abc");
    ObfuscatedIniValueHeader header{};
    const std::wstring goodText(good.header.begin(), good.header.end());
    ASSERT_TRUE(CObfuscatedIniReader::CheckObfuscatedIniHeader(goodText, header));
    // The fields come from the header digits as little-endian values.
    EXPECT_EQ(3u, header.length);
    EXPECT_EQ(1u, header.type);
    EXPECT_EQ(1u, header.flag);

    const std::string version2 = ComposeText("abc", {2, 1, 1, 0}).header;
    EXPECT_FALSE(CObfuscatedIniReader::CheckObfuscatedIniHeader(
        std::wstring(version2.begin(), version2.end()), header));
    std::wstring badMagic = goodText;
    // Index 7 is the last digit of the magic, so the magic no longer matches.
    badMagic[7] = L'8';
    EXPECT_FALSE(CObfuscatedIniReader::CheckObfuscatedIniHeader(badMagic, header));
}
