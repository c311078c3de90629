/*
 * Checks CRegKey and CRegKeyImpl against the plain registry. The tests cover argument checks with
 * no open key, the exact stored form of each typed write, the terminator rules of string and list
 * reads, and that failed Open or Create keeps the held key. They also cover delete-on-close, the
 * lifetime of an impl shared by several CRegKey fronts, subtree deletion, enumeration, flush and
 * change notification, key security, and the 32-bit and 64-bit registry views. Values are planted
 * and inspected with WriteRaw and ReadRaw on m_key. RegKeyViewTest builds its own trees under
 * HKEY_LOCAL_MACHINE in both views.
 */
#include "foundation/RegKey.h"

#include "RegistryTestSupport.h"

#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace registry_test;
using Vantic::CRegKey;
using Vantic::internal::CRegKeyImpl;

namespace
{

const GUID SampleGuid = {0x1f8c40b9, 0xe275, 0x4d36, {0xa0, 0xc1, 0x9b, 0x57, 0xd3, 0xe6, 0xf0, 0x41}};

using RegKeyTest = OpenedKeyTest<CRegKey>;

} // namespace

// With no key held, the checking wrappers return ERROR_INVALID_PARAMETER and leave their outputs
// unchanged, so chars stays 8. Close on an empty key succeeds. QueryValue and the Set calls pass
// the null handle on and return the platform's ERROR_INVALID_HANDLE.
TEST(RegKeyWithoutKey, ChecksReturnInvalidParameterAndRawCallsThePlatformError)
{
    CRegKey reg;
    EXPECT_EQ(nullptr, static_cast<HKEY>(reg));
    DWORD dword = 0;
    ULONGLONG qword = 0;
    BYTE data[8] = {};
    ULONG bytes = sizeof(data);
    wchar_t text[8] = {};
    ULONG chars = 8;
    DWORD secSize = 0;
    BYTE descriptor[64] = {};
    wchar_t name[8];
    DWORD nameChars = 8;

    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryBinaryValue(L"v", data, &bytes));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryDWORDValue(L"v", dword));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryQWORDValue(L"v", qword));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryStringValue(L"v", text, &chars));
    EXPECT_EQ(8u, chars);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.GetKeySecurity(DACL_SECURITY_INFORMATION, nullptr, &secSize));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.SetKeySecurity(DACL_SECURITY_INFORMATION, descriptor));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.Flush());
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.EnumKey(0, name, &nameChars));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.NotifyChangeKeyValue(FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.DeleteSubKey(L"x"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.RecurseDeleteKey(L"x"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.DeleteValue(L"v"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.GrantEveryoneFullAccess(false));
    EXPECT_EQ(ERROR_SUCCESS, reg.Close());

    // Reset in case an earlier call wrote to it.
    bytes = sizeof(data);
    EXPECT_EQ(ERROR_INVALID_HANDLE, reg.QueryValue(L"v", nullptr, data, &bytes));
    EXPECT_EQ(ERROR_INVALID_HANDLE, reg.SetDWORDValue(L"v", 1));
    EXPECT_EQ(ERROR_INVALID_HANDLE, reg.SetStringValue(L"v", L"x"));
    // The string read's own key check comes first.
    std::wstring kept = L"kept";
    EXPECT_EQ(ERROR_INVALID_PARAMETER, reg.QueryStringValue(L"v", kept));
    EXPECT_EQ(L"kept", kept);
}

// Each typed write must store exactly the bytes a plain registry value of that type holds. DWORD
// and QWORD are in host byte order, text is UTF-16 with its NUL, and the GUID is uppercase braced
// text.
TEST_F(RegKeyTest, TypedWritesStoreTheExactRegistryForm)
{
    const BYTE blob[] = {1, 2, 3, 0, 5};
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetDWORDValue(L"dw", 0x11223344));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetQWORDValue(L"qw", 0x1122334455667788ull));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetBinaryValue(L"bin", blob, sizeof(blob)));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"sz", L"abc"));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"exp", L"%TEMP%\\x", REG_EXPAND_SZ));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetMultiStringValue(L"multi", L"a\0b\0"));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetMultiStringValue(L"empty", L"\0"));
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetGUIDValue(L"guid", SampleGuid));

    struct Row
    {
        const wchar_t* name;
        DWORD type;
        Bytes data;
    };
    // The expected bytes are copied out of these variables, so they follow the host byte order
    // just as the stored values do.
    const DWORD dw = 0x11223344;
    const ULONGLONG qw = 0x1122334455667788ull;
    const Row rows[] = {
        {L"dw", REG_DWORD, Bytes(reinterpret_cast<const BYTE*>(&dw), reinterpret_cast<const BYTE*>(&dw) + 4)},
        {L"qw", REG_QWORD, Bytes(reinterpret_cast<const BYTE*>(&qw), reinterpret_cast<const BYTE*>(&qw) + 8)},
        {L"bin", REG_BINARY, Bytes(blob, blob + sizeof(blob))},
        {L"sz", REG_SZ, WideBytes(std::wstring(L"abc", 4))},
        {L"exp", REG_EXPAND_SZ, WideBytes(std::wstring(L"%TEMP%\\x", 9))},
        {L"multi", REG_MULTI_SZ, WideBytes(std::wstring(L"a\0b\0\0", 5))},
        {L"empty", REG_MULTI_SZ, WideBytes(std::wstring(L"\0", 1))},
        {L"guid", REG_SZ, WideBytes(std::wstring(L"{1F8C40B9-E275-4D36-A0C1-9B57D3E6F041}", 39))},
    };
    for (const Row& row : rows)
    {
        RawValue raw = ReadRaw(m_key, row.name);
        SCOPED_TRACE(testing::Message() << "value " << std::string(row.name, row.name + wcslen(row.name)));
        EXPECT_EQ(ERROR_SUCCESS, raw.result);
        EXPECT_EQ(row.type, raw.type);
        EXPECT_EQ(row.data, raw.data);
    }
    EXPECT_EQ(10u, ReadRaw(m_key, L"multi").data.size());
}

