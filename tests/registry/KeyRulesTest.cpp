// What the plain and the obfuscated registry keys share: typed values read back through the key
// whichever form they are stored in, the same refusals of writes and reads, the same codes.
#include "foundation/ObfuscatedRegKey.h"
#include "foundation/RegKey.h"

#include "RegistryTestSupport.h"
#include "tests/support/PlainOrObfuscated.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace registry_test;
using Vantic::CObfuscatedRegKey;
using Vantic::CRegKey;

namespace
{

// A fixed GUID, used as the stored value and as a known non-zero start for out values.
const GUID SampleGuid = {0x1f8c40b9, 0xe275, 0x4d36, {0xa0, 0xc1, 0x9b, 0x57, 0xd3, 0xe6, 0xf0, 0x41}};

// OpenedKeyTest supplies m_reg, the key object under test, and m_key, which ReadRaw reads directly
// to see what was stored.
template <typename Key> class KeyRules : public OpenedKeyTest<Key>
{
};

using Keys = testing::Types<CRegKey, CObfuscatedRegKey>;

// Runs every test below once for each of the two key classes in Keys.
TYPED_TEST_SUITE(KeyRules, Keys, ZodTest::PlainOrObfuscated<CRegKey>);

TYPED_TEST(KeyRules, TypedValuesReadBackThroughTheKey)
{
    auto& reg = this->m_reg;
    const BYTE blob[] = {9, 8, 7};
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDWORDValue(L"dw", 7));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetQWORDValue(L"qw", 1ull << 40));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetBinaryValue(L"bin", blob, sizeof(blob)));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetStringValue(L"s", L"abc"));
    // L"\0" holds two nulls, the empty multi-string, and it reads back as a count of 1.
    ASSERT_EQ(ERROR_SUCCESS, reg.SetMultiStringValue(L"m", L"\0"));
    // The literal has six characters (a, null, b, c, null and the implicit null), which is the
    // count expected back.
    ASSERT_EQ(ERROR_SUCCESS, reg.SetMultiStringValue(L"list", L"a\0bc\0"));
    const GUID guid = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(ERROR_SUCCESS, reg.SetGUIDValue(L"g", guid));

    DWORD dword = 0;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryDWORDValue(L"dw", dword));
    EXPECT_EQ(7u, dword);
    ULONGLONG qword = 0;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryQWORDValue(L"qw", qword));
    EXPECT_EQ(1ull << 40, qword);
    BYTE data[8] = {};
    ULONG bytes = sizeof(data);
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryBinaryValue(L"bin", data, &bytes));
    EXPECT_EQ(3u, bytes);
    EXPECT_EQ(0, memcmp(blob, data, 3));
    DWORD type = 0;
    bytes = 0;
    // Null data with a count asks only for the type and the size.
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryValue(L"bin", &type, nullptr, &bytes));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(3u, bytes);

    wchar_t buffer[8];
    ULONG chars = 8;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryStringValue(L"s", buffer, &chars));
    // The count includes the terminator, so "abc" gives 4.
    EXPECT_EQ(4u, chars);
    EXPECT_STREQ(L"abc", buffer);
    // No state carries over from one read to the next.
    for (int i = 0; i < 2; ++i)
    {
        std::wstring text;
        EXPECT_EQ(ERROR_SUCCESS, reg.QueryStringValue(L"s", text));
        EXPECT_EQ(L"abc", text);
    }

    chars = 8;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryMultiStringValue(L"m", buffer, &chars));
    EXPECT_EQ(1u, chars);
    EXPECT_EQ(L'\0', buffer[0]);
    chars = 8;
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryMultiStringValue(L"list", buffer, &chars));
    EXPECT_EQ(6u, chars);
    // 12 bytes are the six wide characters.
    EXPECT_EQ(0, memcmp(L"a\0bc\0", buffer, 12));

    GUID read{};
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryGUIDValue(L"g", read));
    EXPECT_TRUE(IsEqualGUID(guid, read));
}

