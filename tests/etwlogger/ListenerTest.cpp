/*
 * Tests how the ETW logger merges Enable and Severity values read from three registry levels: the
 * tag's provider key, an application subkey under it and a module subkey under that. It also tests
 * how those values interact with trace session notifications. Before each test the fixture deletes
 * the tag tree and rewrites it with a fixed provider GUID, and every logger is built through
 * InitializeEx while the fixture's RecordingETWTraceApi receives the registration and sessions.
 * Further tests check that a configuration listener acts only after a logger is attached, and that
 * the default tag reads its values from a fixed provider key.
 */
#include "etwlogging/ETWConfigurationListener.h"
#include "etwlogging/ETWLogging.h"

#include "../support/RecordingETWTraceApi.h"
#include "TagKey.h"

#include <gtest/gtest.h>

#include <optional>

using ETWLogging::CETWConfigurationListener;
using ETWLogging::CETWLogging;
using namespace ZodTest;

namespace
{

const std::wstring Tag = L"ZodEtwListenerTest";
const std::wstring ProviderKey = TagPath(Tag) + L"\\Provider";
// ListenApp must match the application name NewLogger passes to InitializeEx, or values under this
// subkey are never read.
const std::wstring AppKey = ProviderKey + L"\\ListenApp";
const std::wstring ModuleKey = AppKey + L"\\etwlogger_test"; // the test program's base name
constexpr GUID ProviderGuid = {0x3D4E5F60, 0x7182, 0x4394, {0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA, 0x0B, 0x1C}};

class EtwListenerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Deleting the whole tag tree first keeps values written by an earlier test or run from
        // leaking into this one; WriteTagKey then recreates it with only the provider GUID's
        // settings.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TagPath(Tag).c_str());
        ASSERT_TRUE(WriteTagKey(Tag, SettingsFor(ProviderGuid)));
    }

    std::unique_ptr<CETWLogging> NewLogger()
    {
        auto logger = std::make_unique<CETWLogging>();
        // InitializeEx gets the test program's module handle, no suffix and no listener; EXPECT
        // rather than ASSERT is used because ASSERT cannot appear in a function that returns a
        // value.
        EXPECT_EQ(
            0u, logger->InitializeEx(Tag.c_str(), L"ListenApp", GetModuleHandleW(nullptr), nullptr, nullptr));
        return logger;
    }

    RegistryRestore m_restore{{LoggingRoot, TagPath(Tag)}};
    RecordingETWTraceApi m_trace;
};

TEST_F(EtwListenerTest, LaterKeysOverrideEarlierOnes)
{
    using Dword = std::optional<DWORD>;
    // Each array is indexed provider, application, module; an empty optional means that value is
    // not written at all, and enabled and threshold are the results the logger must report.
    struct Case
    {
        const char* what;
        Dword enable[3]; // provider key, application subkey, module subkey
        Dword severity[3];
        bool enabled;
        uint32_t threshold;
    };
    // Later levels override earlier ones: with nothing set the logger is enabled at 3, and in
    // "module disables again" the module's Enable 0 beats two earlier 1s. Severity is clamped into
    // 1..6, so 9 becomes 6 and 0 becomes 1.
    const Case cases[] = {
        {"nothing set", {}, {}, true, 3},
        {"provider disables", {0u, {}, {}}, {}, false, 3},
        {"application enables again", {0u, 1u, {}}, {}, true, 3},
        {"module disables again", {1u, 1u, 0u}, {}, false, 3},
        {"application alone", {{}, 0u, {}}, {{}, 5u, {}}, false, 5},
        {"provider severity", {}, {4u, {}, {}}, true, 4},
        {"application severity wins", {}, {4u, 2u, {}}, true, 2},
        {"module severity clamped", {}, {4u, 2u, 9u}, true, 6},
        {"module severity 0 becomes 1", {}, {{}, {}, 0u}, true, 1},
        {"any non-zero enables", {0u, 7u, {}}, {}, true, 3},
    };
    const std::wstring keys[3] = {ProviderKey, AppKey, ModuleKey};
    for (const Case& c : cases)
    {
        // Both values are cleared at every level before each case so nothing from the previous
        // case carries over.
        for (const auto& key : keys)
        {
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Enable");
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Severity");
        }
        for (int i = 0; i < 3; ++i)
        {
            if (c.enable[i])
            {
                ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(keys[i], L"Enable", *c.enable[i]));
            }
            if (c.severity[i])
            {
                ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(keys[i], L"Severity", *c.severity[i]));
            }
        }
        // A new logger per case reads the values just written.
        auto logger = NewLogger();
        EXPECT_EQ(c.enabled, logger->IsEnabled()) << c.what;
        EXPECT_EQ(c.threshold, logger->GetSeverity()) << c.what;
    }
}

