#include "foundation/ObfuscatedRegKey.h"

#include "foundation/Md5.h"
#include "foundation/ValueScrambler.h"

#include "RegistryTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace registry_test;
using Vantic::CObfuscatedRegKey;
using Vantic::DecodeObfuscatedRegValue;
using Vantic::EncodeObfuscatedRegValue;

namespace
{

// The record format written out from its layout alone: 32-byte little-endian
// header, MD5 over the record with the tag zeroed, payload scrambled under the
// registry key entry with one round.
struct RecordFields
{
    // Copied as four bytes to offset 0. Tests change it to get a record whose tag still matches
    // but whose magic differs.
    std::string magic = "KRRG";
    uint32_t version = 1;
    // Stored at offset 12. The typed queries report it as the value's type and check it against
    // the query's kind.
    uint32_t type = REG_DWORD;
    Bytes payload;
    // Written to offset 8 as payload size plus this. With 1 and a 4-byte payload the header states
    // 5 while only 4 bytes follow.
    long lengthAdjust = 0; // stated length minus the real one
};

// Writes least significant byte first, so the layout is little-endian on any host. For example,
// 0x12345678 at offset 8 gives bytes 78 56 34 12. The caller must have sized out to hold at + 4.
void PutLe32(Bytes& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more does not
// land in the sign bit of the promoted int.
uint32_t GetLe32(const Bytes& in, size_t at)
{
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

// The key length is taken with strlen, so the key used is the entry up to its first NUL.
const char* RegistryScramblerKey()
{
    return Vantic::ScramblerKeyTable[0];
}

// A new scrambler is built on every call, so each record starts from the scrambler's initial
// state. That is why a record built here can equal one the class wrote. Empty input skips Encrypt
// and returns an empty vector.
Bytes ScrambleByLayout(const Bytes& plain)
{
    Vantic::CValueScrambler scrambler(reinterpret_cast<const uint8_t*>(RegistryScramblerKey()),
                                      static_cast<int>(strlen(RegistryScramblerKey())), 1);
    Bytes out(plain.size());
    if (!plain.empty())
    {
        EXPECT_EQ(1, scrambler.Encrypt(plain.data(), out.data(), static_cast<uint32_t>(plain.size())));
    }
    return out;
}

// Mirrors ScrambleByLayout with its own fresh scrambler, so the payload of any record descrambles
// independently of earlier calls.
Bytes DescrambleByLayout(const Bytes& scrambled)
{
    Vantic::CValueScrambler scrambler(reinterpret_cast<const uint8_t*>(RegistryScramblerKey()),
                                      static_cast<int>(strlen(RegistryScramblerKey())), 1);
    Bytes out(scrambled.size());
    if (!scrambled.empty())
    {
        EXPECT_EQ(1,
                  scrambler.Decrypt(scrambled.data(), out.data(), static_cast<uint32_t>(scrambled.size())));
    }
    return out;
}

// Expects Md5Digest to return 0 and fill exactly 16 bytes.
Bytes Md5(const Bytes& data)
{
    Bytes digest(16);
    EXPECT_EQ(0, Vantic::Md5Digest(data.data(), static_cast<uint32_t>(data.size()), digest.data(), 16));
    return digest;
}

// Order matters. The header and scrambled payload go in first while bytes 16..31 are still the
// vector's zeros. MD5 is then taken over the whole record, and only then written into 16..31. A
// 4-byte DWORD thus gives a 36-byte record.
Bytes BuildRecord(const RecordFields& fields)
{
    Bytes record(32 + fields.payload.size());
    memcpy(record.data(), fields.magic.data(), 4);
    PutLe32(record, 4, fields.version);
    // The stated length is the real payload size shifted by lengthAdjust. Casting keeps a negative
    // adjustment wrapping modulo 2^32.
    PutLe32(record, 8, static_cast<uint32_t>(fields.payload.size() + fields.lengthAdjust));
    PutLe32(record, 12, fields.type);
    Bytes scrambled = ScrambleByLayout(fields.payload);
    std::copy(scrambled.begin(), scrambled.end(), record.begin() + 32);
    Bytes tag = Md5(record);
    std::copy(tag.begin(), tag.end(), record.begin() + 16);
    return record;
}

// Uses the RecordFields defaults: magic "KRRG", version 1, exact stated length.
Bytes BuildRecord(DWORD type, const Bytes& payload)
{
    RecordFields fields;
    fields.type = type;
    fields.payload = payload;
    return BuildRecord(fields);
}

// Holds the header fields a caller still wants after DecodeByLayout has asserted the others, plus
// the descrambled payload.
struct DecodedRecord
{
    uint32_t version = 0;
    uint32_t type = 0;
    Bytes payload;
};

// Checks a stored record field by field and returns its payload.
DecodedRecord DecodeByLayout(HKEY key, const wchar_t* name)
{
    DecodedRecord decoded;
    RawValue raw = ReadRaw(key, name);
    EXPECT_EQ(ERROR_SUCCESS, raw.result);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), raw.type);
    // A record under 32 bytes has no full header. Returning the empty result makes the caller's
    // comparisons fail instead of reading past the data.
    if (raw.data.size() < 32)
    {
        ADD_FAILURE() << "record of " << raw.data.size() << " bytes";
        return decoded;
    }
    EXPECT_EQ(0, memcmp(raw.data.data(), "KRRG", 4));
    decoded.version = GetLe32(raw.data, 4);
    // The stated length must equal the bytes that follow the 32-byte header.
    EXPECT_EQ(raw.data.size() - 32, GetLe32(raw.data, 8));
    decoded.type = GetLe32(raw.data, 12);
    // Rebuilds the state BuildRecord hashed, tag bytes zeroed, so the recomputed digest can be
    // compared with the stored tag.
    Bytes zeroed = raw.data;
    std::fill(zeroed.begin() + 16, zeroed.begin() + 32, 0);
    EXPECT_EQ(Md5(zeroed), Bytes(raw.data.begin() + 16, raw.data.begin() + 32));
    // Only the bytes after the header are scrambled; the header is stored as is.
    decoded.payload = DescrambleByLayout(Bytes(raw.data.begin() + 32, raw.data.end()));
    return decoded;
}

// "Grüße €" in UTF-8 with its NUL.
const char AccentedUtf8[] = "Gr\xC3\xBC\xC3\x9F"
                            "e \xE2\x82\xAC";

// Takes an explicit length so embedded NULs and the literal's own terminator are kept.
// Utf8("a\0bc\0", 6) gives a, NUL, b, c, NUL, NUL.
Bytes Utf8(const char* text, size_t length)
{
    return Bytes(text, text + length);
}

using ObfuscatedRegKeyTest = OpenedKeyTest<CObfuscatedRegKey>;

} // namespace

