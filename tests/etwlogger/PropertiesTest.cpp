/*
 * Tests ETWAppProperties::Load against tag keys that WriteTagKey writes under HKLM. The fixture
 * deletes the tag's key before each test, and its RegistryRestore puts the logging root and the
 * tag key back afterwards. The tests cover the values read back, path defaults relative to the
 * ProgramData folder, the required values and subkeys, the built-in values of the default tag
 * "NUX", Load succeeding at most once, and the registry path helpers.
 */
#include "etwlogging/ETWAppProperties.h"

#include "TagKey.h"

#include <gtest/gtest.h>

using ETWLogging::internal::ETWAppProperties;
using namespace ZodTest;

namespace
{

// A tag used only by these tests, so its key can be deleted freely.
const std::wstring Tag = L"ZodEtwPropertiesTest";
constexpr GUID ProviderGuid = {0x1C2D3E4F, 0x5061, 0x4728, {0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x0A}};
constexpr GUID SessionGuid = {0x2B3C4D5E, 0x6F70, 0x4182, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};
// The provider and session GUIDs that the default tag reports when no key exists.
constexpr GUID DefaultProviderGuid = {
    0x5A93D2F8, 0x7C1B, 0x4E36, {0xB4, 0xF9, 0x6D, 0x28, 0xE7, 0xA1, 0x3C, 0x95}};
constexpr GUID DefaultSessionGuid = {
    0x8D25C7E1, 0x3F9A, 0x4B64, {0xA7, 0xD3, 0x92, 0xE6, 0xF1, 0xB4, 0xC5, 0x8E}};

class EtwPropertiesTest : public testing::Test
{
protected:
    // Deleting first makes each test start with no tag key, whatever an earlier interrupted run
    // left behind.
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TagPath(Tag).c_str());
        m_settings.providerGuid = ProviderGuid;
        m_settings.sessionGuid = SessionGuid;
    }

    // Member initialisers run before SetUp, so the snapshot is taken before the deletion. The root
    // is listed before its subkey, as RegistryRestore requires.
    RegistryRestore m_restore{{LoggingRoot, TagPath(Tag)}};
    TagSettings m_settings;
    const std::wstring m_programData = ProgramDataFolder();
};

TEST_F(EtwPropertiesTest, ReadsTheTagsObfuscatedValues)
{
    m_settings.logPath = L"\\Custom\\Logs";
    m_settings.etlPath = L"\\Custom\\Etl";
    ASSERT_TRUE(WriteTagKey(Tag, m_settings));
    ASSERT_FALSE(m_programData.empty());

    ETWAppProperties p;
    ASSERT_TRUE(p.Load(Tag.c_str()));
    EXPECT_EQ(Tag, p.Tag());
    EXPECT_EQ(m_programData, p.ProgramDataFolder());
    EXPECT_TRUE(IsEqualGUID(ProviderGuid, p.ProviderGuid()));
    EXPECT_TRUE(IsEqualGUID(SessionGuid, p.SessionGuid()));
    EXPECT_EQ(SessionNameValue, p.SessionName());
    EXPECT_EQ(OwnerMutexValue, p.OwnerMutexName());
    EXPECT_EQ(ControllerPathValue, p.ControllerPath());
    // Stored paths are relative: they are appended to the ProgramData folder. EtlFile adds the
    // fixed file name to EtlPath.
    EXPECT_EQ(m_programData + L"\\Custom\\Logs", p.LogPath());
    EXPECT_EQ(m_programData + L"\\Custom\\Etl", p.EtlPath());
    EXPECT_EQ(m_programData + L"\\Custom\\Etl\\krlogs.etl", p.EtlFile());
    EXPECT_EQ(HKEY_LOCAL_MACHINE, p.Hive());
    EXPECT_EQ(TagPath(Tag), p.RegistryPath());
    EXPECT_EQ(TagPath(Tag) + L"\\Controller", p.ControllerKey());
    EXPECT_EQ(TagPath(Tag) + L"\\Provider", p.ProviderKey());

    // Load fails on the copy, which shows the loaded state is carried over by copying.
    ETWAppProperties copy(p);
    EXPECT_EQ(p.ProviderKey(), copy.ProviderKey());
    EXPECT_FALSE(copy.Load(Tag.c_str())) << "a copy of loaded properties is loaded too";
}

TEST_F(EtwPropertiesTest, MissingPathsTakeTheirDefaults)
{
    struct Case
    {
        std::wstring logPath, etlPath, expectedLog, expectedEtl;
    };
    // Each path falls back on its own. A custom log path "\L" still leaves the ETL path at its
    // fixed default; it is not derived from the log path.
    const Case cases[] = {
        {L"", L"", L"\\Korvel\\KRLOGS", L"\\Korvel\\KRLOGS\\ETW"},
        {L"\\L", L"", L"\\L", L"\\Korvel\\KRLOGS\\ETW"},
        {L"", L"\\E", L"\\Korvel\\KRLOGS", L"\\E"},
    };
    for (const Case& c : cases)
    {
        // Deleting per case is needed because WriteTagKey skips empty paths, so a path from the
        // previous case would otherwise remain.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TagPath(Tag).c_str());
        m_settings.logPath = c.logPath;
        m_settings.etlPath = c.etlPath;
        ASSERT_TRUE(WriteTagKey(Tag, m_settings));
        ETWAppProperties p;
        ASSERT_TRUE(p.Load(Tag.c_str()));
        EXPECT_EQ(m_programData + c.expectedLog, p.LogPath());
        EXPECT_EQ(m_programData + c.expectedEtl, p.EtlPath());
        EXPECT_EQ(m_programData + c.expectedEtl + L"\\krlogs.etl", p.EtlFile());
    }
}

