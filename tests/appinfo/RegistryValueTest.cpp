// The product's registry value reader over real keys: plain and obfuscated values, size
// negotiation, views.
#include "src/appinfo/RegistryValue.h"

#include "foundation/Md5.h"
#include "foundation/ObfuscatedRegKey.h"
#include "tests/registry/RegistryTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace registry_test;

namespace
{

// A fill pattern for the answer's fields, so a field the reader never writes stays recognizable.
constexpr DWORD Untouched = 0xA5A5A5A5;

// The reader's answer for one value: result, type, size and the bytes it wrote.
struct Answer
{
    LONG result = Untouched;
    DWORD type = Untouched;
    DWORD size = Untouched;
    Bytes data;
};

Answer Read(HKEY root, const wchar_t* subkey, const wchar_t* name, int flags, DWORD capacity,
            bool withData = true)
{
    Answer answer;
    // The buffer is filled with 0xCC so that untouched bytes can be told from zeros the reader
    // wrote. size goes in holding the capacity.
    answer.data.assign(capacity, 0xCC);
    answer.size = capacity;
    answer.result = ReadRegistryValue(root, subkey, name, &answer.type,
                                      withData ? answer.data.data() : nullptr, &answer.size, flags);
    return answer;
}

std::wstring WideText(const Bytes& data, DWORD size)
{
    // The byte count is halved; an odd trailing byte is dropped.
    return std::wstring(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
}

bool AllZero(const Bytes& data)
{
    for (BYTE b : data)
        if (b != 0)
            return false;
    return true;
}

class RegistryValueTest : public ScratchKeyTest
{
protected:
    void SetString(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
    {
        // Writes the text with its terminator, (size + 1) * 2 bytes.
        WriteRaw(m_key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void SetMulti(const wchar_t* name, const std::wstring& list)
    {
        // Writes exactly the bytes of the wstring, so the caller has to include every terminator,
        // the final double null too.
        WriteRaw(m_key, name, REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size() * sizeof(wchar_t)));
    }
    // Written through the foundation's obfuscated key, as the suite's other components write them.
    Vantic::CObfuscatedRegKey& Obfuscated()
    {
        // The encoded key is opened on first use, at most once per test. TearDown closes it before
        // the scratch key is removed.
        if (!m_obfuscatedOpen)
        {
            EXPECT_EQ(ERROR_SUCCESS, m_obfuscated.Open(HKEY_CURRENT_USER, m_path.c_str(), KEY_ALL_ACCESS));
            m_obfuscatedOpen = true;
        }
        return m_obfuscated;
    }
    void TearDown() override
    {
        // Closed before the base TearDown deletes the key under it.
        m_obfuscated.Close();
        ScratchKeyTest::TearDown();
    }

    Vantic::CObfuscatedRegKey m_obfuscated;
    bool m_obfuscatedOpen = false;
};

// ---- plain values ---------------------------------------------------------------------------

TEST_F(RegistryValueTest, PlainValuesAsTheCallerSizesTheirBuffer)
{
    SetString(L"text", L"abc");
    const DWORD number = 0x01020304;
    WriteRaw(m_key, L"number", REG_DWORD, &number, sizeof(number));
    // Six characters, 12 bytes, ending in the double null.
    SetMulti(L"list", std::wstring(L"a\0bb\0\0", 6));
    SetMulti(L"empty list", std::wstring(L"\0", 1));
    // Six characters and a terminator make 14 bytes.
    SetString(L"latin", L"caf\u00e9 \u00c4");

    struct Case
    {
        const wchar_t* name;
        DWORD capacity;
        LONG result;
        DWORD type;
        DWORD size;
        std::wstring text; // expected wide content when the read succeeds
    } cases[] = {
        {L"text", 8, ERROR_SUCCESS, REG_SZ, 8, std::wstring(L"abc\0", 4)},
        {L"text", 100, ERROR_SUCCESS, REG_SZ, 8, std::wstring(L"abc\0", 4)},
        {L"text", 6, ERROR_MORE_DATA, REG_SZ, 8, L""},
        {L"list", 12, ERROR_SUCCESS, REG_MULTI_SZ, 12, std::wstring(L"a\0bb\0\0", 6)},
        {L"list", 10, ERROR_MORE_DATA, REG_MULTI_SZ, 12, L""},
        {L"empty list", 2, ERROR_SUCCESS, REG_MULTI_SZ, 2, std::wstring(L"\0", 1)},
        {L"latin", 100, ERROR_SUCCESS, REG_SZ, 14, std::wstring(L"caf\u00e9 \u00c4\0", 7)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "value " << std::string(c.name, c.name + wcslen(c.name)) << " into " << c.capacity);
        // Flags 0: a plain read of the stored value.
        const Answer answer = Read(HKEY_CURRENT_USER, m_path.c_str(), c.name, 0, c.capacity);
        EXPECT_EQ(c.result, answer.result);
        EXPECT_EQ(c.type, answer.type);
        EXPECT_EQ(c.size, answer.size);
        // On success, the wide content is compared. On ERROR_MORE_DATA, the size still reports the
        // bytes needed (8 or 12), and the buffer must hold zeros, with no 0xCC left and no partial
        // copy.
        if (c.result == ERROR_SUCCESS)
            EXPECT_EQ(c.text, WideText(answer.data, answer.size));
        else
            EXPECT_TRUE(AllZero(answer.data)) << "a buffer too small is left all zeros";
    }

    // A DWORD read into an 8-byte buffer reports a size of 4.
    const Answer dword = Read(HKEY_CURRENT_USER, m_path.c_str(), L"number", 0, 8);
    EXPECT_EQ(ERROR_SUCCESS, dword.result);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), dword.type);
    ASSERT_EQ(4u, dword.size);
    EXPECT_EQ(0, std::memcmp(&number, dword.data.data(), 4));
}

TEST_F(RegistryValueTest, SizeQueriesReportTheWideBytes)
{
    SetString(L"text", L"abcde");
    SetMulti(L"list", std::wstring(L"a\0bb\0\0", 6));
    // "abcde" and its terminator are 6 * 2 = 12 bytes; the list is 12 bytes too.
    for (const auto& [name, bytes] : {std::pair{L"text", 12u}, std::pair{L"list", 12u}})
    {
        // A size is given but no buffer: nothing may be written through the missing buffer.
        Answer answer = Read(HKEY_CURRENT_USER, m_path.c_str(), name, 0, 64, false);
        EXPECT_EQ(ERROR_SUCCESS, answer.result);
        EXPECT_EQ(bytes, answer.size);
    }
}

TEST_F(RegistryValueTest, OtherTypesComeAsTheNarrowQueryDeliversThem)
{
    // REG_EXPAND_SZ comes back as 4 narrow bytes, "%x%" and a null, not as 8 wide bytes.
    SetString(L"expand", L"%x%", REG_EXPAND_SZ);
    const Answer answer = Read(HKEY_CURRENT_USER, m_path.c_str(), L"expand", 0, 16);
    EXPECT_EQ(ERROR_SUCCESS, answer.result);
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), answer.type);
    ASSERT_EQ(4u, answer.size);
    EXPECT_EQ(0, std::memcmp("%x%", answer.data.data(), 4));
}

