// The whole update-URL substitution over the machine's own keys: the console's values copied once
// per boot into the volatile key, then the product's key. Changes HKLM keys and restores them.
#include "src/appinfo/UpdateInformation.h"

#include "tests/appinfo/MachineKeys.h"
#include "tests/support/RegistryDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace AppInfoTest;

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

class UpdateUrlTest : public MachineKeysTest
{
protected:
    static void SetConsole(const Values& values, const Values& queryParams)
    {
        SetStrings(ConsoleSubstitute, values);
        SetStrings(std::wstring(ConsoleSubstitute) + L"\\QueryParams", queryParams);
    }

    static DWORD Expand(std::wstring& url, const wchar_t* keyPath = ProductSubstituteKeyText)
    {
        wchar_t out[UpdateUrlChars];
        DWORD len = UpdateUrlChars;
        const DWORD code = ExpandUpdateUrl(keyPath, UpdateUrlTemplate, 1, 0, out, &len, 1);
        url = code == ERROR_SUCCESS ? std::wstring(out) : std::wstring();
        return code;
    }

    static std::vector<std::wstring> VolatileCopy()
    {
        return ZodTest::DumpTree(HKEY_LOCAL_MACHINE, VolatileSubstituteKey);
    }
};

const Values ConsoleValues = {{L"domain", L"x.example"},
                              {L"lcid", L"1033"},
                              {L"lang", L"en"},
                              {L"affid", L"7"},
                              {L"other", L"not copied"}};
const Values ConsoleQueryParams = {
    {L"affid", L"7"}, {L"lang", L"en"}, {L"langid", L"9"}, {L"lcid", L"1033"}, {L"extra", L"not copied"}};

TEST_F(UpdateUrlTest, TheConsolesValuesFirstThenTheProducts)
{
    SetConsole(ConsoleValues, ConsoleQueryParams);
    SetStrings(ProductSubstitute,
               {{L"appcode", L"ZEL"}, {L"version2", L"20.1"}, {L"domain", L"product.example"}});
    SetStrings(std::wstring(ProductSubstitute) + L"\\QueryParams", {{L"build", L"145"}, {L"lang", L"de"}});

    std::wstring url;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    EXPECT_EQ("https://x.example/apps/ZEL/en/20.1/chkupd.asp?affid=7&lang=en&langid=9&lcid=1033&build=145",
              Narrow(url));

    const std::wstring copy = VolatileSubstituteKey;
    std::vector<std::wstring> expected = {
        copy,
        copy + L"\\QueryParams",
        copy + L"\\QueryParams: affid = '7'",
        copy + L"\\QueryParams: lang = 'en'",
        copy + L"\\QueryParams: langid = '9'",
        copy + L"\\QueryParams: lcid = '1033'",
        copy + L": affid = '7'",
        copy + L": domain = 'x.example'",
        copy + L": lang = 'en'",
        copy + L": lcid = '1033'",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, VolatileCopy());

    // The copy lives until the next restart.
    HKEY copyKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, VolatileSubstituteKey, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, &copyKey));
    HKEY child = nullptr;
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE,
              RegCreateKeyExW(copyKey, L"probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
    if (child != nullptr)
        RegCloseKey(child);
    RegCloseKey(copyKey);
}

TEST_F(UpdateUrlTest, OnlyTheCallThatCreatesTheCopyFillsIt)
{
    SetConsole(ConsoleValues, ConsoleQueryParams);
    std::wstring url;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    const std::vector<std::wstring> first = VolatileCopy();

    // Changes of the console's values reach the URL only after a restart.
    SetConsole({{L"domain", L"changed.example"}, {L"lcid", L"1031"}}, {{L"langid", L"7"}});
    std::wstring again;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(again));
    EXPECT_EQ(Narrow(url), Narrow(again));
    EXPECT_EQ(first, VolatileCopy());

    Restart();
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(again));
    EXPECT_EQ(0u, again.find(L"https://changed.example/")) << Narrow(again);
}

TEST_F(UpdateUrlTest, ACopyMadeWithoutTheConsolesKeyStaysEmpty)
{
    std::wstring url;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    EXPECT_EQ(Narrow(UpdateUrlTemplate), Narrow(url));

    SetConsole(ConsoleValues, ConsoleQueryParams);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    EXPECT_EQ(Narrow(UpdateUrlTemplate), Narrow(url));
    const std::wstring copy = VolatileSubstituteKey;
    EXPECT_EQ(std::vector<std::wstring>({copy, copy + L"\\QueryParams"}), VolatileCopy());
}

TEST_F(UpdateUrlTest, TheConsolesOwnKeyIsOneStage)
{
    SetConsole({{L"domain", L"x.example"}}, {});
    std::wstring url;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    SetConsole({{L"domain", L"now.example"}}, {});

    // Read straight from the console's key, whatever its spelling, not from the copy.
    for (const wchar_t* keyPath : {L"HKLM\\SOFTWARE\\Korvel\\Hvc\\AppInfo\\Substitute",
                                   L"hkey_local_machine\\software\\korvel\\HVC\\appinfo\\substitute"})
    {
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url, keyPath));
        EXPECT_EQ(0u, url.find(L"https://now.example/")) << Narrow(url);
    }
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    EXPECT_EQ(0u, url.find(L"https://x.example/")) << Narrow(url);
}

TEST_F(UpdateUrlTest, AFirstStageThatDoesNotFitEndsTheCall)
{
    SetConsole({{L"domain", std::wstring(300, L'd')}}, {});
    std::wstring url;
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), Expand(url));
}

} // namespace