// Plain texts of other sizes than a DWORD's: the size decides the code. (The rules both keys share
// are in KeyRulesTest.cpp.)
TEST_F(RegKeyTest, DwordReadsOfStoredTextsOfOtherSizes)
{
    // "a" with its NUL is 4 bytes, a DWORD's size, so the wrong type gives ERROR_INVALID_DATA. The
    // 14-byte text does not fit a DWORD and gives ERROR_MORE_DATA first.
    WriteRaw(m_key, L"short sz", REG_SZ, L"a", 4);
    WriteRaw(m_key, L"long sz", REG_SZ, L"abcdef", 14);
    DWORD dword = 42;
    EXPECT_EQ(ERROR_INVALID_DATA, m_reg.QueryDWORDValue(L"short sz", dword));
    EXPECT_EQ(42u, dword);
    EXPECT_EQ(ERROR_MORE_DATA, m_reg.QueryDWORDValue(L"long sz", dword));
}

// room and count are in characters. A missing terminator, an odd byte count or a wrong type gives
// ERROR_INVALID_DATA with count 0. A short buffer gets ERROR_MORE_DATA without the needed size. A
// size query reports stored bytes over two: 4 for terminated "abc", 3 without the NUL.
TEST_F(RegKeyTest, QueryStringValueIntoBufferFollowsTheTerminatorRules)
{
    struct Row
    {
        const char* what;
        DWORD type;
        Bytes stored;
        bool withBuffer;
        ULONG room;
        LONG result;
        ULONG count;
        std::wstring text;
    };
    const Row rows[] = {
        {"terminated text", REG_SZ, WideBytes(std::wstring(L"abc", 4)), true, 16, 0, 4, L"abc"},
        {"expand text is not expanded", REG_EXPAND_SZ, WideBytes(std::wstring(L"%TEMP%", 7)), true, 16, 0, 7,
         L"%TEMP%"},
        {"missing terminator", REG_SZ, WideBytes(L"abc"), true, 16, ERROR_INVALID_DATA, 0, L""},
        {"odd byte count", REG_SZ, Bytes{'a', 0, 0}, true, 16, ERROR_INVALID_DATA, 0, L""},
        {"empty stored value", REG_SZ, Bytes{}, true, 16, 0, 0, L""},
        {"wrong type", REG_BINARY, WideBytes(std::wstring(L"abc", 4)), true, 16, ERROR_INVALID_DATA, 0, L""},
        {"buffer too small reports no size", REG_SZ, WideBytes(std::wstring(L"abc", 4)), true, 3,
         ERROR_MORE_DATA, 0, L""},
        {"size query", REG_SZ, WideBytes(std::wstring(L"abc", 4)), false, 0, 0, 4, L""},
        {"size query makes no terminator check", REG_SZ, WideBytes(L"abc"), false, 0, 0, 3, L""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteRaw(m_key, L"s", row.type, row.stored);
        wchar_t buffer[16];
        // The X fill means the text comparison only passes if the call wrote a terminator. For the
        // empty stored value it must put a NUL at buffer[0] even though count is 0.
        wmemset(buffer, L'X', 16);
        ULONG count = row.room;
        EXPECT_EQ(row.result, m_reg.QueryStringValue(L"s", row.withBuffer ? buffer : nullptr, &count));
        EXPECT_EQ(row.count, count);
        if (row.result == 0 && row.withBuffer)
        {
            EXPECT_EQ(row.text, std::wstring(buffer));
        }
    }
    // A missing value also clears the count.
    ULONG count = 16;
    wchar_t buffer[16];
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_reg.QueryStringValue(L"missing", buffer, &count));
    EXPECT_EQ(0u, count);
}