// A DWORD is stored as a REG_BINARY record of 32 header bytes plus its 4 payload bytes. Queries
// then report the decoded type and size, REG_DWORD and 4, not the stored REG_BINARY and 36.
TEST_F(ObfuscatedRegKeyTest, DwordRecordIsThirtySixBytesOfTheSharedLayout)
{
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetDWORDValue(L"Logging Mechanism", 1));
    RawValue raw = ReadRaw(m_key, L"Logging Mechanism");
    ASSERT_EQ(static_cast<DWORD>(REG_BINARY), raw.type);
    ASSERT_EQ(36u, raw.data.size());
    EXPECT_EQ(0, memcmp(raw.data.data(), "KRRG", 4));
    EXPECT_EQ(1u, GetLe32(raw.data, 4));
    EXPECT_EQ(4u, GetLe32(raw.data, 8));
    EXPECT_EQ(static_cast<uint32_t>(REG_DWORD), GetLe32(raw.data, 12));
    // Same text, same key, fresh context: the record is fully determined.
    EXPECT_EQ(BuildRecord(REG_DWORD, Bytes{1, 0, 0, 0}), raw.data);
    EXPECT_EQ((Bytes{1, 0, 0, 0}), DecodeByLayout(m_key, L"Logging Mechanism").payload);

    DWORD value = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryDWORDValue(L"Logging Mechanism", value));
    EXPECT_EQ(1u, value);
    DWORD type = 0;
    ULONG size = 0;
    // A size-only query decodes the record too: type and size come from the payload, not from the
    // raw value.
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryValue(L"Logging Mechanism", &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(4u, size);
}