// A value of another type gives ERROR_INVALID_DATA and a missing one gives ERROR_FILE_NOT_FOUND;
// either way the out value keeps what it held.
TYPED_TEST(KeyRules, ReadsOfAnotherTypeOrAMissingValueLeaveTheOutValue)
{
    auto& reg = this->m_reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDWORDValue(L"dw", 7));
    const BYTE blob[] = {9, 8, 7};
    ASSERT_EQ(ERROR_SUCCESS, reg.SetBinaryValue(L"bin", blob, sizeof(blob)));

    DWORD dword = 42;
    EXPECT_EQ(ERROR_INVALID_DATA, reg.QueryDWORDValue(L"bin", dword));
    EXPECT_EQ(42u, dword);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.QueryDWORDValue(L"missing", dword));
    EXPECT_EQ(42u, dword);
    ULONGLONG qword = 5;
    EXPECT_EQ(ERROR_INVALID_DATA, reg.QueryQWORDValue(L"dw", qword));
    EXPECT_EQ(5u, qword);
    BYTE data[8] = {};
    ULONG bytes = sizeof(data);
    // The binary read also refuses a value of DWORD type.
    EXPECT_EQ(ERROR_INVALID_DATA, reg.QueryBinaryValue(L"dw", data, &bytes));
}

TYPED_TEST(KeyRules, TextThatIsNoGuidLeavesTheGuidZero)
{
    auto& reg = this->m_reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.SetGUIDValue(L"g", SampleGuid));
    GUID read{};
    EXPECT_EQ(ERROR_SUCCESS, reg.QueryGUIDValue(L"g", read));
    EXPECT_TRUE(IsEqualGUID(SampleGuid, read));

    struct Row
    {
        const char* what;
        std::wstring text;
        LONG result;
    };
    // Each row is stored as a plain string that fails to parse as a GUID; the over-long one
    // reports ERROR_MORE_DATA instead of ERROR_INVALID_DATA.
    const Row rows[] = {
        {"no opening brace", L"1F8C40B9-E275-4D36-A0C1-9B57D3E6F041}", ERROR_INVALID_DATA},
        {"braced text that is no GUID", L"{not-a-guid}", ERROR_INVALID_DATA},
        {"longer than the 64-character buffer", L"{" + std::wstring(70, L'0') + L"}", ERROR_MORE_DATA},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(ERROR_SUCCESS, reg.SetStringValue(L"bad", row.text.c_str()));
        // Starts from a known non-zero GUID, so the zero afterwards proves the failed read cleared
        // it.
        GUID guid = SampleGuid;
        EXPECT_EQ(row.result, reg.QueryGUIDValue(L"bad", guid));
        EXPECT_TRUE(IsEqualGUID(GUID{}, guid));
    }
}

// Zero size or null data is refused with ERROR_INVALID_PARAMETER for both DWORD and binary types,
// while null texts give ERROR_INVALID_DATA. ReadRaw then shows that nothing named v was written.
TYPED_TEST(KeyRules, WritesRefuseEmptyDataAndNullTexts)
{
    auto& reg = this->m_reg;
    DWORD value = 1;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue(L"v", REG_DWORD, &value, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue(L"v", REG_DWORD, nullptr, 4));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue(L"v", REG_BINARY, nullptr, 4));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetValue(L"v", REG_BINARY, "x", 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetBinaryValue(L"v", &value, 0));
    EXPECT_EQ(ERROR_INVALID_DATA, reg.SetStringValue(L"v", nullptr));
    EXPECT_EQ(ERROR_INVALID_DATA, reg.SetMultiStringValue(L"v", nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadRaw(this->m_key, L"v").result);
}

TYPED_TEST(KeyRules, BufferReadsRefuseANullCount)
{
    auto& reg = this->m_reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.SetStringValue(L"text", L"abc"));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetMultiStringValue(L"list", L"a\0b\0"));
    wchar_t buffer[16] = L"untouched";
    // Checked once with a real buffer and once with null, the size-query form; both need a count.
    for (wchar_t* target : {buffer, static_cast<wchar_t*>(nullptr)})
    {
        SCOPED_TRACE(target != nullptr ? "with a buffer" : "size query");
        EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryStringValue(L"text", target, nullptr));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryMultiStringValue(L"list", target, nullptr));
    }
    // The refusal comes before anything is copied into the buffer.
    EXPECT_STREQ(L"untouched", buffer);
}

TYPED_TEST(KeyRules, DeletedValueIsGone)
{
    auto& reg = this->m_reg;
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDWORDValue(L"v", 1));
    // A null name is refused before any lookup.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.DeleteValue(nullptr));
    EXPECT_EQ(ERROR_SUCCESS, reg.DeleteValue(L"v"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadRaw(this->m_key, L"v").result);
    // Deleting again reports the value as not found instead of succeeding.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.DeleteValue(L"v"));
    DWORD value = 9;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reg.QueryDWORDValue(L"v", value));
    EXPECT_EQ(9u, value);
}

} // namespace