// The std::wstring overload stops at the first NUL, reads an empty value as "", and handles text
// far longer than a small stack buffer. On any failure it leaves the string as it was.
TEST_F(RegKeyTest, QueryStringValueIntoStringStopsAtTheFirstNulAndKeepsTheStringOnFailure)
{
    WriteRaw(m_key, L"embedded", REG_SZ, WideBytes(std::wstring(L"ab\0cd", 6)));
    WriteRaw(m_key, L"empty", REG_SZ, Bytes{});
    WriteRaw(m_key, L"unterminated", REG_SZ, WideBytes(L"abc"));
    WriteRaw(m_key, L"dword", REG_DWORD, Bytes{1, 0, 0, 0});
    std::wstring long_text(3000, L'q');
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetStringValue(L"long", long_text.c_str()));

    std::wstring value = L"preset";
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"embedded", value));
    EXPECT_EQ(L"ab", value);
    value = L"preset";
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"empty", value));
    EXPECT_EQ(L"", value);
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryStringValue(L"long", value));
    EXPECT_EQ(long_text, value);

    for (const wchar_t* name : {L"unterminated", L"dword", L"missing"})
    {
        value = L"preset";
        EXPECT_NE(ERROR_SUCCESS, m_reg.QueryStringValue(name, value));
        EXPECT_EQ(L"preset", value);
    }
    EXPECT_EQ(ERROR_INVALID_DATA, m_reg.QueryStringValue(L"unterminated", value));
}

// Counts are in characters. A list needs both the NUL of its last text and the final empty text.
// Unlike QueryStringValue, zero stored bytes are refused, and so is a well-formed list stored as
// REG_SZ.
TEST_F(RegKeyTest, QueryMultiStringValueNeedsBothTerminators)
{
    struct Row
    {
        const char* what;
        DWORD type;
        Bytes stored;
        LONG result;
        ULONG count;
    };
    const Row rows[] = {
        {"two texts", REG_MULTI_SZ, WideBytes(std::wstring(L"a\0bc\0\0", 6)), 0, 6},
        {"empty list", REG_MULTI_SZ, WideBytes(std::wstring(L"\0", 1)), 0, 1},
        {"no final empty text", REG_MULTI_SZ, WideBytes(std::wstring(L"a\0b\0", 4)), ERROR_INVALID_DATA, 0},
        {"no terminator at all", REG_MULTI_SZ, WideBytes(L"ab"), ERROR_INVALID_DATA, 0},
        {"odd byte count", REG_MULTI_SZ, Bytes{'a', 0, 0, 0, 0}, ERROR_INVALID_DATA, 0},
        {"zero bytes", REG_MULTI_SZ, Bytes{}, ERROR_INVALID_DATA, 0},
        {"plain string", REG_SZ, WideBytes(std::wstring(L"a\0\0", 3)), ERROR_INVALID_DATA, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteRaw(m_key, L"m", row.type, row.stored);
        wchar_t buffer[16] = {};
        ULONG count = 16;
        EXPECT_EQ(row.result, m_reg.QueryMultiStringValue(L"m", buffer, &count));
        EXPECT_EQ(row.count, count);
        if (row.result == 0)
        {
            EXPECT_EQ(0, memcmp(row.stored.data(), buffer, row.stored.size()));
        }
    }

    WriteRaw(m_key, L"m", REG_MULTI_SZ, WideBytes(std::wstring(L"a\0bc\0\0", 6)));
    // A size query reports the 6 stored characters. A 4-character buffer gets ERROR_MORE_DATA with
    // count 0.
    ULONG count = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryMultiStringValue(L"m", nullptr, &count));
    EXPECT_EQ(6u, count);
    wchar_t small[4];
    count = 4;
    EXPECT_EQ(ERROR_MORE_DATA, m_reg.QueryMultiStringValue(L"m", small, &count));
    EXPECT_EQ(0u, count);
    // A one-character buffer is refused before any read, even of a missing value.
    count = 1;
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, m_reg.QueryMultiStringValue(L"missing", small, &count));
    EXPECT_EQ(1u, count);
}