// Text is stored as UTF-8 with its terminator, and lists keep their final empty text.
// REG_EXPAND_SZ keeps its UTF-16 bytes, 9 wide characters with the NUL. Binary and QWORD payloads
// are stored as given, little-endian. A GUID is stored as REG_SZ braced text of 39 bytes with its
// NUL.
TEST_F(ObfuscatedRegKeyTest, TypedWritesStoreTheirPayloadsAsTheFormatSays)
{
    const BYTE blob[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"ascii", L"abc"));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"accented", L"Grüße €"));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetMultiStringValue(L"multi", L"a\0bc\0"));
    // The literal "\0" is a list holding only its final empty text. It is stored as a one-byte
    // payload, Utf8("", 1).
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetMultiStringValue(L"empty list", L"\0"));
    // UTF-8 longer than the UTF-16 list: the converter's output buffer must grow.
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetMultiStringValue(L"wide list", L"日本語日本語日本語\0x\0"));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"expand", L"%TEMP%\\x", REG_EXPAND_SZ));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetBinaryValue(L"binary", blob, sizeof(blob)));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetQWORDValue(L"qword", 0x0102030405060708ull));
    ASSERT_EQ(ERROR_SUCCESS,
              m_reg.SetGUIDValue(
                  L"guid", {0x1f8c40b9, 0xe275, 0x4d36, {0xa0, 0xc1, 0x9b, 0x57, 0xd3, 0xe6, 0xf0, 0x41}}));

    const char wideListUtf8[] =
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5"
        "\xE6\x9C\xAC\xE8\xAA\x9E\0x\0";
    // One expected record per written value: name, header type and exact payload bytes.
    struct Row
    {
        const wchar_t* name;
        DWORD type;
        Bytes payload;
    };
    const Row rows[] = {
        {L"ascii", REG_SZ, Utf8("abc", 4)},
        {L"accented", REG_SZ, Utf8(AccentedUtf8, sizeof(AccentedUtf8))},
        {L"multi", REG_MULTI_SZ, Utf8("a\0bc\0", 6)},
        {L"empty list", REG_MULTI_SZ, Utf8("", 1)},
        {L"wide list", REG_MULTI_SZ, Utf8(wideListUtf8, sizeof(wideListUtf8))},
        {L"expand", REG_EXPAND_SZ, WideBytes(std::wstring(L"%TEMP%\\x", 9))},
        {L"binary", REG_BINARY, Bytes(blob, blob + sizeof(blob))},
        {L"qword", REG_QWORD, Bytes{8, 7, 6, 5, 4, 3, 2, 1}},
        {L"guid", REG_SZ, Utf8("{1F8C40B9-E275-4D36-A0C1-9B57D3E6F041}", 39)},
    };
    for (const Row& row : rows)
    {
        // The wide name is narrowed character by character, which is enough for the ASCII names
        // used here.
        SCOPED_TRACE(testing::Message() << "value " << std::string(row.name, row.name + wcslen(row.name)));
        DecodedRecord decoded = DecodeByLayout(m_key, row.name);
        EXPECT_EQ(1u, decoded.version);
        EXPECT_EQ(row.type, decoded.type);
        EXPECT_EQ(row.payload, decoded.payload);
    }
}