TEST_F(RegistryValueTest, DefaultValueAndTheRootItself)
{
    // A null name writes the key's default value.
    SetString(nullptr, L"dflt");
    SetString(L"named", L"nm");
    // Null or empty names read the default value; null or empty subkey opens the given key itself.
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L""})
    {
        Answer answer = Read(HKEY_CURRENT_USER, m_path.c_str(), name, 0, 64);
        EXPECT_EQ(ERROR_SUCCESS, answer.result);
        EXPECT_EQ(std::wstring(L"dflt\0", 5), WideText(answer.data, answer.size));
    }
    for (const wchar_t* subkey : {static_cast<const wchar_t*>(nullptr), L""})
    {
        // With the scratch key itself as the root, a null or empty subkey reads from that key.
        Answer answer = Read(m_key, subkey, L"named", 0, 64);
        EXPECT_EQ(ERROR_SUCCESS, answer.result);
        EXPECT_EQ(std::wstring(L"nm\0", 3), WideText(answer.data, answer.size));
    }
}

TEST_F(RegistryValueTest, MissingKeysAndValuesGiveTheRegistrysCode)
{
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Read(HKEY_CURRENT_USER, SubPath(L"absent").c_str(), L"x", 0, 8).result);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Read(HKEY_CURRENT_USER, m_path.c_str(), L"absent", 0, 8).result);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              Read(HKEY_CURRENT_USER, m_path.c_str(), L"absent", RegValueObfuscated, 8).result);
}