// A failed Open or Create leaves the held handle in place and usable, as the marker read shows. A
// failed Create also sets the disposition to 0.
TEST_F(RegKeyTest, FailedOpenOrCreateKeepsTheHeldKey)
{
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetDWORDValue(L"marker", 5));
    const HKEY held = m_reg;

    EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_reg.Open(m_key, L"missing"));
    EXPECT_EQ(held, static_cast<HKEY>(m_reg));

    DWORD disposition = 0xFFFF;
    // A non-null handle the test treats as invalid, so Create fails inside the registry call
    // rather than in an argument check.
    HKEY invalid = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1230));
    EXPECT_NE(ERROR_SUCCESS, m_reg.Create(invalid, L"child", nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, nullptr, &disposition));
    EXPECT_EQ(0u, disposition);
    EXPECT_EQ(held, static_cast<HKEY>(m_reg));
    DWORD marker = 0;
    EXPECT_EQ(ERROR_SUCCESS, m_reg.QueryDWORDValue(L"marker", marker));
    EXPECT_EQ(5u, marker);

    // Create reports REG_CREATED_NEW_KEY the first time and REG_OPENED_EXISTING_KEY the second.
    CRegKey child;
    EXPECT_EQ(ERROR_SUCCESS, child.Create(m_key, L"child", nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, nullptr, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    EXPECT_EQ(ERROR_SUCCESS, child.Create(m_key, L"child", nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, nullptr, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    EXPECT_EQ(ERROR_SUCCESS, child.Open(m_key, L"child", KEY_READ));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, SubPath(L"child")));
}

// With delete-on-close set, Close removes the key together with its subkeys and values (doc\a\b
// here), then clears the flag.
TEST_F(RegKeyTest, CloseWithDeleteOnCloseRemovesTheKeyTree)
{
    CRegKeyImpl impl;
    ASSERT_EQ(ERROR_SUCCESS, impl.Create(m_key, L"doc"));
    HKEY inner = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(m_key, L"doc\\a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &inner, nullptr));
    WriteRaw(inner, L"v", REG_DWORD, Bytes{1, 0, 0, 0});
    RegCloseKey(inner);
    ASSERT_EQ(ERROR_SUCCESS, impl.SetDWORDValue(L"v", 2));

    EXPECT_FALSE(impl.GetDeleteOnClose());
    impl.SetDeleteOnClose(true);
    EXPECT_TRUE(impl.GetDeleteOnClose());
    EXPECT_EQ(ERROR_SUCCESS, impl.Close());
    EXPECT_FALSE(impl.GetDeleteOnClose());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, SubPath(L"doc")));

    // Without the flag, closing keeps the key.
    ASSERT_EQ(ERROR_SUCCESS, impl.Create(m_key, L"kept"));
    EXPECT_EQ(ERROR_SUCCESS, impl.Close());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, SubPath(L"kept")));
}