TEST_F(EtwListenerTest, ValuesOfTheWrongTypeAreSkipped)
{
    // The string-typed Enable and Severity under the application and module keys are skipped, so
    // the provider's DWORDs 0 and 5 decide.
    ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(ProviderKey, L"Enable", 0));
    ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(ProviderKey, L"Severity", 5));
    ASSERT_EQ(ERROR_SUCCESS, SetPlainString(AppKey, L"Enable", L"1"));
    ASSERT_EQ(ERROR_SUCCESS, SetPlainString(ModuleKey, L"Severity", L"2"));
    auto logger = NewLogger();
    EXPECT_FALSE(logger->IsEnabled());
    EXPECT_EQ(5u, logger->GetSeverity());
}

// The session enables at level 5, yet the module's Severity 2 wins, and Enable 1 turns a session's
// disable straight back into enabled.
TEST_F(EtwListenerTest, RegistryWinsOverTheSession)
{
    ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(ProviderKey, L"Enable", 1));
    ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(ModuleKey, L"Severity", 2));
    auto logger = NewLogger();
    ASSERT_EQ(0u, logger->Start());
    const TRACEHANDLE session = m_trace.AddSession(5, 0);
    ASSERT_EQ(0u, m_trace.Enable(session));
    EXPECT_EQ(2u, logger->GetSeverity()) << "the module's Severity beats the session's level";

    ASSERT_EQ(0u, m_trace.Disable(session));
    EXPECT_TRUE(logger->IsEnabled()) << "Enable 1 under the provider key re-enables at once";

    // Removing Enable and delivering the enable and disable again shows that the registry is read
    // on each notification, so the disable now holds.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, ProviderKey.c_str(), L"Enable");
    ASSERT_EQ(0u, m_trace.Enable(session));
    ASSERT_EQ(0u, m_trace.Disable(session));
    EXPECT_FALSE(logger->IsEnabled()) << "without the value the disable holds";
}

TEST_F(EtwListenerTest, AppliesToTheBoundLoggerOnly)
{
    auto logger = NewLogger();
    // The listener is built from the logger's properties but is not yet bound to any logger.
    CETWConfigurationListener listener(logger->Properties());
    listener.OnConfigurationChange(false, 5, 0); // unbound: nothing happens
    EXPECT_TRUE(logger->IsEnabled());
    EXPECT_EQ(3u, logger->GetSeverity());

    // AttachLogger refuses null and a second attach of the same logger, and accepts only the first
    // real one.
    EXPECT_FALSE(listener.AttachLogger(nullptr));
    EXPECT_TRUE(listener.AttachLogger(logger.get()));
    EXPECT_FALSE(listener.AttachLogger(logger.get()));
    // Once bound, a disable at level 5 reaches the logger, since SetUp wrote no Enable or Severity
    // overrides here.
    listener.OnConfigurationChange(false, 5, 0);
    EXPECT_FALSE(logger->IsEnabled());
    EXPECT_EQ(5u, logger->GetSeverity());

    HKEY hive = nullptr;
    std::wstring path;
    // GetProviderRoot reports the hive and key path the overrides are read from.
    listener.GetProviderRoot(hive, path);
    EXPECT_EQ(HKEY_LOCAL_MACHINE, hive);
    EXPECT_EQ(ProviderKey, path);
}

// The default tag reads its overrides under the suite's fixed logging key.
TEST(EtwListenerDefaultTag, OverridesComeFromTheFixedProviderKey)
{
    // With no NUX key under the test prefix, the default tag's settings cannot come from a key
    // this suite wrote.
    ASSERT_FALSE(HklmKeyExists(TagPath(L"NUX"))) << "the test prefix must not hold a NUX tag key";
    const std::wstring provider = L"SOFTWARE\\Korvel\\Logging\\Provider";
    // Every key the test creates is listed, down to the application subkey.
    RegistryRestore restore(
        {L"SOFTWARE\\Korvel", L"SOFTWARE\\Korvel\\Logging", provider, provider + L"\\DefApp"});
    RecordingETWTraceApi trace;
    ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(provider, L"Enable", 0));
    ASSERT_EQ(ERROR_SUCCESS, SetPlainDword(provider + L"\\DefApp", L"Severity", 4));

    CETWLogging logger;
    // Initialize takes no tag and so uses the default one.
    ASSERT_EQ(0u, logger.Initialize(L"DefApp", nullptr, nullptr, nullptr));
    EXPECT_EQ(provider, logger.Properties().ProviderKey());
    EXPECT_FALSE(logger.IsEnabled());
    EXPECT_EQ(4u, logger.GetSeverity());
}

} // namespace