// The reverse direction: records built only from the layout are accepted by the typed queries. So
// the class reads any record that matches the format, not just its own output.
TEST_F(ObfuscatedRegKeyTest, RecordsWrittenFromTheLayoutReadBackThroughTheTypedOperations)
{
    WriteRaw(m_key, L"dword", REG_BINARY, BuildRecord(REG_DWORD, Bytes{0x78, 0x56, 0x34, 0x12}));
    // The little-endian bytes 01 00 .. 00 80 read back as 0x8000000000000001.
    WriteRaw(m_key, L"qword", REG_BINARY, BuildRecord(REG_QWORD, Bytes{1, 0, 0, 0, 0, 0, 0, 0x80}));
    WriteRaw(m_key, L"text", REG_BINARY, BuildRecord(REG_SZ, Utf8("abc", 4)));
    WriteRaw(m_key, L"accented", REG_BINARY, BuildRecord(REG_SZ, Utf8(AccentedUtf8, sizeof(AccentedUtf8))));
    WriteRaw(m_key, L"multi", REG_BINARY, BuildRecord(REG_MULTI_SZ, Utf8("a\0bc\0", 6)));
    WriteRaw(m_key, L"empty list", REG_BINARY, BuildRecord(REG_MULTI_SZ, Utf8("", 1)));
    WriteRaw(m_key, L"expand", REG_BINARY, BuildRecord(REG_EXPAND_SZ, WideBytes(std::wstring(L"%TEMP%", 7))));
    WriteRaw(m_key, L"guid", REG_BINARY,
             BuildRecord(REG_SZ, Utf8("{1F8C40B9-E275-4D36-A0C1-9B57D3E6F041}", 39)));
    // The header's version is set to 2 while everything else is valid, including the tag.
    RecordFields v2;
    v2.version = 2;
    v2.payload = {9, 0, 0, 0};
    WriteRaw(m_key, L"version 2", REG_BINARY, BuildRecord(v2));

    DWORD dword = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryDWORDValue(L"dword", dword));
    EXPECT_EQ(0x12345678u, dword);
    ULONGLONG qword = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryQWORDValue(L"qword", qword));
    EXPECT_EQ(0x8000000000000001ull, qword);
    // The version field is not looked at.
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryDWORDValue(L"version 2", dword));
    EXPECT_EQ(9u, dword);

    wchar_t buffer[32];
    ULONG chars = 32;
    // Character counts include the terminator: "abc" reads back as 4.
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"text", buffer, &chars));
    EXPECT_EQ(4u, chars);
    EXPECT_STREQ(L"abc", buffer);
    std::wstring text;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"accented", text));
    EXPECT_EQ(L"Grüße €", text);
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"expand", text));
    EXPECT_EQ(L"%TEMP%", text);

    chars = 32;
    // The list a, NUL, b, c, NUL, NUL is 6 characters, as stored.
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryMultiStringValue(L"multi", buffer, &chars));
    EXPECT_EQ(6u, chars);
    EXPECT_EQ(0, memcmp(L"a\0bc\0", buffer, 12));
    chars = 32;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryMultiStringValue(L"empty list", buffer, &chars));
    EXPECT_EQ(1u, chars);
    EXPECT_EQ(L'\0', buffer[0]);

    // The GUID is parsed from its stored text. The first field and the last byte check both ends
    // of the conversion.
    GUID guid{};
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryGUIDValue(L"guid", guid));
    EXPECT_EQ(0x1f8c40b9u, guid.Data1);
    EXPECT_EQ(0x41, guid.Data4[7]);
}

// Sizes come in pairs one byte apart (224/225, 1008/1009) besides smaller and larger ones. The
// stored record must always be exactly 32 bytes longer than the payload.
TEST_F(ObfuscatedRegKeyTest, LargePayloadsCrossTheRawAndWorkBufferSizes)
{
    for (size_t size : {200u, 224u, 225u, 1008u, 1009u, 5000u})
    {
        SCOPED_TRACE(size);
        Bytes blob(size);
        // The pattern i * 7 + 3, truncated to a byte, makes a shifted or repeated chunk show up as
        // a mismatch.
        for (size_t i = 0; i < size; ++i)
            blob[i] = static_cast<BYTE>(i * 7 + 3);
        ASSERT_EQ(ERROR_SUCCESS, m_reg.SetBinaryValue(L"blob", blob.data(), static_cast<ULONG>(size)));
        EXPECT_EQ(32 + size, ReadRaw(m_key, L"blob").data.size());
        // Four spare bytes let the check see that the reported size is the payload's, not the
        // buffer's.
        Bytes read(size + 4);
        ULONG bytes = static_cast<ULONG>(read.size());
        EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryBinaryValue(L"blob", read.data(), &bytes));
        EXPECT_EQ(size, bytes);
        read.resize(size);
        EXPECT_EQ(blob, read);
    }
    std::wstring longText;
    // 350 characters of each kind take 3 and 2 UTF-8 bytes. That gives 1750 bytes plus the NUL,
    // past the 1008-byte mark checked below.
    for (int i = 0; i < 700; ++i)
        longText += (i % 2) ? L'é' : L'日';
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"long", longText.c_str()));
    EXPECT_GT(DecodeByLayout(m_key, L"long").payload.size(), 1008u);
    std::wstring read;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"long", read));
    EXPECT_EQ(longText, read);
}

