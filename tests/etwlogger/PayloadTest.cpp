/*
 * Tests the ETW payload encoding and the file-version helpers. The GrowableByteBuffer tests check
 * its 256-byte inline storage, its growth rule and its 16-bit counted strings. The payload tests
 * compare the writer's output both with hand-written expected bytes and with the independent
 * PayloadReader. The version tests read FileVersion text from version resources built by hand,
 * including tables that claim more than the data holds.
 */
#include "etwlogging/ETWEventPayload.h"
#include "etwlogging/ETWLogging.h"

#include "PayloadReader.h"
#include "tests/support/VersionBlock.h"

#include <gtest/gtest.h>

#include <numeric>

using ETWLogging::internal::AppendLogEventPayload;
using ETWLogging::internal::FirstTranslationFileVersion;
using ETWLogging::internal::GrowableByteBuffer;
using ETWLogging::internal::LogEventRecord;
using ETWLogging::internal::NormalizeFileVersion;

namespace
{

// Copies the buffer's current bytes out, so they can be compared by value with EXPECT_EQ.
std::vector<uint8_t> Bytes(const GrowableByteBuffer& b)
{
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
}

// Produces n bytes counting up from seed and wrapping past 255 because the element is uint8_t; for
// example, Pattern(3, 254) gives 254, 255, 0.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

// The two appends total exactly 256 bytes, so no growth may happen. The pointer check proves the
// data lies inside the object's own footprint, not on the heap.
TEST(GrowableByteBuffer, StaysInlineUpTo256Bytes)
{
    GrowableByteBuffer b;
    const auto data = Pattern(256, 1);
    b.Append(data.data(), 200);
    b.Append(data.data() + 200, 56);
    EXPECT_TRUE(b.IsInline());
    EXPECT_EQ(256u, b.Capacity());
    EXPECT_EQ(data, Bytes(b));
    const auto* self = reinterpret_cast<const uint8_t*>(&b);
    EXPECT_TRUE(b.Data() >= self && b.Data() < self + sizeof(b)) << "inline storage is inside the object";
}

TEST(GrowableByteBuffer, GrowsToTheLargerOfNeedAndOneAndAHalf)
{
    struct Case
    {
        std::vector<size_t> appends;
        size_t capacity;
    };
    const Case cases[] = {
        {{257}, 384},              // 256 * 3 / 2 beats the need
        {{100, 200}, 384},         // crossing 256 from inline content
        {{256, 1000}, 1256},       // the need beats 384
        {{300, 100}, 576},         // second growth: 384 * 3 / 2
        {{300, 100, 200, 1}, 864}, // third growth: 576 * 3 / 2
    };
    for (const Case& c : cases)
    {
        GrowableByteBuffer b;
        std::vector<uint8_t> expected;
        uint8_t seed = 0;
        for (size_t n : c.appends)
        {
            // Adding 37 gives each chunk a different starting byte, so a lost, repeated or
            // reordered chunk shows up in the content comparison.
            const auto chunk = Pattern(n, seed += 37);
            b.Append(chunk.data(), chunk.size());
            expected.insert(expected.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(c.capacity, b.Capacity()) << "after " << c.appends.size() << " appends";
        EXPECT_FALSE(b.IsInline());
        EXPECT_EQ(expected, Bytes(b)) << "content survives growth";
    }
}

TEST(GrowableByteBuffer, CountedStringsCountModulo65536)
{
    struct Case
    {
        size_t length;
        uint16_t count;
    };
    // The count is the length modulo 65536, and only that many characters are written. For
    // example, length 65541 gives count 5, a 12-byte output and the text's first five characters.
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{65535, 65535}, Case{65536, 0}, Case{65536 + 5, 5}})
    {
        std::wstring text(c.length, L'a');
        // Cycling through the alphabet makes the characters differ, so writing from a wrong offset
        // would fail the substring comparison.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<wchar_t>(L'a' + i % 26);
        GrowableByteBuffer b;
        b.AppendCountedString(text);
        const auto bytes = Bytes(b);
        // Two bytes for the count plus two bytes per character, matching a 2-byte wchar_t as on
        // Windows.
        ASSERT_EQ(2u + c.count * 2u, bytes.size()) << "length " << c.length;
        ZodTest::PayloadReader r(bytes);
        EXPECT_EQ(text.substr(0, c.count), r.Counted());
    }
    GrowableByteBuffer fromNull;
    // A null pointer must write just a zero count, the same as an empty string.
    fromNull.AppendCountedString(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), Bytes(fromNull));
}

