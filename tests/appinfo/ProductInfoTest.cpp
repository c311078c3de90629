// The product-information records from the machine's product keys, with labels from the
// resource-string DLL's stand-in (or, built with ZOD_WITHOUT_RESOURCE_DLL, without that DLL).
#include "src/appinfo/ProductInfo.h"

#include "src/appinfo/ProductStrings.h"
#include "tests/appinfo/AppObject.h"
#include "tests/appinfo/MachineKeys.h"
#include "tests/support/MultithreadedApartment.h"
#include "tests/support/TaskMemorySpy.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace AppInfoTest;

namespace
{

// The resource-string DLL is looked for once per process: with the stand-in's folder as the
// product's install folder, or with none.
class Environment : public ZodTest::MultithreadedApartment
{
public:
    void SetUp() override
    {
        MultithreadedApartment::SetUp();
        // A fatal failure while joining the apartment ends the setup before the registry is
        // touched.
        if (::testing::Test::HasFatalFailure())
            return;
        m_saved = std::make_unique<ZodTest::RegistrySnapshot>(HKEY_LOCAL_MACHINE, ProductKey);
        // Deleting the whole key leaves the load with only the value written next, or with nothing
        // when the resource DLL is left out of the build.
        ZodTest::RegistrySnapshot::Delete(HKEY_LOCAL_MACHINE, ProductKey);
#ifndef ZOD_WITHOUT_RESOURCE_DLL
        SetString(ProductKey, L"Install Dir", ZodTest::BuildFolder() + L"\\tests\\fakes\\zelres2\\install");
#endif
        LoadResourceDll();
        m_saved.reset();
    }

private:
    // Held only for the length of SetUp.
    std::unique_ptr<ZodTest::RegistrySnapshot> m_saved;
};
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The has-flags are kept apart from the texts so that a null pointer can be told from an empty
// string. The first test depends on this for the empty "Last update" value.
struct Record
{
    bool hasLabel = false;
    std::wstring label;
    bool hasValue = false;
    std::wstring value;
};

// The defaults are E_UNEXPECTED and -1, so any output that GetProductInfo never writes stays
// visible in a failure message.
struct ProductInfo
{
    HRESULT hr = E_UNEXPECTED;
    long count = -1;
    long lResult = -1;
    bool hasRecords = false;
    std::vector<Record> records;
};

// Asks the object and frees what it handed out, as the console does.
ProductInfo Ask(IKrApplicationInfo* object, ZodTest::TaskMemorySpy* spy = nullptr)
{
    ProductInfo info;
    // The pointer starts as the non-null sentinel 1, so hasRecords shows whether the call itself
    // set the array to null.
    tagKRPRODUCT_INFO* records = reinterpret_cast<tagKRPRODUCT_INFO*>(1);
    info.hr = object->GetProductInfo(&info.count, &records, &info.lResult);
    info.hasRecords = records != nullptr;
    if (records == nullptr)
        return info;
    if (spy != nullptr)
    {
        // With a spy, the block has to hold exactly count records; six records mean 6 *
        // sizeof(tagKRPRODUCT_INFO) bytes.
        EXPECT_EQ(static_cast<SIZE_T>(info.count) * sizeof(tagKRPRODUCT_INFO), spy->SizeOf(records));
    }
    // Each label and value is taken out through TakeText before the array is freed at the end.
    // Freeing the array first would lose the only pointers to those strings.
    for (long i = 0; i < info.count; ++i)
    {
        Record record;
        record.hasLabel = TakeText(records[i].pwszLabel, record.label);
        record.hasValue = TakeText(records[i].pwszValue, record.value);
        info.records.push_back(record);
    }
    CoTaskMemFree(records);
    return info;
}

// Each wchar_t is cut to a char, which works only for the ASCII texts these tests compare.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Builds the expected value with the user's short-date format, so the test does not depend on one
// locale. It is marked maybe_unused because only the DLL build calls it.
[[maybe_unused]] std::wstring ShortDate(WORD year, WORD month, WORD day)
{
    SYSTEMTIME date = {};
    date.wYear = year;
    date.wMonth = month;
    date.wDay = day;
    wchar_t text[100] = {};
    // A zero return from GetDateFormatW means failure; the buffer holds 100 characters.
    EXPECT_NE(0, GetDateFormatW(LOCALE_USER_DEFAULT, 0, &date, nullptr, text, 100));
    return text;
}

using ProductInfoTest = WithAppObject<MachineKeysTest>;

#ifndef ZOD_WITHOUT_RESOURCE_DLL

// With no product values, six records come back. The first three carry test labels and the
// compiled-in values, and the last three hold null pointers for both label and value.
TEST_F(ProductInfoTest, WithoutProductKeysTheCompiledInVersion)
{
    ZodTest::TaskMemorySpy spy;
    ASSERT_TRUE(spy.Registered());
    const ProductInfo info = Ask(m_object.get(), &spy);
    EXPECT_EQ(S_OK, info.hr);
    EXPECT_EQ(0, info.lResult);
    // ASSERT rather than EXPECT, because the loops below index records 0 to 5.
    ASSERT_EQ(6, info.count);
    const struct
    {
        const char* label;
        const char* value;
    } expected[] = {
        {"Product version (test)", "20.1"},
        {"Version (test)", "20.1.145"},
        {"Last update (test)", ""},
    };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].label, Narrow(info.records[i].label));
        ASSERT_TRUE(info.records[i].hasValue) << "an empty text is a string, not a null pointer";
        EXPECT_EQ(expected[i].value, Narrow(info.records[i].value));
    }
    for (int i = 3; i < 6; ++i)
    {
        EXPECT_FALSE(info.records[i].hasLabel);
        EXPECT_FALSE(info.records[i].hasValue);
    }
    EXPECT_EQ(0u, spy.Outstanding()) << "the console frees everything it was given";
}