// Each row plants one raw value. The DWORD query must fail and leave 77 untouched. The size query
// must fail with the same code and report 0 for a plain value that is not REG_BINARY, and
// REG_BINARY for a malformed record.
TEST_F(ObfuscatedRegKeyTest, UnreadableRecordsFailWithTheirCodes)
{
    Bytes good = BuildRecord(REG_DWORD, Bytes{1, 0, 0, 0});
    Bytes changedPayload = good;
    // Flipping a bit in the scrambled payload leaves the header intact but breaks the tag.
    changedPayload[33] ^= 0x01;
    RecordFields longer;
    longer.payload = {1, 0, 0, 0};
    longer.lengthAdjust = 1;
    RecordFields wrongMagic;
    // BuildRecord hashes after writing the magic, so this record's tag matches. The rejection must
    // come from the magic check itself.
    wrongMagic.magic = "KRRH";
    wrongMagic.payload = {1, 0, 0, 0};

    struct Row
    {
        const char* what;
        DWORD rawType;
        Bytes raw;
        LONG result;
        DWORD reportedType;
    };
    const Row rows[] = {
        {"plain DWORD", REG_DWORD, Bytes{1, 0, 0, 0}, ERROR_INVALID_DATA, 0},
        {"31 bytes", REG_BINARY, Bytes(good.begin(), good.begin() + 31), ERROR_INVALID_DATA, REG_BINARY},
        {"payload byte changed", REG_BINARY, changedPayload, ERROR_INVALID_DATA, REG_BINARY},
        {"stated length differs from the size", REG_BINARY, BuildRecord(longer), ERROR_INVALID_DATA,
         REG_BINARY},
        {"wrong magic with a matching tag", REG_BINARY, BuildRecord(wrongMagic), ERROR_INVALID_DATA,
         REG_BINARY},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteRaw(m_key, L"v", row.rawType, row.raw);
        DWORD value = 77;
        EXPECT_EQ(row.result, m_reg.QueryDWORDValue(L"v", value));
        EXPECT_EQ(77u, value);
        DWORD type = 99;
        ULONG size = 0;
        EXPECT_EQ(row.result, m_reg.QueryValue(L"v", &type, nullptr, &size));
        EXPECT_EQ(row.reportedType, type);
    }

    // A missing value clears the type to 0. A query with no output pointers at all is refused as a
    // parameter error.
    DWORD type = 99;
    ULONG size = 4;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_reg.QueryValue(L"missing", &type, nullptr, &size));
    EXPECT_EQ(0u, type);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_reg.QueryValue(L"v", nullptr, nullptr, nullptr));
}