TEST(LogEventPayload, PackedLittleEndianInFieldOrder)
{
    LogEventRecord r;
    r.processId = 0x11223344;
    r.threadId = 0x55667788;
    r.processImageName = L"host.exe";
    r.file = L"a.cpp";
    r.function = L"";
    r.line = -2;
    r.moduleFileName = L"M.dll";
    r.moduleVersion = L"1.2";
    r.applicationName = L"Ap";
    GrowableByteBuffer b;
    AppendLogEventPayload(b, r, 0x0102030405060708ull);

    // Counts are characters, not bytes: "host.exe" is 8 characters and 16 bytes. The line -2
    // appears as its two's-complement bytes, lowest byte first.
    const std::vector<uint8_t> expected = {
        0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,                                         // ids
        8,    0,    'h',  0,    'o',  0,    's',  0,    't', 0, '.', 0, 'e', 0, 'x', 0, 'e', 0, // image
        5,    0,    'a',  0,    '.',  0,    'c',  0,    'p', 0, 'p', 0,                         // file
        0,    0,                                                                                // function
        0xFE, 0xFF, 0xFF, 0xFF,                                                                 // line
        5,    0,    'M',  0,    '.',  0,    'd',  0,    'l', 0, 'l', 0,                         // module
        3,    0,    '1',  0,    '.',  0,    '2',  0,                                            // version
        2,    0,    'A',  0,    'p',  0,                                                        // app
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,                                         // bytes
    };
    EXPECT_EQ(expected, Bytes(b));
}

// The 300-character name alone needs 600 bytes, far beyond the 256 inline bytes, so the buffer has
// to move to the heap. leftOver starts at 1, so reading 0 proves Decode wrote it and nothing
// trails the record.
TEST(LogEventPayload, LongNamesMoveToTheHeap)
{
    const std::wstring longFile(300, L'f');
    LogEventRecord r;
    r.file = longFile;
    r.applicationName = L"App";
    GrowableByteBuffer b;
    AppendLogEventPayload(b, r, 7);
    EXPECT_FALSE(b.IsInline());
    size_t leftOver = 1;
    const auto p = ZodTest::PayloadReader::Decode(Bytes(b), &leftOver);
    EXPECT_EQ(0u, leftOver);
    EXPECT_EQ(longFile, p.file);
    EXPECT_EQ(L"App", p.applicationName);
    EXPECT_EQ(7u, p.messageBytes);
}

TEST(FileVersionText, FourCommaSeparatedNumbersAreJoinedByDots)
{
    // Only four numeric parts are joined by dots, with spaces and leading zeros dropped ("007"
    // becomes "7"). Three parts, a letter, empty text or text already in dotted form come back
    // unchanged.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"20,1,145,0", L"20.1.145.0"}, {L"20, 1, 145, 0", L"20.1.145.0"},
        {L"007,0,0,1", L"7.0.0.1"},     {L"20.1.145.0", L"20.1.145.0"},
        {L"1,2,3", L"1,2,3"},           {L"", L""},
        {L"v1,2,3,4", L"v1,2,3,4"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(std::wstring(out), NormalizeFileVersion(in))
            << "input " << testing::PrintToString(std::wstring(in));
}

TEST(FileVersionText, ReadFromTheFirstTranslationWithinTheData)
{
    using namespace ZodTest;
    // The two tables hold different FileVersion texts, so the result shows which translation was
    // used.
    const auto tables =
        StringFileInfo({StringTable(L"040904b0", {VersionString(L"FileVersion", L"1, 2, 3, 4")}),
                        StringTable(L"040704e4", {VersionString(L"FileVersion", L"9.9.9.9")})});
    HandMadeVersionInfo both(VersionRoot({tables, TranslationVar({{0x0409, 0x04B0}, {0x0407, 0x04E4}}, 8)}));
    EXPECT_EQ(L"1, 2, 3, 4", FirstTranslationFileVersion(both)) << "the first translation only";

    // A table that states an entry the data does not hold has none.
    HandMadeVersionInfo cut(VersionRoot({tables, TranslationVar({}, 4)}), {0x09, 0x04, 0xB0, 0x04});
    // An empty string, not a crash or a read past the data, is the required result.
    EXPECT_EQ(L"", FirstTranslationFileVersion(cut));

    // A text without terminator at the end of the data ends there.
    ZodTest::Bytes beyond;
    AppendWide(beyond, L"5, 6", true);
    HandMadeVersionInfo open(
        VersionRoot({TranslationVar({{0x0409, 0x04B0}}, 4),
                     StringFileInfo(
                         {StringTable(L"040904b0", {VersionString(L"FileVersion", L"1, 2, 3, 4", false)})})}),
        beyond);
    EXPECT_EQ(L"1, 2, 3, 4", FirstTranslationFileVersion(open));
}

} // namespace
