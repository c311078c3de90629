// The file logger's settings from the module's and the root "log.ini".
#include "etwlogging/FileLogger.h"

#include "foundation/DirectoryTree.h"
#include "foundation/DllLoading.h"
#include "foundation/ObfuscatedIniReader.h"
#include "tests/filelogger/LogFolders.h"
#include "tests/filelogger/LogSetting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace ETWLogging;
using namespace ZodTest;

using namespace Vantic;

namespace
{

// Registered during static initialization, so gtest runs LogStateEnvironment's SetUp before the
// first test and its TearDown after the last. The root "log.ini" is saved and removed for the
// whole program and put back at the end. gtest owns the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new LogStateEnvironment);

// Every test passes this application name to Initialize. The folder it names under KRLOGS is what
// SetUp and TearDown remove.
const wchar_t* const App = L"ZodTestLogSettings";

// Puts each wide character into one char, so only ASCII keys and paths come out unchanged in
// failure messages.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Each test starts with no application folder and no root "log.ini". It ends by uninitializing the
// logger and removing both again, so files one test writes never reach the next.
class LogSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RemoveTree(AppFolder());
        DeleteFileW(RootIni().c_str());
    }
    void TearDown() override
    {
        m_logger.Uninitialize();
        RemoveTree(AppFolder());
        DeleteFileW(RootIni().c_str());
    }

    static std::wstring AppFolder() { return KrLogsFolder() + L"\\" + App; }
    static std::wstring Folder() { return AppFolder() + L"\\" + ExecutableBaseName(); }
    static std::wstring ModuleIni() { return Folder() + L"\\log.ini"; }
    static std::wstring RootIni() { return MachineLogState::RootIni(); }

    CLogging m_logger;
};

// Checks the static range check key by key. Keys match without regard to case. MaxSize spans
// 0x40000 to 0xA00000, MaxEntries 2 to 100 and Severity 0 to 6. Any value of any other named key
// passes, and an empty or null key fails.
TEST(LogSettingRanges, WhatLogIniMayHold)
{
    const struct
    {
        const wchar_t* key;
        uint32_t value;
        bool valid;
    } cases[] = {
        {L"MaxSize", 0x3FFFF, false},     {L"MaxSize", 0x40000, true},   {L"maxsize", 0xA00000, true},
        {L"MAXSIZE", 0xA00001, false},    {L"MaxSize", 100, false},      {L"MaxEntries", 1, false},
        {L"MaxEntries", 2, true},         {L"maxentries", 100, true},    {L"MaxEntries", 101, false},
        {L"Severity", 0, true},           {L"SEVERITY", 6, true},        {L"Severity", 7, false},
        {L"Severity", 0xFFFFFFFF, false}, {L"Enable", 0xFFFFFFFF, true}, {L"Options", 0, true},
        {L"LastLogIdx", 12345, true},     {L"Anything", 7, true},        {L"", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, CLogging::IsValidLogSetting(c.key, c.value)) << Narrow(c.key) << " " << c.value;
    EXPECT_FALSE(CLogging::IsValidLogSetting(nullptr, 1));
}

// With no ini anywhere, the logger uses MaxSize 0x40000, MaxEntries 3, Severity 3 and is enabled.
// LoadLogSettings and ReadLastLogIndex both give 0, and since nothing is written, no file or
// folder appears.
TEST_F(LogSettings, DefaultsWhenNoLogIniExists)
{
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(0x40000u, m_logger.GetMaxSize());
    EXPECT_EQ(3u, m_logger.GetMaxEntries());
    EXPECT_EQ(3u, m_logger.GetSeverity());
    EXPECT_TRUE(m_logger.IsEnabled());
    EXPECT_EQ(0u, m_logger.LoadLogSettings());
    EXPECT_EQ(0u, m_logger.ReadLastLogIndex());
    EXPECT_FALSE(Exists(ModuleIni()));
    EXPECT_FALSE(Exists(RootIni()));
    EXPECT_FALSE(Exists(AppFolder())) << "reading settings makes no folder";
}

// The module's MaxEntries 10 outranks the root's 20. Its Severity 0 stays 0, and level 1 still
// counts as enabled under it.
TEST_F(LogSettings, ValidModuleValuesApply)
{
    WriteSetting(ModuleIni(), L"Enable", 0);
    WriteSetting(ModuleIni(), L"MaxSize", 0x80000);
    WriteSetting(ModuleIni(), L"MaxEntries", 10);
    WriteSetting(ModuleIni(), L"Severity", 0);
    WriteSetting(ModuleIni(), L"Options", 0x04);
    WriteSetting(RootIni(), L"MaxEntries", 20);
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_FALSE(m_logger.IsEnabled());
    EXPECT_EQ(0x80000u, m_logger.GetMaxSize());
    EXPECT_EQ(10u, m_logger.GetMaxEntries()) << "the module's file comes first";
    EXPECT_EQ(0u, m_logger.GetSeverity()) << "0 is kept, not made 1";
    EXPECT_TRUE(m_logger.IsLevelEnabled(1));

    // Disabled: Log writes nothing, the per-level operations still write.
    m_logger.Log(5, nullptr, nullptr, 0, L"not written");
    const std::wstring file = Folder() + L"\\" + ExecutableBaseName() + L"000.log";
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"written"));
    const LogFile log = ReadLogFile(file);
    ASSERT_EQ(1u, log.lines.size());
    // Options 0x04 from the module ini gives the "(Normal)$ [PID:" form. Without bit 0x10, no
    // ".exe]" image part appears.
    EXPECT_NE(std::wstring::npos, log.lines[0].find(L"(Normal)$ [PID:")) << "Options 0x04 from the file";
    EXPECT_EQ(std::wstring::npos, log.lines[0].find(L".exe]")) << "no image part without 0x10";
}