// An empty payload gives a bare 32-byte header. Decoding reports its size and type when no buffer
// is given, but fails with a buffer. Encoding a zero-length payload is refused.
TEST_F(ObfuscatedRegKeyTest, EmptyPayloadIsReadableOnlyAsASizeQuery)
{
    RecordFields empty;
    empty.type = REG_BINARY;
    Bytes record = BuildRecord(empty);
    ASSERT_EQ(32u, record.size());

    // Decoding works in place on the record's tag, so each call gets a fresh copy.
    Bytes copy = record;
    DWORD type = 0;
    DWORD size = 16;
    EXPECT_EQ(ERROR_SUCCESS, DecodeObfuscatedRegValue(copy.data(), 32, &type, nullptr, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    copy = record;
    BYTE payload[4];
    size = sizeof(payload);
    EXPECT_EQ(Vantic::OBFUSCATION_DECODE_FAILED,
              DecodeObfuscatedRegValue(copy.data(), 32, &type, payload, &size));

    WriteRaw(m_key, L"empty", REG_BINARY, record);
    ULONG bytes = sizeof(payload);
    EXPECT_EQ(Vantic::OBFUSCATION_DECODE_FAILED, m_reg.QueryValue(L"empty", &type, payload, &bytes));
    // Only a type pointer: the stored type after one read.
    type = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryValue(L"empty", &type, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);

    // The out buffer is large enough, so the failure comes from the zero length alone.
    BYTE out[40];
    EXPECT_EQ(Vantic::OBFUSCATION_ENCODE_FAILED,
              EncodeObfuscatedRegValue(payload, 0, REG_BINARY, out, sizeof(out)));
}

TEST_F(ObfuscatedRegKeyTest, SmallBuffersGetMoreDataAndTheNeededSize)
{
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"s", L"abc"));
    const BYTE blob[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetBinaryValue(L"b", blob, sizeof(blob)));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetMultiStringValue(L"m", L"ab\0cd\0"));

    // A 4-byte buffer cannot take "abc". The needed size reported is that of the UTF-16 text, 8,
    // not of the 4-byte UTF-8 payload.
    wchar_t text[8];
    ULONG bytes = 4;
    DWORD type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, m_reg.QueryValue(L"s", &type, text, &bytes));
    EXPECT_EQ(8u, bytes); // UTF-16 with its terminator
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    bytes = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryValue(L"s", &type, nullptr, &bytes));
    EXPECT_EQ(8u, bytes);

    BYTE data[4];
    bytes = sizeof(data);
    // Binary payloads report their own size, 10, when the 4-byte buffer is short.
    EXPECT_EQ(ERROR_MORE_DATA, m_reg.QueryValue(L"b", &type, data, &bytes));
    EXPECT_EQ(10u, bytes);

    // "ab", "cd" and the final NUL need 14 bytes; one character less is refused
    // with the buffer wiped.
    wchar_t list[8];
    // Filling with X shows what the refused call touched. Only the 12 bytes offered, six
    // characters, are zeroed; the seventh keeps its X.
    wmemset(list, L'X', 8);
    bytes = 12;
    EXPECT_EQ(ERROR_MORE_DATA, m_reg.QueryValue(L"m", &type, list, &bytes));
    EXPECT_EQ(14u, bytes);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(L'\0', list[i]);
    EXPECT_EQ(L'X', list[6]);
    bytes = 14;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryValue(L"m", &type, list, &bytes));
    EXPECT_EQ(0, memcmp(L"ab\0cd\0", list, 14));
}

// Records are easy to forge (the key is built in, the tag is an unkeyed digest):
// text payloads without their terminators must not be read past their length.
TEST_F(ObfuscatedRegKeyTest, ForgedTextPayloadsWithoutTerminatorsAreInvalidData)
{
    struct Row
    {
        const char* what;
        DWORD type;
        Bytes payload;
        LONG result;
    };
    // "a\0b\0" as 4 bytes lacks the final empty text. "a\0bc" ends inside a text. "ab\0cd" has a
    // NUL inside its 5 bytes and is accepted.
    const Row rows[] = {
        {"text without NUL", REG_SZ, Utf8("abcd", 4), ERROR_INVALID_DATA},
        {"list without final empty text", REG_MULTI_SZ, Utf8("a\0b\0", 4), ERROR_INVALID_DATA},
        {"list whose last text has no NUL", REG_MULTI_SZ, Utf8("a\0bc", 4), ERROR_INVALID_DATA},
        {"text with its NUL before the end", REG_SZ, Utf8("ab\0cd", 5), ERROR_SUCCESS},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteRaw(m_key, L"forged", REG_BINARY, BuildRecord(row.type, row.payload));
        wchar_t buffer[16];
        ULONG bytes = sizeof(buffer);
        DWORD type = 0;
        // The buffered read and the size-only read give the same code, so the terminator check
        // runs even when no data is copied.
        EXPECT_EQ(row.result, m_reg.QueryValue(L"forged", &type, buffer, &bytes));
        bytes = 0;
        EXPECT_EQ(row.result, m_reg.QueryValue(L"forged", &type, nullptr, &bytes));
    }
    // The last row leaves "forged" holding ab, NUL, cd. The string read stops at the first NUL.
    std::wstring text;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"forged", text));
    EXPECT_EQ(L"ab", text);
}