TEST_F(RegistryValueTest, TextWithoutItsTerminatorIsRefused)
{
    // Exactly the characters, no terminator, followed by non-zero bytes in the writer's memory.
    WriteRaw(m_key, L"unterminated", REG_SZ, WideBytes(L"abcd"));
    WriteRaw(m_key, L"unended list", REG_MULTI_SZ, WideBytes(std::wstring(L"ab\0cd", 5)));
    for (const wchar_t* name : {L"unterminated", L"unended list"})
    {
        const Answer answer = Read(HKEY_CURRENT_USER, m_path.c_str(), name, 0, 64);
        // Both the unterminated string and the unended list give ERROR_INVALID_DATA.
        EXPECT_EQ(ERROR_INVALID_DATA, answer.result);
    }
}

// ---- obfuscated values ----------------------------------------------------------------------

TEST_F(RegistryValueTest, ObfuscatedValuesDecodeToWhatTheirWriterStored)
{
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetStringValue(L"text", L"abc"));
    // UTF-8 in the record: characters outside the ANSI code page and ones whose ANSI bytes differ.
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetStringValue(L"utf8", L"na\u00efve \u20ac \u4e2d"));
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetDWORDValue(L"number", 0x11223344));
    const wchar_t list[] = L"one\0\u00e9t\u00e9\0";
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetMultiStringValue(L"list", list));
    // Byte i holds i * 7 modulo 256, so a shifted or dropped byte changes the comparison.
    Bytes big(1500);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetBinaryValue(L"big", big.data(), static_cast<ULONG>(big.size())));

    const Answer text = Read(HKEY_CURRENT_USER, m_path.c_str(), L"text", RegValueObfuscated, 64);
    EXPECT_EQ(ERROR_SUCCESS, text.result);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), text.type);
    EXPECT_EQ(std::wstring(L"abc\0", 4), WideText(text.data, text.size));

    const Answer utf8 = Read(HKEY_CURRENT_USER, m_path.c_str(), L"utf8", RegValueObfuscated, 64);
    EXPECT_EQ(ERROR_SUCCESS, utf8.result);
    // Nine characters and a terminator: ten wide characters.
    EXPECT_EQ(std::wstring(L"na\u00efve \u20ac \u4e2d\0", 10), WideText(utf8.data, utf8.size));

    // The buffer holds exactly 4 bytes, the DWORD's size.
    const Answer number = Read(HKEY_CURRENT_USER, m_path.c_str(), L"number", RegValueObfuscated, 4);
    EXPECT_EQ(ERROR_SUCCESS, number.result);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), number.type);
    ASSERT_EQ(4u, number.size);
    EXPECT_EQ(0x11223344u, *reinterpret_cast<const DWORD*>(number.data.data()));

    const Answer multi = Read(HKEY_CURRENT_USER, m_path.c_str(), L"list", RegValueObfuscated, 64);
    EXPECT_EQ(ERROR_SUCCESS, multi.result);
    EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), multi.type);
    // 9 characters: "one" and its null (4), the accented word and its null (4), and the array's
    // final null (1).
    EXPECT_EQ(std::wstring(list, 9), WideText(multi.data, multi.size));

    // Larger than the first record read and than a stack scratch buffer.
    const Answer binary = Read(HKEY_CURRENT_USER, m_path.c_str(), L"big", RegValueObfuscated, 2000);
    EXPECT_EQ(ERROR_SUCCESS, binary.result);
    ASSERT_EQ(big.size(), binary.size);
    EXPECT_EQ(0, std::memcmp(big.data(), binary.data.data(), big.size()));
}

TEST_F(RegistryValueTest, ObfuscatedSizeNegotiation)
{
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetDWORDValue(L"number", 7));
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetStringValue(L"text", L"abcd"));

    // A 2-byte buffer for a DWORD gives ERROR_MORE_DATA, with the needed size of 4.
    const Answer small = Read(HKEY_CURRENT_USER, m_path.c_str(), L"number", RegValueObfuscated, 2);
    EXPECT_EQ(ERROR_MORE_DATA, small.result);
    EXPECT_EQ(4u, small.size);

    // Capacity 0 with no buffer is a size query; "abcd" and its terminator are 5 * 2 = 10 bytes.
    const Answer query = Read(HKEY_CURRENT_USER, m_path.c_str(), L"text", RegValueObfuscated, 0, false);
    EXPECT_EQ(ERROR_SUCCESS, query.result);
    EXPECT_EQ(10u, query.size) << "the wide text's bytes, terminator included";

    // Eight bytes are two short of the 10 needed.
    const Answer shortText = Read(HKEY_CURRENT_USER, m_path.c_str(), L"text", RegValueObfuscated, 8);
    EXPECT_EQ(ERROR_MORE_DATA, shortText.result);
    EXPECT_EQ(10u, shortText.size);

    // Asking for the type alone, with a null buffer and a null size, works. When all three outputs
    // are null, the call is refused with ERROR_INVALID_PARAMETER.
    DWORD type = Untouched;
    EXPECT_EQ(ERROR_SUCCESS, ReadRegistryValue(HKEY_CURRENT_USER, m_path.c_str(), L"text", &type, nullptr,
                                               nullptr, RegValueObfuscated));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, ReadRegistryValue(HKEY_CURRENT_USER, m_path.c_str(), L"text", nullptr,
                                                         nullptr, nullptr, RegValueObfuscated));
}