// Settings merge key by key. The module's MaxEntries 4 beats the root's 7, the root's Severity 5
// fills the gap the module leaves, and MaxSize, set in neither file, keeps its default.
TEST_F(LogSettings, RootValuesApplyWhereTheModuleFileIsSilent)
{
    WriteSetting(RootIni(), L"Severity", 5);
    WriteSetting(RootIni(), L"MaxEntries", 7);
    WriteSetting(ModuleIni(), L"MaxEntries", 4);
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(5u, m_logger.GetSeverity());
    EXPECT_EQ(4u, m_logger.GetMaxEntries());
    EXPECT_EQ(0x40000u, m_logger.GetMaxSize());
}

// Each round starts from a fresh application folder whose module ini holds one out-of-range value.
// After Initialize every setting has its default, and the stored value is replaced by that
// default: MaxSize 100, for example, becomes 0x40000. No root file is made.
TEST_F(LogSettings, OutOfRangeModuleValueIsRewrittenWithItsDefault)
{
    const struct
    {
        const wchar_t* key;
        int stored;
        int defaultValue;
    } cases[] = {{L"Severity", 7, 3},     {L"Severity", -1, 3},       {L"MaxEntries", 1, 3},
                 {L"MaxEntries", 101, 3}, {L"MaxSize", 100, 0x40000}, {L"MaxSize", 0xA00001, 0x40000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Narrow(c.key) + " " + std::to_string(c.stored));
        RemoveTree(AppFolder());
        WriteSetting(ModuleIni(), c.key, c.stored);
        ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
        EXPECT_EQ(3u, m_logger.GetSeverity());
        EXPECT_EQ(3u, m_logger.GetMaxEntries());
        EXPECT_EQ(0x40000u, m_logger.GetMaxSize());
        EXPECT_EQ(c.defaultValue, ReadSetting(ModuleIni(), c.key)) << "written back as an obfuscated entry";
        EXPECT_FALSE(Exists(RootIni()));
        // Each round ends uninitialized, so the next Initialize starts over and reads the files
        // again.
        ASSERT_EQ(0u, m_logger.Uninitialize());
    }
}

