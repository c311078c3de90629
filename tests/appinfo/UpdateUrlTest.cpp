// The whole update-URL substitution over the machine's own keys: the console's values copied once
// per boot into the volatile key, then the product's key. Changes HKLM keys and restores them.
#include "src/appinfo/UpdateInformation.h"

#include "tests/appinfo/AppObject.h"
#include "tests/appinfo/MachineKeys.h"
#include "tests/support/RecordingLogger.h"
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
using ZodTest::RecordingLogger;

// The environment registered below gets this pointer's address and is what sets it. Every test
// that reads the log dereferences it without checking, so it must be set before any test body
// runs.
RecordingLogger* g_log = nullptr;

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new MtaEnvironment(&g_log));

// Each wide character is cast straight to char. That keeps the ASCII text of these tests intact
// and lets gtest print a failed comparison as a plain string.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Extends the machine-key fixture with three helpers. They write the console's two value sets,
// expand the update URL template and dump the volatile copy.
class UpdateUrlTest : public MachineKeysTest
{
protected:
    // The plain values go under ConsoleSubstitute and the query parameters under its QueryParams
    // subkey. These are the two sources the volatile copy is taken from.
    static void SetConsole(const Values& values, const Values& queryParams)
    {
        SetStrings(ConsoleSubstitute, values);
        SetStrings(std::wstring(ConsoleSubstitute) + L"\\QueryParams", queryParams);
    }

    // By default it expands against the product's key path. On failure url is left empty, so a
    // test never compares text from an earlier call.
    static DWORD Expand(std::wstring& url, const wchar_t* keyPath = ProductSubstituteKeyText)
    {
        wchar_t out[UpdateUrlChars];
        // The length starts at the whole buffer, counted in characters.
        DWORD len = UpdateUrlChars;
        const DWORD code = ExpandUpdateUrl(keyPath, UpdateUrlTemplate, 1, 0, out, &len, 1);
        url = code == ERROR_SUCCESS ? std::wstring(out) : std::wstring();
        return code;
    }

    // Lists every key and value below the volatile copy. Tests compare that list as a whole
    // against what they expect.
    static std::vector<std::wstring> VolatileCopy()
    {
        return ZodTest::DumpTree(HKEY_LOCAL_MACHINE, VolatileSubstituteKey);
    }
};

// The expected copy in the first test holds every entry here except "other". It shows that values
// outside that set are not copied.
const Values ConsoleValues = {{L"domain", L"x.example"},
                              {L"lcid", L"1033"},
                              {L"lang", L"en"},
                              {L"affid", L"7"},
                              {L"other", L"not copied"}};
// As with the plain values, "extra" never shows up in the expected copy.
const Values ConsoleQueryParams = {
    {L"affid", L"7"}, {L"lang", L"en"}, {L"langid", L"9"}, {L"lcid", L"1033"}, {L"extra", L"not copied"}};

TEST_F(UpdateUrlTest, TheConsolesValuesFirstThenTheProducts)
{
    SetConsole(ConsoleValues, ConsoleQueryParams);
    // The product sets domain too, yet the expected URL keeps x.example. The console's stage runs
    // first, so %domain% is already replaced before the product's values apply.
    SetStrings(ProductSubstitute,
               {{L"appcode", L"ZEL"}, {L"version2", L"20.1"}, {L"domain", L"product.example"}});
    // The product's lang=de is missing from the expected query because the console already
    // supplied lang. Its new build=145 is appended last.
    SetStrings(std::wstring(ProductSubstitute) + L"\\QueryParams", {{L"build", L"145"}, {L"lang", L"de"}});

    std::wstring url;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    // The template's %domain%, %appcode%, %lang% and %version2% become x.example, ZEL, en and
    // 20.1. The console's four copied query parameters come first, then the product's build.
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
    // The dump is compared as one vector, so the expected entries are put in sorted order to match
    // it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, VolatileCopy());

    // The copy lives until the next restart.
    HKEY copyKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, VolatileSubstituteKey, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, &copyKey));
    HKEY child = nullptr;
    // Windows refuses a non-volatile subkey under a volatile key with this code. The refusal
    // therefore proves the copy is volatile and is gone after a restart.
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE,
              RegCreateKeyExW(copyKey, L"probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
    // A key created despite the expectation is still closed so no handle leaks.
    if (child != nullptr)
        RegCloseKey(child);
    RegCloseKey(copyKey);
}