// The flag applies to whichever key is held when it is replaced. Create on "new" deletes "old".
// Each successful hold clears the flag: Create, Open, Detach and Attach all do. A failed Open
// leaves it set. Since Attach cleared it, the final Close keeps "new".
TEST_F(RegKeyTest, DeleteOnCloseAppliesWhenCreateReplacesTheKeyAndIsClearedByEveryNewHold)
{
    CRegKeyImpl impl;
    ASSERT_EQ(ERROR_SUCCESS, impl.Create(m_key, L"old"));
    impl.SetDeleteOnClose(true);
    ASSERT_EQ(ERROR_SUCCESS, impl.Create(m_key, L"new"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, SubPath(L"old")));
    EXPECT_FALSE(impl.GetDeleteOnClose());

    impl.SetDeleteOnClose(true);
    ASSERT_EQ(ERROR_FILE_NOT_FOUND, impl.Open(m_key, L"missing"));
    EXPECT_TRUE(impl.GetDeleteOnClose()); // a failed open changes nothing
    impl.SetDeleteOnClose(false);

    ASSERT_EQ(ERROR_SUCCESS, impl.Open(m_key, L"new"));
    impl.SetDeleteOnClose(true);
    HKEY detached = impl.Detach();
    ASSERT_NE(nullptr, detached);
    EXPECT_FALSE(impl.GetDeleteOnClose());
    impl.Attach(detached);
    EXPECT_FALSE(impl.GetDeleteOnClose());
    EXPECT_EQ(ERROR_SUCCESS, impl.Close());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, SubPath(L"new")));
}

// Two fronts built on one CRegKeyImpl see the same handle. Destroying either closes the shared
// key, so the survivor then holds null.
TEST_F(RegKeyTest, DestroyingAFrontClosesTheSharedKeyButADetachedHandleStaysOpen)
{
    auto impl = std::make_shared<CRegKeyImpl>();
    CRegKey survivor(impl);
    {
        CRegKey other(impl);
        ASSERT_EQ(ERROR_SUCCESS, other.Open(m_key, nullptr));
        EXPECT_EQ(static_cast<HKEY>(other), static_cast<HKEY>(survivor));
    }
    EXPECT_EQ(nullptr, static_cast<HKEY>(survivor));

    // Detach hands the handle out and empties the front, so destroying the front leaves the handle
    // open. Direct API calls and Attach on another front still work on it.
    HKEY detached = nullptr;
    {
        CRegKey reg;
        ASSERT_EQ(ERROR_SUCCESS, reg.Open(m_key, nullptr));
        detached = reg.Detach();
        EXPECT_EQ(nullptr, static_cast<HKEY>(reg));
    }
    ASSERT_NE(nullptr, detached);
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(detached, L"after", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4));
    CRegKey receiver;
    receiver.Attach(detached);
    DWORD value = 0;
    EXPECT_EQ(ERROR_SUCCESS, receiver.QueryDWORDValue(L"after", value));
    EXPECT_EQ(1u, value);

    // A front built from an empty shared pointer can still open a key.
    CRegKey fromEmpty{std::shared_ptr<CRegKeyImpl>()};
    EXPECT_EQ(ERROR_SUCCESS, fromEmpty.Open(m_key, nullptr));
}

// RecurseDeleteKey removes a subtree with nested keys and values and leaves the sibling. A missing
// name gives ERROR_FILE_NOT_FOUND.
TEST_F(RegKeyTest, RecurseDeleteKeyRemovesATreeAndNothingElse)
{
    for (const wchar_t* path : {L"tree\\a\\b\\c", L"tree\\a\\b2", L"tree\\d", L"sibling"})
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(m_key, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        WriteRaw(key, L"v", REG_SZ, WideBytes(std::wstring(L"x", 2)));
        RegCloseKey(key);
    }
    EXPECT_EQ(ERROR_SUCCESS, m_reg.RecurseDeleteKey(L"tree"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, SubPath(L"tree")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, SubPath(L"sibling")));

    EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_reg.RecurseDeleteKey(L"missing"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, SubPath(L"sibling")));

    // A null name would name this key itself: refused before anything is deleted.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_reg.RecurseDeleteKey(nullptr));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, SubPath(L"sibling")));

    // DeleteSubKey also refuses a null name. It removes "sibling", which has a value but no
    // subkeys.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_reg.DeleteSubKey(nullptr));
    EXPECT_EQ(ERROR_SUCCESS, m_reg.DeleteSubKey(L"sibling"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, SubPath(L"sibling")));
}