TEST_F(RegistryValueTest, RecordsThatAreNotWholeAreUnreadable)
{
    SetString(L"plain", L"abc");
    ASSERT_EQ(ERROR_SUCCESS, Obfuscated().SetDWORDValue(L"tampered", 1));
    RawValue record = ReadRaw(m_key, L"tampered");
    // A DWORD record is 36 bytes: a 32-byte header and 4 payload bytes. Flipping one bit of
    // payload byte 33 makes the whole record unreadable.
    ASSERT_EQ(36u, record.data.size());
    record.data[33] ^= 0x01;
    WriteRaw(m_key, L"tampered", REG_BINARY, record.data);
    // 31 bytes is shorter than the 32-byte header.
    const Bytes shortRecord(31, 0);
    WriteRaw(m_key, L"short", REG_BINARY, shortRecord);

    for (const wchar_t* name : {L"plain", L"tampered", L"short"})
    {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
        EXPECT_EQ(ERROR_INVALID_DATA,
                  Read(HKEY_CURRENT_USER, m_path.c_str(), name, RegValueObfuscated, 64).result);
    }
}

TEST_F(RegistryValueTest, EmptyPayloadCannotBeDescrambled)
{
    // A header-only record with a correct tag, as no writer of the format produces it.
    Bytes record(32, 0);
    std::memcpy(record.data(), "KRRG", 4);
    record[4] = 1;
    record[12] = REG_BINARY;
    uint8_t tag[16];
    // Md5Digest returns 0 on success.
    ASSERT_EQ(0, Vantic::Md5Digest(record.data(), 32, tag, 16));
    std::memcpy(record.data() + 16, tag, 16);
    WriteRaw(m_key, L"empty", REG_BINARY, record);

    // The tag checks out, so the result is the foundation's decode-failure code rather than
    // ERROR_INVALID_DATA.
    EXPECT_EQ(Vantic::OBFUSCATION_DECODE_FAILED,
              Read(HKEY_CURRENT_USER, m_path.c_str(), L"empty", RegValueObfuscated, 64).result);
}

// ---- registry views -------------------------------------------------------------------------

class RegistryViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The same path under HKEY_LOCAL_MACHINE is written in both the 32-bit and the 64-bit
        // view, each holding its own view's name.
        m_path = ProgramKeyPath() + L"\\Views";
        for (const auto& [view, text] :
             {std::pair{KEY_WOW64_32KEY, L"32"}, std::pair{KEY_WOW64_64KEY, L"64"}})
        {
            // Cleared first, in case an earlier run left the tree behind.
            RemoveTestTree(HKEY_LOCAL_MACHINE, m_path, view);
            HKEY key = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0,
                                                     KEY_ALL_ACCESS | view, nullptr, &key, nullptr));
            // Six bytes: two wide characters and a terminator.
            WriteRaw(key, L"view", REG_SZ, text, 6);
            RegCloseKey(key);
        }
    }
    void TearDown() override
    {
        RemoveTestTree(HKEY_LOCAL_MACHINE, m_path, KEY_WOW64_32KEY);
        RemoveTestTree(HKEY_LOCAL_MACHINE, m_path, KEY_WOW64_64KEY);
    }
    std::wstring m_path;
};

TEST_F(RegistryViewTest, FlagsChooseTheView)
{
    // Traced: with both view flags set, the 32-bit view is read. With no flag, the process's own
    // view is used.
    struct Case
    {
        int flags;
        const wchar_t* view;
    } cases[] = {
        {RegValueView32, L"32"},
        {RegValueView64, L"64"},
        {RegValueView32 | RegValueView64, L"32"},
        {0, L"64"}, // a 64-bit process's own view
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        // The answer must carry the view's name followed by one terminator.
        const Answer answer = Read(HKEY_LOCAL_MACHINE, m_path.c_str(), L"view", c.flags, 64);
        ASSERT_EQ(ERROR_SUCCESS, answer.result);
        EXPECT_EQ(std::wstring(c.view) + L'\0', WideText(answer.data, answer.size));
    }
}

} // namespace