TEST_F(UpdateUrlTest, OnlyTheCallThatCreatesTheCopyFillsIt)
{
    SetConsole(ConsoleValues, ConsoleQueryParams);
    std::wstring url;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    // This snapshot is taken right after the call that created the copy; it is compared against
    // the copy after the changes below.
    const std::vector<std::wstring> first = VolatileCopy();

    // Changes of the console's values reach the URL only after a restart.
    SetConsole({{L"domain", L"changed.example"}, {L"lcid", L"1031"}}, {{L"langid", L"7"}});
    std::wstring again;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(again));
    // The changed console values reach neither the URL nor the copy, because the copy already
    // exists and is not filled again.
    EXPECT_EQ(Narrow(url), Narrow(again));
    EXPECT_EQ(first, VolatileCopy());

    // The fixture's Restart drops the volatile copy, so the next call creates a new one from the
    // changed values.
    Restart();
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(again));
    EXPECT_EQ(0u, again.find(L"https://changed.example/")) << Narrow(again);
}

TEST_F(UpdateUrlTest, ACopyMadeWithoutTheConsolesKeyStaysEmpty)
{
    std::wstring url;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    // With neither console nor product values present, every placeholder stays and the template
    // comes back unchanged.
    EXPECT_EQ(Narrow(UpdateUrlTemplate), Narrow(url));

    SetConsole(ConsoleValues, ConsoleQueryParams);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    // The copy made by the first call is empty and already exists, so console values written
    // afterwards are never picked up.
    EXPECT_EQ(Narrow(UpdateUrlTemplate), Narrow(url));
    const std::wstring copy = VolatileSubstituteKey;
    // An empty copy still has its QueryParams subkey.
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
        // Both the short HKLM form and an all-lowercase full hive name are accepted. Each read
        // sees now.example, the console's current value, rather than the copy.
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url, keyPath));
        EXPECT_EQ(0u, url.find(L"https://now.example/")) << Narrow(url);
    }
    // The default product path still goes through the copy, which holds the domain from before the
    // change.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Expand(url));
    EXPECT_EQ(0u, url.find(L"https://x.example/")) << Narrow(url);
}

TEST_F(UpdateUrlTest, AFirstStageThatDoesNotFitEndsTheCall)
{
    // A 300-character domain alone is longer than the URL buffer, so the console's stage
    // overflows. The call stops there without running the product's stage.
    SetConsole({{L"domain", std::wstring(300, L'd')}}, {});
    std::wstring url;
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), Expand(url));
}

// The update information as the console receives it, and what the object logged for it.
struct UpdateInformation
{
    // Each field starts at a value the tests never expect, so a field the call left unwritten
    // fails the checks.
    HRESULT hr = E_UNEXPECTED;
    long lResult = -1;
    bool hasUrl = false;
    std::wstring url;
    bool hasVersion = false;
    std::wstring version;
    std::vector<RecordingLogger::Line> log;
};

UpdateInformation AskUpdateInformation(IKrApplicationInfo* object)
{
    UpdateInformation info;
    // Discards earlier lines so that log holds only what this one call wrote.
    g_log->Take();
    // Both out-pointers start at a non-null marker, so a null result must have been written by the
    // call itself.
    wchar_t* url = reinterpret_cast<wchar_t*>(1);
    wchar_t* version = reinterpret_cast<wchar_t*>(1);
    // The first argument is never read, whatever it is.
    info.hr = object->GetUpdateInformation(reinterpret_cast<void*>(1), &url, &version, &info.lResult);
    // hasUrl records whether any text came back at all, which is separate from whether that text
    // is empty.
    info.hasUrl = TakeText(url, info.url);
    info.hasVersion = TakeText(version, info.version);
    info.log = g_log->Take();
    return info;
}

// The object's own version text, which the update information hands out as well.
std::wstring VersionText(IKrApplicationInfo* object)
{
    ATL::CComPtr<IKrVersion> version;
    // The version text is read through the same object's IKrVersion interface, so the two answers
    // can be compared.
    EXPECT_EQ(S_OK, object->QueryInterface(IID_IKrVersion, version.put_void()));
    wchar_t* text = nullptr;
    long lResult = -1;
    EXPECT_EQ(S_OK, version->GetVersionText(&text, &lResult));
    std::wstring copy;
    TakeText(text, copy);
    return copy;
}

using UpdateInformationTest = WithAppObject<UpdateUrlTest>;