TEST_F(RegKeyTest, EnumKeyListsSubkeysInOrder)
{
    for (const wchar_t* name : {L"alpha", L"beta"})
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(m_key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    std::vector<std::wstring> names;
    // Index 0 also asks for the last-write time, which must be filled. ERROR_NO_MORE_ITEMS ends
    // the loop. ASSERT_LT stops a loop that never ends.
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[32];
        DWORD chars = 32;
        FILETIME written{};
        LONG result = m_reg.EnumKey(index, name, &chars, index == 0 ? &written : nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(ERROR_SUCCESS, result);
        // The returned count is the name's length without its NUL.
        EXPECT_EQ(wcslen(name), chars);
        if (index == 0)
        {
            EXPECT_NE(0u, written.dwHighDateTime | written.dwLowDateTime);
        }
        names.emplace_back(name);
        ASSERT_LT(index, 10u);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"alpha", L"beta"}), names);
}

TEST_F(RegKeyTest, FlushAndChangeNotification)
{
    ASSERT_EQ(ERROR_SUCCESS, m_reg.SetDWORDValue(L"v", 1));
    EXPECT_EQ(ERROR_SUCCESS, m_reg.Flush());

    // A manual-reset event stays signaled once set, so the wait after the write sees the
    // notification.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    ASSERT_EQ(ERROR_SUCCESS, m_reg.NotifyChangeKeyValue(FALSE, REG_NOTIFY_CHANGE_LAST_SET, event));
    // Right after registering the notification, with no change made yet, the event is not
    // signaled.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
    WriteRaw(m_key, L"changed", REG_DWORD, Bytes{2, 0, 0, 0});
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 5000));
    CloseHandle(event);
}

TEST_F(RegKeyTest, KeySecurityReadsWritesAndGrantsEveryone)
{
    // Writing a DACL needs WRITE_DAC, which KEY_READ | KEY_WRITE lacks.
    EXPECT_EQ(ERROR_ACCESS_DENIED, m_reg.GrantEveryoneFullAccess(false));
    // Reopened with KEY_ALL_ACCESS so the DACL can be read and written.
    ASSERT_EQ(ERROR_SUCCESS, m_reg.Open(HKEY_CURRENT_USER, m_path.c_str(), KEY_ALL_ACCESS));
    DWORD size = 0;
    // A null size pointer is refused. A null buffer gets ERROR_INSUFFICIENT_BUFFER with the needed
    // size, which then sizes the real read and the write-back of the same descriptor.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_reg.GetKeySecurity(DACL_SECURITY_INFORMATION, nullptr, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, m_reg.GetKeySecurity(DACL_SECURITY_INFORMATION, nullptr, &size));
    ASSERT_GT(size, 0u);
    std::vector<BYTE> descriptor(size);
    ASSERT_EQ(ERROR_SUCCESS, m_reg.GetKeySecurity(DACL_SECURITY_INFORMATION, descriptor.data(), &size));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_reg.SetKeySecurity(DACL_SECURITY_INFORMATION, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, m_reg.SetKeySecurity(DACL_SECURITY_INFORMATION, descriptor.data()));

    ASSERT_EQ(ERROR_SUCCESS, m_reg.GrantEveryoneFullAccess(true));
    // dacl points into granted, so the ACEs are read before granted is freed with LocalFree.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR granted = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(m_reg, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, &dacl, nullptr, &granted));
    ASSERT_NE(nullptr, dacl);
    BYTE worldSid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(worldSid);
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, worldSid, &sidSize));
    bool found = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        // The grant counts only as an allow ACE for the World SID that holds every KEY_ALL_ACCESS
        // bit and is inherited by subkeys.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&ace->SidStart, worldSid) &&
            (ace->Mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS && (ace->Header.AceFlags & CONTAINER_INHERIT_ACE))
            found = true;
    }
    LocalFree(granted);
    EXPECT_TRUE(found);
}