// SetValue sizes are in bytes. L"abc" with 6 bytes leaves out its NUL, and the list with 8 bytes
// leaves out its final empty text. Both are refused before anything is stored.
TEST_F(ObfuscatedRegKeyTest, WritesRefuseDataWhoseTerminatorLiesOutsideTheGivenSize)
{
    EXPECT_EQ(ERROR_INVALID_DATA, m_reg.SetValue(L"v", REG_SZ, L"abc", 6));
    EXPECT_EQ(ERROR_INVALID_DATA, m_reg.SetValue(L"v", REG_MULTI_SZ, L"a\0b\0", 8));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadRaw(m_key, L"v").result);

    // A size past the NUL stores the text up to it.
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetValue(L"v", REG_SZ, L"ab\0zz", 10));
    // 10 bytes of "ab\0zz" include the NUL after "ab". The payload is those two characters and the
    // NUL, 3 UTF-8 bytes.
    EXPECT_EQ(Utf8("ab", 3), DecodeByLayout(m_key, L"v").payload);
}

TEST_F(ObfuscatedRegKeyTest, ValueNamesReachTheRegistryInTheAnsiCodePage)
{
    // The test environment pins the locale; Wine derives code page 1252 from it.
    ASSERT_EQ(1252u, GetACP());
    // The name holds a character outside ASCII that code page 1252 can encode. ReadRaw finds the
    // value under the same wide name.
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetDWORDValue(L"Zähler", 3));
    EXPECT_EQ(36u, ReadRaw(m_key, L"Zähler").data.size());
    DWORD value = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryDWORDValue(L"Zähler", value));
    EXPECT_EQ(3u, value);

    // A null name addresses the key's default value, which ReadRaw reaches with an empty name.
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetDWORDValue(nullptr, 4));
    EXPECT_EQ(36u, ReadRaw(m_key, L"").data.size());
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryDWORDValue(nullptr, value));
    EXPECT_EQ(4u, value);
    // Key operations are those of a plain key.
    EXPECT_EQ(ERROR_SUCCESS, m_reg.DeleteValue(L"Zähler"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadRaw(m_key, L"Zähler").result);
}

// The encoder's output must equal BuildRecord byte for byte. Decoding overwrites the tag with
// zeros in place, on success, on a short buffer and on a failed check alike. Callers that keep the
// record must pass a copy.
TEST(ObfuscatedRecordCodec, EncoderOutputIsTheLayoutAndDecodingZeroesTheTagInPlace)
{
    const BYTE payload[] = {'h', 'i', 0};
    Bytes record(35);
    // The record for a 3-byte payload needs 35 bytes, so 34 is one short.
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, EncodeObfuscatedRegValue(payload, 3, REG_SZ, record.data(), 34));
    ASSERT_EQ(ERROR_SUCCESS, EncodeObfuscatedRegValue(payload, 3, REG_SZ, record.data(), 35));
    EXPECT_EQ(BuildRecord(REG_SZ, Bytes(payload, payload + 3)), record);

    Bytes copy = record;
    DWORD type = 0;
    BYTE out[3] = {};
    DWORD size = 2;
    // A 2-byte buffer gets ERROR_MORE_DATA with the needed size 3, and the tag is still zeroed.
    EXPECT_EQ(ERROR_MORE_DATA, DecodeObfuscatedRegValue(copy.data(), 35, &type, out, &size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(Bytes(16, 0), Bytes(copy.begin() + 16, copy.begin() + 32));

    copy = record;
    size = 3;
    EXPECT_EQ(ERROR_SUCCESS, DecodeObfuscatedRegValue(copy.data(), 35, &type, out, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(0, memcmp(payload, out, 3));
    EXPECT_EQ(Bytes(16, 0), Bytes(copy.begin() + 16, copy.begin() + 32));

    // A failed check zeroes the tag too; a record under 32 bytes is left alone.
    copy = record;
    // Changes the last scrambled byte, so the tag check fails.
    copy[34] ^= 0x80;
    EXPECT_EQ(ERROR_INVALID_DATA, DecodeObfuscatedRegValue(copy.data(), 35, &type, out, &size));
    EXPECT_EQ(Bytes(16, 0), Bytes(copy.begin() + 16, copy.begin() + 32));
    copy = record;
    // Under 32 bytes the decoder stops before touching the data, so the copy still equals the
    // record.
    EXPECT_EQ(ERROR_INVALID_DATA, DecodeObfuscatedRegValue(copy.data(), 31, &type, out, &size));
    EXPECT_EQ(record, copy);
}