TEST_F(UpdateInformationTest, TheUrlAndTheVersionTextAreHandedOutAndLogged)
{
    SetConsole({{L"domain", L"x.example"}, {L"lang", L"en"}}, {{L"affid", L"7"}});
    SetStrings(ProductSubstitute, {{L"appcode", L"ZEL"}, {L"version2", L"20.1"}});
    // Without a Build value there is no version text at all, as a later test shows.
    SetString(ProductKey, L"Build", L"20.1.145.0");

    const UpdateInformation info = AskUpdateInformation(m_object.get());
    EXPECT_EQ(S_OK, info.hr);
    EXPECT_EQ(0, info.lResult);
    EXPECT_EQ("https://x.example/apps/ZEL/en/20.1/chkupd.asp?affid=7", Narrow(info.url));
    const std::wstring version = VersionText(m_object.get());
    EXPECT_EQ(0u, version.find(L"BuildNumber=20.1.145\n")) << Narrow(version);
    EXPECT_EQ(Narrow(version), Narrow(info.version));

    ASSERT_EQ(1u, info.log.size());
    EXPECT_EQ(ETWLogging::LogLevelNormal, info.log[0].level);
    EXPECT_EQ(L"ApplImpl", info.log[0].file);
    EXPECT_EQ(L"CZelAppImpl::GetUpdateInformation", info.log[0].function);
    // This is the recorded source line the tests expect for the success entry. Failure entries
    // carry 238.
    EXPECT_EQ(234, info.log[0].line);
    EXPECT_EQ(L"IKrApplicationInfo->GetUpdateInformation() PingURL=[" + info.url + L"] Version=[" + version +
                  L"]\r\n",
              info.log[0].text);
}

TEST_F(UpdateInformationTest, AUrlThatDoesNotFitIsNotHandedOut)
{
    // 259 characters fit the URL's buffer with its terminator; 260 do not.
    const std::wstring tail = L"/apps/%appcode%/%lang%/%version2%/chkupd.asp";
    const size_t domain = 259 - std::wstring(L"https://").size() - tail.size();
    SetString(ProductKey, L"Build", L"20.1.145.0");
    for (const auto& [length, fits] : {std::pair{domain, true}, std::pair{domain + 1, false}})
    {
        SCOPED_TRACE(length);
        SetConsole({{L"domain", std::wstring(length, L'd')}}, {});
        // A restart each round makes the copy take up the new domain, because an existing copy is
        // never refilled.
        Restart();
        const UpdateInformation info = AskUpdateInformation(m_object.get());
        EXPECT_EQ(S_OK, info.hr);
        EXPECT_EQ(0, info.lResult);
        // The version text is requested even when the URL is refused.
        EXPECT_TRUE(info.hasVersion) << "the version text is asked for in any case";
        ASSERT_EQ(1u, info.log.size());
        if (fits)
        {
            EXPECT_EQ(259u, info.url.size());
            EXPECT_EQ(234, info.log[0].line);
            continue;
        }
        EXPECT_FALSE(info.hasUrl);
        EXPECT_EQ(ETWLogging::LogLevelError, info.log[0].level);
        // Only the error entry's text and level show that the URL was dropped. The call itself
        // still reports S_OK and lResult 0.
        EXPECT_EQ(238, info.log[0].line);
        EXPECT_EQ(
            0u, info.log[0].text.find(L"IKrApplicationInfo->GetUpdateInformation() unable to get either ping "
                                      L"url or version *pwszPingUrl = 00000000 *pwszVersionInfo = "))
            << Narrow(info.log[0].text);
    }
}

// The product's code first grows the URL past its buffer, then a later value empties what it
// brought: only the finished URL has to fit.
TEST_F(UpdateInformationTest, AUrlThatGrowsPastTheBufferAndShrinksAgainIsHandedOut)
{
    std::wstring code;
    for (int i = 0; i < 100; ++i)
        code += L"%x%";
    // The 100 copies of %x% put more than 300 characters in place of %appcode%, well past the
    // buffer. Each %x% then becomes empty, leaving only "zel".
    SetStrings(ProductSubstitute, {{L"appcode", code + L"zel"}, {L"x", L""}});
    SetString(ProductKey, L"Build", L"20.1.145.0");

    const UpdateInformation info = AskUpdateInformation(m_object.get());
    EXPECT_EQ(S_OK, info.hr);
    EXPECT_EQ(0, info.lResult);
    ASSERT_TRUE(info.hasUrl);
    // %domain%, %lang% and %version2% stay because neither the console nor the product supplies
    // them.
    EXPECT_EQ("https://%domain%/apps/zel/%lang%/%version2%/chkupd.asp", Narrow(info.url));
    ASSERT_EQ(1u, info.log.size());
    EXPECT_EQ(234, info.log[0].line);
}