// The 32-bit and 64-bit views of HKLM\Software are separate trees; the key's
// view decides which one a relative deletion reaches.
class RegKeyViewTest : public ::testing::Test
{
protected:
    // Each test works through both views, and each view has its own copy of the tree.
    static constexpr REGSAM Views[2] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

    // Clears both views, then creates child and tree\a\b in each. Each key gets a "view" DWORD
    // equal to its view flag, so a test can tell which copy survived.
    void SetUp() override
    {
        m_path = ProgramKeyPath() + L"\\Views";
        for (REGSAM view : Views)
        {
            RemoveTestTree(HKEY_LOCAL_MACHINE, m_path, view);
            for (const wchar_t* leaf : {L"\\child", L"\\tree\\a\\b"})
            {
                HKEY key = nullptr;
                ASSERT_EQ(ERROR_SUCCESS,
                          RegCreateKeyExW(HKEY_LOCAL_MACHINE, (m_path + leaf).c_str(), 0, nullptr, 0,
                                          KEY_ALL_ACCESS | view, nullptr, &key, nullptr));
                DWORD marker = static_cast<DWORD>(view);
                RegSetValueExW(key, L"view", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&marker), 4);
                RegCloseKey(key);
            }
        }
    }

    void TearDown() override
    {
        for (REGSAM view : Views)
        {
            RemoveTestTree(HKEY_LOCAL_MACHINE, m_path, view);
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, m_path, view));
        }
    }

    // Returns 0 when the key cannot be opened. Both view flags are nonzero, so 0 means the key is
    // gone.
    DWORD Marker(const std::wstring& path, REGSAM view)
    {
        DWORD value = 0;
        DWORD size = sizeof(value);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
            return 0;
        RegQueryValueExW(key, L"view", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        return value;
    }

    std::wstring m_path;
};

TEST_F(RegKeyViewTest, DeleteSubKeyDeletesInTheViewTheKeyWasOpenedIn)
{
    // The views must really differ here, else the test shows nothing.
    ASSERT_EQ(static_cast<DWORD>(KEY_WOW64_64KEY), Marker(m_path + L"\\child", KEY_WOW64_64KEY));
    ASSERT_EQ(static_cast<DWORD>(KEY_WOW64_32KEY), Marker(m_path + L"\\child", KEY_WOW64_32KEY));

    // HKLM itself is not redirected: the relative path crosses Software, which is.
    const std::wstring child = m_path + L"\\child";
    // Opening HKEY_LOCAL_MACHINE with an empty name in the 32-bit view fixes the view for the
    // relative path deleted through it.
    CRegKey machine32;
    ASSERT_EQ(ERROR_SUCCESS, machine32.Open(HKEY_LOCAL_MACHINE, L"", KEY_READ | KEY_WRITE | KEY_WOW64_32KEY));
    // Only the 32-bit copy of child goes; the 64-bit copy still exists until machine64 deletes it.
    EXPECT_EQ(ERROR_SUCCESS, machine32.DeleteSubKey(child.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, child, KEY_WOW64_32KEY));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, child, KEY_WOW64_64KEY));

    CRegKey machine64;
    ASSERT_EQ(ERROR_SUCCESS, machine64.Open(HKEY_LOCAL_MACHINE, L"", KEY_READ | KEY_WRITE | KEY_WOW64_64KEY));
    EXPECT_EQ(ERROR_SUCCESS, machine64.DeleteSubKey(child.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, child, KEY_WOW64_64KEY));
}

TEST_F(RegKeyViewTest, RecurseDeleteKeyStaysInTheKeysView)
{
    const std::wstring tree = m_path + L"\\tree";
    CRegKey machine32;
    ASSERT_EQ(ERROR_SUCCESS, machine32.Open(HKEY_LOCAL_MACHINE, L"", KEY_READ | KEY_WRITE | KEY_WOW64_32KEY));
    // The deletion walks the 32-bit tree only. The deepest 64-bit key still carries its 64-bit
    // marker.
    EXPECT_EQ(ERROR_SUCCESS, machine32.RecurseDeleteKey(tree.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, tree, KEY_WOW64_32KEY));
    EXPECT_EQ(static_cast<DWORD>(KEY_WOW64_64KEY), Marker(tree + L"\\a\\b", KEY_WOW64_64KEY));
}