TEST_F(EtwPropertiesTest, EveryRequiredValueAndSubkeyIsNeeded)
{
    struct Case
    {
        const wchar_t* what;
        std::set<std::wstring> omit;
        std::set<std::wstring> omitKeys;
        bool plainProviderGuid;
    };
    const Case cases[] = {
        {L"Controller Path", {L"Controller Path"}, {}, false},
        {L"Owner Mutex Name", {L"Owner Mutex Name"}, {}, false},
        {L"Session ID Guid", {L"Session ID Guid"}, {}, false},
        {L"Session Name", {L"Session Name"}, {}, false},
        {L"Provider Guid", {L"Provider Guid"}, {}, false},
        {L"plain Provider Guid", {}, {}, true},
        {L"Session subkey", {}, {L"Session"}, false},
        {L"Provider subkey", {}, {L"Provider"}, false},
        {L"Controller subkey", {}, {L"Controller"}, false},
    };
    for (const Case& c : cases)
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, TagPath(Tag).c_str());
        m_settings.omit = c.omit;
        m_settings.omitKeys = c.omitKeys;
        m_settings.plainProviderGuid = c.plainProviderGuid;
        ASSERT_TRUE(WriteTagKey(Tag, m_settings)) << c.what;
        ETWAppProperties p;
        EXPECT_FALSE(p.Load(Tag.c_str())) << "without " << testing::PrintToString(std::wstring(c.what));
        // A failed Load also uses up the one attempt.
        EXPECT_FALSE(p.Load(Tag.c_str())) << "loads only once";
    }
    // The complete key loads, so each case above failed for its own reason.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TagPath(Tag).c_str());
    // SettingsFor gives fresh settings: empty omit sets, no plain GUID and the default log path.
    m_settings = SettingsFor(ProviderGuid, SessionGuid);
    ASSERT_TRUE(WriteTagKey(Tag, m_settings));
    ETWAppProperties p;
    EXPECT_TRUE(p.Load(Tag.c_str()));
}

TEST_F(EtwPropertiesTest, DefaultTagWithoutKeyLoadsBuiltInValues)
{
    // A NUX key under the test root would make Load read it instead of using the built-in values.
    ASSERT_FALSE(HklmKeyExists(TagPath(L"NUX"))) << "the test prefix must not hold a NUX tag key";
    for (const wchar_t* tag : {static_cast<const wchar_t*>(nullptr), L"", L"NUX", L"nux"})
    {
        ETWAppProperties p;
        ASSERT_TRUE(p.Load(tag));
        // Null and empty become "NUX", while "nux" is kept as given and still gets the built-in
        // values.
        EXPECT_EQ(tag && *tag ? tag : L"NUX", p.Tag()) << "the tag is stored as given";
        EXPECT_TRUE(IsEqualGUID(DefaultProviderGuid, p.ProviderGuid()));
        EXPECT_TRUE(IsEqualGUID(DefaultSessionGuid, p.SessionGuid()));
        EXPECT_EQ(L"Korvel.{9B51F3C8-6E27-4a9d-B3E5-1C84D7F26A09}", p.SessionName());
        EXPECT_EQ(L"Global\\Korvel.{C2A4E7B9-1D38-4f65-9A7C-E5B14F29D863}", p.OwnerMutexName());
        EXPECT_EQ(L"", p.ControllerPath());
        // The default tag uses its own registry location, not LoggingRoot.
        EXPECT_EQ(L"SOFTWARE\\Korvel\\Logging", p.RegistryPath());
        EXPECT_EQ(L"SOFTWARE\\Korvel\\Logging\\Controller", p.ControllerKey());
        EXPECT_EQ(L"SOFTWARE\\Korvel\\Logging\\Provider", p.ProviderKey());
        EXPECT_EQ(m_programData + L"\\Korvel\\KRLOGS", p.LogPath());
        EXPECT_EQ(m_programData + L"\\Korvel\\KRLOGS\\ETW", p.EtlPath());
        EXPECT_EQ(m_programData + L"\\Korvel\\KRLOGS\\ETW\\krlogs.etl", p.EtlFile());
        EXPECT_FALSE(p.Load(tag)) << "loads only once";
    }
}

// Only the default tag has built-ins. Any other tag without a key fails, leaves a zero provider
// GUID and keeps the tag.
TEST_F(EtwPropertiesTest, OtherTagWithoutKeyFails)
{
    ETWAppProperties p;
    EXPECT_FALSE(p.Load(Tag.c_str()));
    EXPECT_EQ(Tag, p.Tag()) << "the tag stays set";
    EXPECT_TRUE(IsEqualGUID(GUID{}, p.ProviderGuid()));
    EXPECT_FALSE(p.Load(nullptr)) << "no second try with the default tag";
}

TEST_F(EtwPropertiesTest, RegistryPathsAndFileName)
{
    ETWAppProperties p;
    // Load fails for "AbC", yet the path helpers still build from the tag, keeping its case.
    ASSERT_FALSE(p.Load(L"AbC"));
    std::wstring text;
    p.GetRegistryRoot(text);
    EXPECT_EQ(L"SOFTWARE\\Korvel.logging", text);
    p.GetRegistryPath(text);
    EXPECT_EQ(L"SOFTWARE\\Korvel.logging\\AbC", text);
    p.GetRegistryPath(text, L"Session");
    EXPECT_EQ(L"SOFTWARE\\Korvel.logging\\AbC\\Session", text);
    p.GetEtlFileName(text);
    EXPECT_EQ(L"krlogs.etl", text);
}

} // namespace