// The module's invalid MaxEntries 1 is rewritten to the default 3, yet this Initialize takes the
// root's valid 5 and leaves the root file untouched. The next Initialize finds the module's 3 and
// uses it.
TEST_F(LogSettings, InvalidModuleValueFallsBackToTheRootValueThisOnce)
{
    WriteSetting(ModuleIni(), L"MaxEntries", 1);
    WriteSetting(RootIni(), L"MaxEntries", 5);
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(5u, m_logger.GetMaxEntries());
    EXPECT_EQ(3, ReadSetting(ModuleIni(), L"MaxEntries"));
    EXPECT_EQ(5, ReadSetting(RootIni(), L"MaxEntries"));
    ASSERT_EQ(0u, m_logger.Uninitialize());
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, m_logger.GetMaxEntries()) << "the module file holds the default from now on";
}

// An out-of-range value in the root file alone is rewritten there with its default, and no module
// ini is made.
TEST_F(LogSettings, OutOfRangeRootValueIsRewrittenInTheRootFile)
{
    WriteSetting(RootIni(), L"Severity", 9);
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, m_logger.GetSeverity());
    EXPECT_EQ(3, ReadSetting(RootIni(), L"Severity"));
    EXPECT_FALSE(Exists(ModuleIni()));
}

TEST_F(LogSettings, PlainValuesAreIgnored)
{
    ASSERT_TRUE(CreateDirectoryTree(Folder().c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Config", L"Severity", L"0", ModuleIni().c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Config", L"MaxEntries", L"1", ModuleIni().c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Config", L"LastLogIdx", L"2", ModuleIni().c_str()));
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, m_logger.GetSeverity());
    EXPECT_EQ(3u, m_logger.GetMaxEntries());
    EXPECT_EQ(0u, m_logger.ReadLastLogIndex());
    EXPECT_EQ(1u, GetPrivateProfileIntW(L"Config", L"MaxEntries", 99, ModuleIni().c_str()))
        << "a plain line is not rewritten";
}

// Calls ReadLogSetting directly with readers loaded beforehand. While a handle that shares nothing
// is held, the module's Severity 8 cannot be rewritten: the call returns false, sets the value to
// the default 3, and the file keeps 8. Once the handle is closed, the same call writes 3 back and
// returns true with the root's valid 1.
TEST_F(LogSettings, FailedWriteBackKeepsTheDefault)
{
    WriteSetting(ModuleIni(), L"Severity", 8);
    WriteSetting(RootIni(), L"Severity", 1);
    Vantic::CObfuscatedIniReader moduleReader, rootReader;
    ASSERT_TRUE(moduleReader.Load(ModuleIni()));
    ASSERT_TRUE(rootReader.Load(RootIni()));
    // Nobody may open the module file now, so the corrected value cannot be written.
    const HANDLE held = CreateFileW(ModuleIni().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    uint32_t value = 77;
    EXPECT_FALSE(m_logger.ReadLogSetting(moduleReader, rootReader, L"Severity", 3, value));
    EXPECT_EQ(3u, value);
    CloseHandle(held);
    EXPECT_EQ(8, ReadSetting(ModuleIni(), L"Severity"));

    value = 77;
    EXPECT_TRUE(m_logger.ReadLogSetting(moduleReader, rootReader, L"Severity", 3, value));
    EXPECT_EQ(1u, value) << "rewritten, then the root's valid value";
    EXPECT_EQ(3, ReadSetting(ModuleIni(), L"Severity"));
}

TEST_F(LogSettings, LastLogIndexRoundTrip)
{
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.WriteLastLogIndex(1)) << "no paths before Initialize";
    EXPECT_EQ(0u, m_logger.ReadLastLogIndex());
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.WriteLastLogIndex(1)) << "the folder does not exist yet";
    ASSERT_TRUE(CreateDirectoryTree(Folder().c_str()));
    EXPECT_EQ(0u, m_logger.WriteLastLogIndex(4));
    EXPECT_EQ(4u, m_logger.ReadLastLogIndex());
    EXPECT_EQ(4, ReadSetting(ModuleIni(), L"LastLogIdx"));
    EXPECT_EQ(0u, m_logger.WriteLastLogIndex(0));
    EXPECT_EQ(0u, m_logger.ReadLastLogIndex());
}

} // namespace