TEST_F(ProductInfoTest, VersionTextFromTheProductsValues)
{
    struct Case
    {
        const wchar_t* version2; // null: not set
        const wchar_t* build;
        const char* expected;
    } cases[] = {
        {L"20.1", L"145", "20.1.145"}, {L"20.1", L"7.8.9", "20.1.7"}, {L"21", nullptr, "21.145"},
        {nullptr, L"9", "20.1.9"},     {L"", L"", "20.1.145"},        {L"1.2.3.4", L"5", "1.2.3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        ZodTest::RegistrySnapshot::Delete(HKEY_LOCAL_MACHINE, ProductKey);
        RegCloseKey(CreateMachineKey(ProductSubstitute));
        if (c.version2 != nullptr)
            SetString(ProductSubstitute, L"version2", c.version2);
        if (c.build != nullptr)
            SetString(ProductSubstitute, L"build", c.build);
        const ProductInfo info = Ask(m_object.get());
        ASSERT_EQ(6, info.count);
        EXPECT_EQ(c.expected, Narrow(info.records[1].value));
        // The product version record stays "20.1" whatever version2 holds.
        EXPECT_EQ("20.1", Narrow(info.records[0].value));
    }
}

// A number where the product keeps a text is no text: the records show the compiled-in part or
// nothing, never the number's bytes.
TEST_F(ProductInfoTest, NumbersWhereTextsBelongReadAsMissing)
{
    const DWORD number = 0x00340032; // "24" as two UTF-16 code units
    RegCloseKey(CreateMachineKey(ProductSubstitute));
    SetValue(ProductSubstitute, L"build", REG_DWORD, &number, sizeof(number));
    SetValue(ProductSubstitute, L"version2", REG_DWORD, &number, sizeof(number));
    // "Last Update" is read from ProductKey, not from the substitute key.
    SetValue(ProductKey, L"Last Update", REG_DWORD, &number, sizeof(number));
    const ProductInfo info = Ask(m_object.get());
    ASSERT_EQ(6, info.count);
    EXPECT_EQ("20.1.145", Narrow(info.records[1].value));
    // A number in "Last Update" still gives a non-null, empty value.
    EXPECT_TRUE(info.records[2].hasValue);
    EXPECT_EQ("", Narrow(info.records[2].value));
}

// The text is used until a non-zero "gmtdate" exists. From then on the instant wins and is shown
// as the short local date.
TEST_F(ProductInfoTest, TheLastUpdateFromItsTextOrItsInstant)
{
    SetString(ProductKey, L"Last Update", L"2019-08-14 (text)");
    RegCloseKey(CreateMachineKey(ProductSubstitute));
    ASSERT_EQ("2019-08-14 (text)", Narrow(Ask(m_object.get()).records[2].value));

    const DWORD zero = 0;
    SetValue(ProductSubstitute, L"gmtdate", REG_DWORD, &zero, sizeof(zero));
    // A zero instant counts as no instant, so the text stays.
    EXPECT_EQ("2019-08-14 (text)", Narrow(Ask(m_object.get()).records[2].value));

    // 14 August 2019, 12:00 UTC; the test runs with the time zone UTC.
    const DWORD noon = 1565784000;
    SetValue(ProductSubstitute, L"gmtdate", REG_DWORD, &noon, sizeof(noon));
    EXPECT_EQ(Narrow(ShortDate(2019, 8, 14)), Narrow(Ask(m_object.get()).records[2].value));
}

TEST_F(ProductInfoTest, ALastUpdateStoredAsAListGivesItsFirstString)
{
    const wchar_t list[] = L"2019-08-14\0second\0";
    // sizeof(list) counts the array's own terminator as well, so the stored list ends with two
    // nulls.
    SetValue(ProductKey, L"Last Update", REG_MULTI_SZ, list, sizeof(list));
    RegCloseKey(CreateMachineKey(ProductSubstitute));
    const ProductInfo info = Ask(m_object.get());
    ASSERT_EQ(6, info.count);
    EXPECT_EQ("2019-08-14", Narrow(info.records[2].value));
}

// The first call may make one-time allocations, so the events are cleared and a second call is
// recorded. FirstAllocationOf then finds that call's allocation of the six-record block, and
// RefuseNth makes the same allocation fail on the third call.
TEST_F(ProductInfoTest, NoMemoryForTheRecords)
{
    ZodTest::TaskMemorySpy spy;
    ASSERT_TRUE(spy.Registered());
    Ask(m_object.get());
    spy.ClearEvents();
    Ask(m_object.get());
    const int blockAt = spy.FirstAllocationOf(6 * sizeof(tagKRPRODUCT_INFO));
    // Zero means no allocation of that size was seen.
    ASSERT_NE(0, blockAt);

    spy.RefuseNth(blockAt);
    const ProductInfo info = Ask(m_object.get());
    EXPECT_EQ(S_OK, info.hr);
    // The failure is reported through lResult while hr stays S_OK, and the array comes back null
    // with a count of 0.
    EXPECT_EQ(0x0800000E, info.lResult);
    EXPECT_EQ(0, info.count);
    EXPECT_FALSE(info.hasRecords);
    EXPECT_EQ(0u, spy.Outstanding()) << "the labels and values made so far are freed";
}

// A null count, array or result pointer is each refused with E_INVALIDARG.
TEST_F(ProductInfoTest, NullPointersAreRefused)
{
    long count = 0;
    long lResult = 0;
    tagKRPRODUCT_INFO* records = nullptr;
    EXPECT_EQ(E_INVALIDARG, m_object->GetProductInfo(nullptr, &records, &lResult));
    EXPECT_EQ(E_INVALIDARG, m_object->GetProductInfo(&count, nullptr, &lResult));
    EXPECT_EQ(E_INVALIDARG, m_object->GetProductInfo(&count, &records, nullptr));
}

// Traced: "20" with "1" gives "20.1". "" with "" gives ".", because the separator is written even
// when both sides are empty. ".." with "" gives "..", because version2 already has three empty
// parts, so build is not added.
TEST(JoinVersionTextTest, AtMostThreeParts)
{
    struct Case
    {
        std::wstring version2;
        std::wstring build;
        std::wstring expected;
    } cases[] = {
        {L"20.1", L"145", L"20.1.145"},
        {L"20", L"1", L"20.1"},
        {L"1.2.3.4.5", L"6", L"1.2.3"},
        {L"", L"", L"."},
        {L"..", L"", L".."},
        // Longer than any fixed buffer of the version text: kept whole.
        {L"20.1", std::wstring(100, L'7'), L"20.1." + std::wstring(100, L'7')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, JoinVersionText(c.version2, c.build));
}

#else

// Without the DLL, the three label pointers are null, but the values are still filled in.
TEST_F(ProductInfoTest, WithoutTheResourceDllTheLabelsAreNull)
{
    const ProductInfo info = Ask(m_object.get());
    EXPECT_EQ(S_OK, info.hr);
    ASSERT_EQ(6, info.count);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(info.records[i].hasLabel);
        EXPECT_TRUE(info.records[i].hasValue);
    }
    EXPECT_EQ("20.1.145", Narrow(info.records[1].value));
}

#endif

} // namespace