TEST_F(UpdateInformationTest, SubstitutesThatNameEachOtherAnswerWithinASecond)
{
    // Five substitutes, each holding 250 references to the next: expanded whole, the URL would take
    // 250^5 characters.
    const auto references = [](int level) {
        // Builds 250 references to the next level, for example %l1% repeated 250 times for level
        // 1.
        std::wstring text;
        for (int i = 0; i < 250; ++i)
            text += L"%l" + std::to_wstring(level) + L"%";
        return text;
    };
    Values chain = {{L"appcode", references(1)}};
    for (int level = 1; level < 5; ++level)
        chain.push_back({L"l" + std::to_wstring(level), references(level + 1)});
    // The last level ends the chain with a single character.
    chain.push_back({L"l5", L"x"});
    SetStrings(ProductSubstitute, chain);
    SetString(ProductKey, L"Build", L"20.1.145.0");

    const ULONGLONG start = GetTickCount64();
    const UpdateInformation info = AskUpdateInformation(m_object.get());
    // The whole call, logging included, must finish in under one second despite the size the
    // expansion would reach.
    EXPECT_LT(GetTickCount64() - start, 1000u);
    EXPECT_EQ(S_OK, info.hr);
    EXPECT_EQ(0, info.lResult);
    // The oversized result is refused like any URL that does not fit, while the version text still
    // comes back.
    EXPECT_FALSE(info.hasUrl);
    EXPECT_TRUE(info.hasVersion);
    ASSERT_EQ(1u, info.log.size());
    EXPECT_EQ(ETWLogging::LogLevelError, info.log[0].level);
    EXPECT_EQ(238, info.log[0].line);
    EXPECT_EQ(0u,
              info.log[0].text.find(L"IKrApplicationInfo->GetUpdateInformation() unable to get either ping "
                                    L"url or version *pwszPingUrl = 00000000 *pwszVersionInfo = "))
        << Narrow(info.log[0].text);
}

TEST_F(UpdateInformationTest, WithoutTheBuildValueNoVersionText)
{
    const UpdateInformation info = AskUpdateInformation(m_object.get());
    EXPECT_EQ(S_OK, info.hr);
    EXPECT_EQ(0, info.lResult);
    // With no console or product keys, the URL is the unchanged template.
    EXPECT_EQ(Narrow(UpdateUrlTemplate), Narrow(info.url));
    EXPECT_FALSE(info.hasVersion);
    ASSERT_EQ(1u, info.log.size());
    EXPECT_EQ(238, info.log[0].line);
    // The missing version is logged as a null pointer in the error entry.
    EXPECT_NE(std::wstring::npos, info.log[0].text.find(L"*pwszVersionInfo = 00000000\r\n"));
}

// With only the high levels enabled, an answer with both texts logs nothing: the level-4 line would
// say that one of them is missing. The line of a missing text still comes at level 4.
TEST_F(UpdateInformationTest, WithOnlyHighLevelsEnabledOnlyATrueLineIsLogged)
{
    SetStrings(ProductSubstitute, {{L"appcode", L"ZEL"}});
    struct Restore
    {
        // Resets the level when the test ends, even after an assertion returns early, so later
        // tests log at every level again.
        ~Restore() { g_log->lowestEnabled = 0; }
    } restore;
    for (const ETWLogging::LogLevel lowest : {ETWLogging::LogLevelError, ETWLogging::LogLevelCritical})
    {
        SCOPED_TRACE(testing::Message() << "levels from " << lowest);
        g_log->lowestEnabled = lowest;
        // Build is written again on each pass because the second half of the loop deletes it.
        SetString(ProductKey, L"Build", L"20.1.145.0");
        const UpdateInformation both = AskUpdateInformation(m_object.get());
        EXPECT_EQ(S_OK, both.hr);
        EXPECT_TRUE(both.hasUrl);
        EXPECT_TRUE(both.hasVersion);
        // On failure the message prints the unexpected line's text, or nothing when the log is
        // empty.
        EXPECT_TRUE(both.log.empty()) << Narrow(both.log.empty() ? L"" : both.log[0].text);

        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, ProductKey, L"Build");
        const UpdateInformation missing = AskUpdateInformation(m_object.get());
        EXPECT_FALSE(missing.hasVersion);
        // The missing-text line passes the error-level threshold but not the critical one.
        if (lowest == ETWLogging::LogLevelError)
        {
            ASSERT_EQ(1u, missing.log.size());
            EXPECT_EQ(238, missing.log[0].line);
        }
        else
        {
            EXPECT_TRUE(missing.log.empty());
        }
    }
}

TEST_F(UpdateInformationTest, NullPointersAreRefused)
{
    wchar_t* url = nullptr;
    wchar_t* version = nullptr;
    long lResult = 0;
    // Each of the three out-pointers is checked on its own. The first argument is null in every
    // call and never decides the result.
    EXPECT_EQ(E_INVALIDARG, m_object->GetUpdateInformation(nullptr, nullptr, &version, &lResult));
    EXPECT_EQ(E_INVALIDARG, m_object->GetUpdateInformation(nullptr, &url, nullptr, &lResult));
    EXPECT_EQ(E_INVALIDARG, m_object->GetUpdateInformation(nullptr, &url, &version, nullptr));
}

} // namespace
