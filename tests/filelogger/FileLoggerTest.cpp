// The file logger against the files it writes under the prefix's ProgramData folder.
#include "etwlogging/FileLogger.h"
#include "etwlogging/ErrorCodes.h"

#include "foundation/DirectoryTree.h"
#include "foundation/DllLoading.h"
#include "foundation/ObfuscatedIniReader.h"
#include "tests/filelogger/LogFolders.h"
#include "tests/filelogger/LogSetting.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ETWLogging;
using namespace ZodTest;

using Vantic::CreateDirectoryTree;

namespace
{

// Registered during static initialisation, before the tests run. googletest takes ownership of the
// environment and runs its set-up and tear-down around the whole program.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new LogStateEnvironment);

// Application name of every test here, so all files land under the one folder that SetUp and
// TearDown remove.
const wchar_t* const App = L"ZodTestFileLogger";

std::wstring Decimal(uint32_t value)
{
    // Sixteen characters hold any 32-bit value (at most ten digits) plus the terminator.
    wchar_t text[16];
    _snwprintf(text, 16, L"%u", value);
    return text;
}

// The line after its timestamp, which must have the logger's form.
std::wstring AfterTimestamp(const std::wstring& line)
{
    // Matches a 12-hour timestamp with seconds, AM or PM and a literal "$" at the very start of
    // the line, so the remainder begins at the " -- (" of the level part. The ranges are loose
    // (the day may be 00 to 39) because only the form is checked.
    static const std::wregex timestamp(
        LR"(^(0[1-9]|1[0-2])/[0-3]\d/\d{4} (0[1-9]|1[0-2]):[0-5]\d:[0-5]\d [AP]M\$)");
    std::wsmatch match;
    if (!std::regex_search(line, match, timestamp))
    {
        ADD_FAILURE() << "no timestamp: " << std::string(line.begin(), line.end());
        // Returns the whole line after recording the failure. The caller's own comparison then
        // fails too and shows the line, while the test carries on.
        return line;
    }
    return line.substr(static_cast<size_t>(match.length(0)));
}

std::wstring FolderOf(const std::wstring& path)
{
    // A path without a backslash comes back whole, since rfind yields npos and substr then keeps
    // everything.
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring Fit(const std::wstring& text, size_t width)
{
    // Right-aligns text in width columns and cuts it from the end when it is longer: Fit("abc", 5)
    // is "  abc" and Fit("abcdef", 4) is "abcd". The tests use it to rebuild the fixed-width
    // columns of the logger's line.
    std::wstring kept = text.substr(0, width);
    return std::wstring(width - kept.size(), L' ') + kept;
}

class FileLogger : public ::testing::Test
{
protected:
    // Each test starts with no application folder, so files, indexes and log.ini left by an
    // earlier test cannot leak in.
    void SetUp() override { RemoveTree(AppFolder()); }
    void TearDown() override
    {
        // The result is ignored, so tests that already uninitialised the logger, or never
        // initialised it, tear down the same way.
        m_logger.Uninitialize();
        RemoveTree(AppFolder());
    }

    static std::wstring AppFolder() { return KrLogsFolder() + L"\\" + App; }
    static std::wstring Folder(const std::wstring& module = ExecutableBaseName())
    {
        return AppFolder() + L"\\" + module;
    }
    // The index is zero-padded to three digits, so FileAt(7) ends in "<module>007.log".
    static std::wstring FileAt(uint32_t index, const std::wstring& module = ExecutableBaseName())
    {
        wchar_t number[8];
        _snwprintf(number, 8, L"%03u", index);
        return Folder(module) + L"\\" + module + number + L".log";
    }
    static std::wstring ModuleIni(const std::wstring& module = ExecutableBaseName())
    {
        return Folder(module) + L"\\log.ini";
    }

    // A numbered file of exactly size bytes (even, at least 6): a byte-order mark and one
    // filler line of "o".
    static void MakeFile(const std::wstring& path, size_t size)
    {
        // Example: a size of 10 gives the mark (2 bytes), filler up to 6 bytes ("oo"), then CR LF
        // in UTF-16 (4 bytes). Filler lines start with "o", which lets ExpectEveryWrittenLineOnce
        // skip them.
        ASSERT_TRUE(CreateDirectoryTree(path.substr(0, path.rfind(L'\\')).c_str()));
        std::vector<uint8_t> bytes = {0xFF, 0xFE};
        while (bytes.size() < size - 4)
            bytes.insert(bytes.end(), {'o', 0});
        bytes.insert(bytes.end(), {'\r', 0, '\n', 0});
        WriteBytes(path, bytes);
    }

    CLogging m_logger;
};

TEST_F(FileLogger, FirstLineMakesTheFoldersAndFileZeroWithOneByteOrderMark)
{
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    // Initialize touches no file; the folder and file 0 appear only with the first line.
    EXPECT_FALSE(Exists(Folder())) << "nothing is made before the first line";
    EXPECT_EQ(0u, m_logger.LogNormal(L"a.cpp", L"F", 1, L"hello %s", L"world"));

    const LogFile file = ReadLogFile(FileAt(0));
    EXPECT_TRUE(file.byteOrderMark);
    EXPECT_EQ(1u, file.byteOrderMarks);
    ASSERT_EQ(1u, file.lines.size());
    // The file, function and line passed above do not appear: without an Options setting, a line
    // holds only its level, the image part and the text. With no module handle given, the image
    // part is this program's file name fitted to 15 columns.
    EXPECT_EQ(L" -- (Normal)$ [" + Fit(ExecutableBaseName() + L".exe", 15) + L"]$ hello world",
              AfterTimestamp(file.lines[0]));
    EXPECT_EQ(L"", file.rest);
    EXPECT_FALSE(Exists(ModuleIni())) << "the first line writes no log.ini";
    EXPECT_FALSE(Exists(FileAt(1)));

    // The test expects this entry in the file's rest, not among its lines: its text ends in a bare
    // "\n" and no CR LF is expected after it. Appending to file 0 adds no second byte-order mark.
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"second\n"));
    const LogFile after = ReadLogFile(FileAt(0));
    EXPECT_EQ(1u, after.byteOrderMarks);
    ASSERT_EQ(1u, after.lines.size());
    EXPECT_EQ(L" -- (Normal)$ [" + Fit(ExecutableBaseName() + L".exe", 15) + L"]$ second\n",
              AfterTimestamp(after.rest));
}

TEST_F(FileLogger, LevelsAndRefusedLevels)
{
    // A module handle is given here, which leaves the image part of each line empty, hence the two
    // blanks before the text.
    ASSERT_EQ(0u, m_logger.Initialize(App, GetModuleHandleW(nullptr), nullptr, nullptr));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"1"));
    EXPECT_EQ(0u, m_logger.LogWarning(nullptr, nullptr, 0, L"2"));
    EXPECT_EQ(0u, m_logger.LogInformation(nullptr, nullptr, 0, L"3"));
    EXPECT_EQ(0u, m_logger.LogError(nullptr, nullptr, 0, L"4"));
    EXPECT_EQ(0u, m_logger.LogCritical(nullptr, nullptr, 0, L"5"));
    // Levels 1 to 6 are accepted; the expected names show that level 6 is written as
    // "Information".
    EXPECT_EQ(0u, m_logger.Write(nullptr, nullptr, 0, 6, L"6"));
    const std::vector<uint8_t> before = ReadBytes(FileAt(0));
    // Levels outside 1 to 6, and empty or null text, are refused before anything reaches the file.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Write(nullptr, nullptr, 0, 0, L"0"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Write(nullptr, nullptr, 0, 7, L"7"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Write(nullptr, nullptr, 0, 1, L""));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Write(nullptr, nullptr, 0, 1, nullptr));
    EXPECT_EQ(before, ReadBytes(FileAt(0))) << "refused lines add nothing, not even a byte-order mark";

    // A module was given: its name names the files and the image part stays empty.
    const LogFile file = ReadLogFile(FileAt(0));
    const wchar_t* names[] = {L"Normal", L"Warning", L"Information", L"Error", L"Critical", L"Information"};
    ASSERT_EQ(6u, file.lines.size());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::wstring(L" -- (") + names[i] + L")$  " + Decimal(static_cast<uint32_t>(i + 1)),
                  AfterTimestamp(file.lines[i]));
}

TEST_F(FileLogger, AllLinePartsAndTheDebuggerCopy)
{
    // Written before Initialize, which reads log.ini. With this Options value the line gains the
    // process and thread ids, the source file's base name, the line number and the function, and a
    // copy goes to the debugger.
    WriteSetting(ModuleIni(), L"Options", 0x3D);
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    const std::wstring function = L"ETWLogging::Tests::AVeryLongFunctionNameOfFiftyCharacters";
    DebugOutputCapture capture;
    EXPECT_EQ(0u,
              m_logger.Write(L"C:\\src\\logging\\FileLoggerTest.cpp", function.c_str(), 321, 4, L"failed"));
    const std::vector<std::wstring> debugger = capture.Take();

    wchar_t process[64];
    _snwprintf(process, 64, L"[PID:%5lu TID:%5lu]$", GetCurrentProcessId(), GetCurrentThreadId());
    // The source file keeps only its base name, right-aligned in 20 columns, and the line number
    // takes five columns. The 57-character function keeps only its first 40 characters before
    // "()".
    const std::wstring expected = L" -- (Error)$ [" + Fit(ExecutableBaseName() + L".exe", 15) + L"]$ " +
                                  process + L" [" + Fit(L"FileLoggerTest.cpp", 20) + L":  321]$ [" +
                                  Fit(function, 40) + L"()]$ failed";
    const LogFile file = ReadLogFile(FileAt(0));
    ASSERT_EQ(1u, file.lines.size());
    EXPECT_EQ(expected, AfterTimestamp(file.lines[0]));
    ASSERT_EQ(1u, debugger.size());
    // The debugger gets exactly the file's line with its CR LF.
    EXPECT_EQ(file.lines[0] + L"\r\n", debugger[0]);
}

TEST_F(FileLogger, NoDebuggerCopyWithoutItsBit)
{
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    DebugOutputCapture capture;
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"quiet"));
    EXPECT_TRUE(capture.Take().empty());
}

TEST_F(FileLogger, SuffixAndNoApplicationName)
{
    // Without an application name the folder is named after this program alone.
    const std::wstring moduleFolder = KrLogsFolder() + L"\\" + ExecutableBaseName();
    // This folder lies outside AppFolder, so the fixture would not remove it; the test clears it
    // itself before and after.
    RemoveTree(moduleFolder);
    ASSERT_FALSE(Exists(moduleFolder));

    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, L"svc", nullptr));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"with suffix"));
    // The suffix follows an underscore in the file name, while the folder stays the module's.
    EXPECT_EQ(1u, ReadLogFile(Folder() + L"\\" + ExecutableBaseName() + L"_svc000.log").lines.size());
    EXPECT_FALSE(Exists(FileAt(0)));
    ASSERT_EQ(0u, m_logger.Uninitialize());
    // Nothing was written without an application name yet, so its folder does not exist.
    EXPECT_FALSE(Exists(moduleFolder));

    ASSERT_EQ(0u, m_logger.Initialize(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"no application"));
    EXPECT_EQ(1u, ReadLogFile(moduleFolder + L"\\" + ExecutableBaseName() + L"000.log").lines.size());
    ASSERT_EQ(0u, m_logger.Uninitialize());
    RemoveTree(moduleFolder);
    EXPECT_FALSE(Exists(moduleFolder));
}

TEST_F(FileLogger, RotatesToTheNextFileAtTheSizeLimitAndWrapsToZero)
{
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    // The size limit is 0x40000 bytes (256 KiB). File 1 is at the limit, so with a stored index of
    // 1 the next line goes to file 2, which is emptied of its 600 filler bytes and gets a fresh
    // mark.
    MakeFile(FileAt(1), 0x40000);
    MakeFile(FileAt(2), 600); // an old file of the next index is emptied
    ASSERT_EQ(0u, m_logger.WriteLastLogIndex(1));

    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"into two"));
    // The new index is kept in log.ini under LastLogIdx.
    EXPECT_EQ(2, ReadSetting(ModuleIni(), L"LastLogIdx"));
    EXPECT_EQ(0x40000u, ReadBytes(FileAt(1)).size()) << "the full file is left alone";
    LogFile two = ReadLogFile(FileAt(2));
    EXPECT_TRUE(two.byteOrderMark);
    EXPECT_EQ(1u, two.byteOrderMarks);
    ASSERT_EQ(1u, two.lines.size());
    EXPECT_NE(std::wstring::npos, two.lines[0].find(L"into two"));

    // Below the limit the file is appended to.
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"still two"));
    EXPECT_EQ(2u, ReadLogFile(FileAt(2)).lines.size());

    // Index 2 is the last of the default three files (0 to 2). Once file 2 is full, the next line
    // wraps to file 0 and empties its 800 filler bytes, and no file 3 is made.
    MakeFile(FileAt(2), 0x40000);
    MakeFile(FileAt(0), 800);
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"back to zero"));
    EXPECT_EQ(0, ReadSetting(ModuleIni(), L"LastLogIdx"));
    LogFile zero = ReadLogFile(FileAt(0));
    EXPECT_EQ(1u, zero.byteOrderMarks);
    ASSERT_EQ(1u, zero.lines.size());
    EXPECT_NE(std::wstring::npos, zero.lines[0].find(L"back to zero"));
    EXPECT_FALSE(Exists(FileAt(3)));
}

TEST_F(FileLogger, FileJustBelowTheLimitIsAppendedTo)
{
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    // The size is checked before the line is written. A file 2 bytes below the limit still takes a
    // whole line and ends past 0x40000 without rotating, and without a rotation no log.ini is
    // written.
    MakeFile(FileAt(0), 0x40000 - 2);
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"last one in"));
    const std::vector<uint8_t> bytes = ReadBytes(FileAt(0));
    EXPECT_GT(bytes.size(), 0x40000u);
    EXPECT_EQ(1u, ReadLogFile(FileAt(0)).byteOrderMarks);
    EXPECT_FALSE(Exists(FileAt(1)));
    EXPECT_FALSE(Exists(ModuleIni()));
}

TEST_F(FileLogger, IndexBeyondTheRotationRestartsAtZero)
{
    // MaxEntries 5 allows files 0 to 4, as GetMaxEntries confirms below.
    WriteSetting(ModuleIni(), L"MaxEntries", 5);
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    ASSERT_EQ(5u, m_logger.GetMaxEntries());
    MakeFile(FileAt(0), 900);

    // A stored index of 7 lies beyond that range, so the next line goes to file 0 instead. File 0
    // is emptied first, so its 900 filler bytes are gone and only the new line remains.
    ASSERT_EQ(0u, m_logger.WriteLastLogIndex(7));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"index seven"));
    EXPECT_EQ(0, ReadSetting(ModuleIni(), L"LastLogIdx"));
    EXPECT_EQ(1u, ReadLogFile(FileAt(0)).lines.size()) << "file 0 was emptied";

    // The last of five wraps to zero only once full.
    MakeFile(FileAt(4), 0x40000);
    // File 4, the last of five, wraps to 0 only because it is full.
    ASSERT_EQ(0u, m_logger.WriteLastLogIndex(4));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"after four"));
    EXPECT_EQ(0, ReadSetting(ModuleIni(), L"LastLogIdx"));
    const LogFile zero = ReadLogFile(FileAt(0));
    ASSERT_EQ(1u, zero.lines.size());
    EXPECT_NE(std::wstring::npos, zero.lines[0].find(L"after four"));
}

TEST_F(FileLogger, VanishedCurrentFileIsMadeAgain)
{
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    ASSERT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"one"));
    ASSERT_EQ(0u, m_logger.WriteLastLogIndex(1));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"two"));
    // Deleting the current file between lines makes the next line create it again at the same
    // index with a new mark; the index and file 0 stay untouched.
    ASSERT_TRUE(DeleteFileW(FileAt(1).c_str()));
    EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"three"));
    const LogFile one = ReadLogFile(FileAt(1));
    EXPECT_TRUE(one.byteOrderMark);
    ASSERT_EQ(1u, one.lines.size());
    EXPECT_NE(std::wstring::npos, one.lines[0].find(L"three"));
    EXPECT_EQ(1, ReadSetting(ModuleIni(), L"LastLogIdx"));
    EXPECT_EQ(1u, ReadLogFile(FileAt(0)).lines.size());
}

TEST_F(FileLogger, FolderThatCannotBeMadeStopsTheLoggerUntilReset)
{
    // A file where the application folder belongs (the module folder cannot be made in it), or
    // where the module folder itself belongs (the tree counts it as made).
    for (const bool atModuleFolder : {false, true})
    {
        SCOPED_TRACE(atModuleFolder ? "a file at the module folder" : "a file at the application folder");
        const std::wstring blocker = atModuleFolder ? Folder() : AppFolder();
        ASSERT_TRUE(CreateDirectoryTree(FolderOf(blocker).c_str()));
        WriteBytes(blocker, {'x'});
        ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
        EXPECT_TRUE(m_logger.IsLevelEnabled(5));
        // A folder that cannot be made costs this line with ERROR_INVALID_PARAMETER and switches
        // the whole logger off, unlike a held lock, which costs only one line.
        EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.LogCritical(nullptr, nullptr, 0, L"lost"));
        EXPECT_FALSE(m_logger.IsLevelEnabled(5));
        EXPECT_FALSE(m_logger.IsEnabled());
        EXPECT_EQ(1u, ReadBytes(blocker).size()) << "the file in the way is left alone";
        ASSERT_TRUE(DeleteFileW(blocker.c_str()));
        // Removing the obstacle does not help: the logger stays off and makes no folder until it
        // is uninitialised and initialised again.
        EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.LogCritical(nullptr, nullptr, 0, L"no retry"));
        EXPECT_FALSE(Exists(Folder()));

        ASSERT_EQ(0u, m_logger.Uninitialize());
        ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
        EXPECT_TRUE(m_logger.IsLevelEnabled(5));
        EXPECT_EQ(0u, m_logger.LogCritical(nullptr, nullptr, 0, L"after the reset"));
        EXPECT_EQ(1u, ReadLogFile(FileAt(0)).lines.size());
        ASSERT_EQ(0u, m_logger.Uninitialize());
        // Cleared here so that the second pass starts without folders, since SetUp runs only once
        // per test.
        RemoveTree(AppFolder());
    }
}

TEST_F(FileLogger, InitializeOnceUntilUninitialize)
{
    WriteSetting(ModuleIni(), L"Severity", 2);
    // An empty application name or an empty suffix is refused; other tests show that null is
    // accepted for both.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Initialize(L"", nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Initialize(App, nullptr, L"", nullptr));
    EXPECT_EQ(ETWLogging::LOGGER_NOT_INITIALIZED, m_logger.Uninitialize())
        << "a failed Initialize leaves it uninitialised";
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    // The severity comes from the log.ini written before Initialize.
    EXPECT_EQ(2u, m_logger.GetSeverity());
    // A second Initialize is refused and keeps the first one's state.
    EXPECT_EQ(ETWLogging::LOGGER_ALREADY_INITIALIZED, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    m_logger.SetSeverity(5);
    m_logger.SetMaxEntries(50);
    ASSERT_EQ(0u, m_logger.Uninitialize());
    // Uninitialize drops the values set through SetSeverity and SetMaxEntries and returns both to
    // 3.
    EXPECT_EQ(3u, m_logger.GetSeverity());
    EXPECT_EQ(3u, m_logger.GetMaxEntries());
    EXPECT_EQ(ETWLogging::LOGGER_NOT_INITIALIZED, m_logger.Uninitialize());
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    EXPECT_EQ(2u, m_logger.GetSeverity()) << "settings are read again";
}

TEST_F(FileLogger, NamesThatWouldLeaveTheLogFolderAreRefused)
{
    const std::wstring korvel = ProgramDataFolder() + L"\\Korvel";
    const std::wstring places[] = {korvel + L"\\ZodEscape", ProgramDataFolder() + L"\\ZodEscape",
                                   L"C:\\ZodEscape", KrLogsFolder() + L"\\ZodEscape"};
    for (const std::wstring& place : places)
        RemoveTree(place); // an escape of an earlier, faulty build

    // Each name would lead outside the log folder or is not a plain folder name: parent references
    // with either slash, an absolute or extended-length path, an alternate data stream, or a
    // wildcard.
    const wchar_t* names[] = {L"..",
                              L"..\\..\\ZodEscape",
                              L"x\\..\\..\\ZodEscape",
                              L"../ZodEscape",
                              L"C:\\ZodEscape",
                              L"\\\\?\\C:\\ZodEscape",
                              L"ZodEscape:stream",
                              L"ZodEscape*"};
    for (const wchar_t* name : names)
    {
        EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Initialize(name, nullptr, nullptr, nullptr))
            << std::string(name, name + wcslen(name));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.Initialize(App, nullptr, name, nullptr))
            << std::string(name, name + wcslen(name));
        // Every Initialize in the loop fails, so the logger stays uninitialised and refuses lines
        // as well.
        EXPECT_EQ(ERROR_INVALID_PARAMETER, m_logger.LogNormal(nullptr, nullptr, 0, L"nowhere"));
    }
    for (const std::wstring& place : places)
        EXPECT_FALSE(Exists(place)) << std::string(place.begin(), place.end());
    EXPECT_FALSE(Exists(AppFolder()));
    EXPECT_EQ(ETWLogging::LOGGER_NOT_INITIALIZED, m_logger.Uninitialize());
}

// More than any one line takes: lines of this many bytes beyond what a file lacks of its size limit
// cannot all have gone into it.
constexpr size_t LongerThanALine = 1000;

// Line numbers of each writer whose Write was refused.
using Refused = std::map<int, std::set<int>>;

size_t Count(const Refused& refused)
{
    size_t count = 0;
    for (const auto& [writer, lines] : refused)
        count += lines.size();
    return count;
}

// Lines of the form "<writer> <number>" after the logger's prefix: every line whose Write returned 0
// must be there once, whole, and no refused line at all. Gives the bytes of the lines found.
size_t ExpectEveryWrittenLineOnce(const std::vector<std::wstring>& files, int writers, int linesEach,
                                  const Refused& refused = {})
{
    // Keyed by writer, then line number. A second insert of the same pair fails, which reports a
    // duplicated line.
    std::map<int, std::set<int>> seen;
    size_t bytes = 0;
    // The whole rest of the line after the timestamp must be one writer's text. A line mixed with
    // another or cut short does not match and is reported as torn.
    static const std::wregex body(LR"(^ -- \(Normal\)\$ .*\]\$ writer (\d+) line (\d+)$)");
    for (const std::wstring& path : files)
    {
        // Files that were never reached, such as later rotation indexes, are skipped rather than
        // failed.
        if (!Exists(path))
            continue;
        const LogFile file = ReadLogFile(path);
        EXPECT_TRUE(file.byteOrderMark) << std::string(path.begin(), path.end());
        EXPECT_EQ(1u, file.byteOrderMarks) << std::string(path.begin(), path.end());
        // A non-empty rest would be a line cut off mid-write.
        EXPECT_EQ(L"", file.rest);
        for (const std::wstring& line : file.lines)
        {
            if (line.rfind(L"o", 0) == 0)
                continue; // filler of a prepared file
            std::wsmatch match;
            const std::wstring rest = AfterTimestamp(line);
            if (!std::regex_match(rest, match, body))
            {
                ADD_FAILURE() << "torn line: " << std::string(line.begin(), line.end());
                continue;
            }
            // Counts the line in UTF-16 with its CR LF: a 60-character line adds (60 + 2) × 2 =
            // 124 bytes. Filler lines are not counted.
            bytes += (line.size() + 2) * sizeof(wchar_t);
            EXPECT_TRUE(seen[std::stoi(match[1].str())].insert(std::stoi(match[2].str())).second)
                << "line written twice";
        }
    }
    for (int w = 0; w < writers; ++w)
    {
        const auto found = refused.find(w);
        std::set<int> expected;
        for (int i = 0; i < linesEach; ++i)
            if (found == refused.end() || found->second.count(i) == 0)
                expected.insert(i);
        EXPECT_EQ(expected, seen[w]) << "writer " << w << ": the lines written, and no refused one";
    }
    return bytes;
}

TEST_F(FileLogger, ThreadsOfOneLoggerLoseNoLine)
{
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    // Eight threads write 150 lines each through one shared logger. No file is prepared near the
    // limit, so all lines are expected in file 0 and none may be refused.
    constexpr int threads = 8, lines = 150;
    std::vector<std::thread> pool;
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i)
                failures[t] += m_logger.LogNormal(nullptr, nullptr, 0, L"writer %d line %d", t, i) != 0;
        });
    for (std::thread& thread : pool)
        thread.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(0, failures[t]);
    ExpectEveryWrittenLineOnce({FileAt(0)}, threads, lines);
}

// Several loggers of one folder in one process, each with its own lock and handles; the
// writing starts just below the size limit, so the rotation happens while the others write. A line
// may be refused after the bounded wait for the folder's lock (a heavily loaded machine), and only
// that way.
TEST_F(FileLogger, LoggersOfOneFolderShareTheRotation)
{
    constexpr int loggers = 4, lines = 150;
    constexpr size_t below = 6000;
    // File 0 starts 6000 bytes short of the limit, so the rotation happens while the four loggers
    // are writing.
    MakeFile(FileAt(0), 0x40000 - below);
    std::vector<std::unique_ptr<CLogging>> set;
    for (int l = 0; l < loggers; ++l)
    {
        set.push_back(std::make_unique<CLogging>());
        // Every logger is initialised on this thread before any writing starts.
        ASSERT_EQ(0u, set.back()->Initialize(App, nullptr, nullptr, nullptr));
    }
    std::vector<std::thread> pool;
    std::vector<std::vector<std::pair<int, uint32_t>>> failures(loggers);
    for (int l = 0; l < loggers; ++l)
        pool.emplace_back([&, l] {
            for (int i = 0; i < lines; ++i)
                if (const uint32_t code = set[l]->LogNormal(nullptr, nullptr, 0, L"writer %d line %d", l, i))
                    failures[l].push_back({i, code});
        });
    for (std::thread& thread : pool)
        thread.join();
    Refused refused;
    for (int l = 0; l < loggers; ++l)
        for (const auto& [line, code] : failures[l])
        {
            // ERROR_TIMEOUT, from the bounded wait, is the only accepted failure; any other code
            // fails the test for that line.
            EXPECT_EQ(static_cast<uint32_t>(ERROR_TIMEOUT), code) << "writer " << l << " line " << line;
            refused[l].insert(line);
        }
    // Stored as a property in the test report and printed as well, since refusals are allowed but
    // worth seeing.
    RecordProperty("refused_lines", static_cast<int>(Count(refused)));
    std::cout << "lines refused after the bounded wait: " << Count(refused) << " of " << loggers * lines
              << "\n";
    const size_t written = ExpectEveryWrittenLineOnce({FileAt(0), FileAt(1)}, loggers, lines, refused);
    EXPECT_FALSE(Exists(FileAt(2)));
    // A file below the limit takes a whole line, so file 0 holds at most its missing 6000 bytes
    // plus one line. If more than 6000 + 1000 bytes of lines were found, some went to file 1, so
    // the index must be 1 and file 0 must be at or past the limit. With many refusals less may
    // have been written, and the check is skipped.
    if (written > below + LongerThanALine)
    {
        EXPECT_EQ(1, ReadSetting(ModuleIni(), L"LastLogIdx")) << "the lines crossed the size limit";
        EXPECT_GE(ReadBytes(FileAt(0)).size(), 0x40000u);
    }
}

TEST_F(FileLogger, ProcessesWritingAtOnceLoseNoLineAcrossRotation)
{
    constexpr int writers = 4, lines = 300;
    constexpr size_t below = 20000;
    const std::wstring module = L"filelogger_writer";
    // MaxEntries 10 leaves room for several rotations without wrapping back to file 0.
    WriteSetting(ModuleIni(module), L"MaxEntries", 10);
    // The writers run as filelogger_writer.exe, so their files go to that module's folder, not
    // this program's.
    MakeFile(FileAt(0, module), 0x40000 - below);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring helper = self;
    const std::wstring folder = helper.substr(0, helper.rfind(L'\\'));
    helper = folder + L"\\filelogger_writer.exe";
    const wchar_t* eventName = L"ZodFileLoggerTestStart";
    // A named manual-reset event: the children open it by name, and once set it stays set, so
    // every writer starts together however late it begins waiting.
    const HANDLE start = CreateEventW(nullptr, TRUE, FALSE, eventName);
    ASSERT_NE(nullptr, start);

    std::vector<PROCESS_INFORMATION> processes;
    std::vector<std::wstring> refusedFiles;
    for (int w = 0; w < writers; ++w)
    {
        refusedFiles.push_back(folder + L"\\filelogger_writer_" + std::to_wstring(w) + L".refused");
        // A refused-lines file left by an earlier run would add false refusals.
        DeleteFileW(refusedFiles.back().c_str());
        // Arguments: the application name, the writer index, the line count, the start event's
        // name, and the file where the writer lists the numbers of its refused lines.
        std::wstring command = L"\"" + helper + L"\" " + App + L" " + std::to_wstring(w) + L" " +
                               std::to_wstring(lines) + L" " + eventName + L" \"" + refusedFiles.back() +
                               L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info))
            << GetLastError();
        CloseHandle(info.hThread);
        processes.push_back(info);
    }
    // Set only after every writer started, so all of them write at once.
    SetEvent(start);
    for (const PROCESS_INFORMATION& info : processes)
    {
        // Up to two minutes per writer; a writer still running then fails the wait.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 120000));
        // 99 stays if GetExitCodeProcess fails, and the check below then reports it.
        DWORD code = 99;
        GetExitCodeProcess(info.hProcess, &code);
        EXPECT_EQ(0u, code) << "lines whose Write failed other than by the bounded wait, or a start failure";
        CloseHandle(info.hProcess);
    }
    CloseHandle(start);

    Refused refused;
    for (int w = 0; w < writers; ++w)
    {
        const std::vector<uint8_t> bytes = ReadBytes(refusedFiles[static_cast<size_t>(w)]);
        std::istringstream numbers(std::string(bytes.begin(), bytes.end()));
        // The refused-lines file is read as whitespace-separated line numbers.
        for (int line; numbers >> line;)
            refused[w].insert(line);
        DeleteFileW(refusedFiles[static_cast<size_t>(w)].c_str());
    }
    RecordProperty("refused_lines", static_cast<int>(Count(refused)));
    std::cout << "lines refused after the bounded wait: " << Count(refused) << " of " << writers * lines
              << "\n";

    std::vector<std::wstring> files;
    for (uint32_t i = 0; i < 10; ++i)
        files.push_back(FileAt(i, module));
    const size_t written = ExpectEveryWrittenLineOnce(files, writers, lines, refused);
    const int last = ReadSetting(ModuleIni(module), L"LastLogIdx");
    // The same threshold as the in-process test, with 20000 missing bytes instead of 6000.
    if (written > below + LongerThanALine)
    {
        EXPECT_GE(last, 1) << "the writers crossed the size limit";
    }
    // Files up to the stored index must exist and the next one must not: rotation neither skips an
    // index nor runs ahead of the index.
    for (int i = 0; i <= last; ++i)
        EXPECT_TRUE(Exists(files[static_cast<size_t>(i)])) << i;
    EXPECT_FALSE(Exists(files[static_cast<size_t>(last + 1)]));
}

// Another process that holds a folder's lock file until released.
class LockHolder
{
public:
    LockHolder(const std::wstring& lockFile, const char* how)
    {
        // Event names carry this process's id and a running count, so no two holders share events,
        // neither in one run nor across test processes running in parallel.
        const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++s_count);
        const std::wstring readyName = L"ZodLockHolderReady-" + id,
                           releaseName = L"ZodLockHolderRelease-" + id;
        m_ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        m_release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
        // The helper is started with --hold, the lock file, how to hold it ("lock" or "open") and
        // the two event names.
        std::wstring command = L"\"" + WriterProgram() + L"\" --hold \"" + lockFile + L"\" " +
                               std::wstring(how, how + strlen(how)) + L" " + readyName + L" " + releaseName;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &m_process))
            return;
        CloseHandle(m_process.hThread);
        const HANDLE either[] = {m_ready, m_process.hProcess};
        // Waits for the ready event or the helper's exit, whichever comes first. Only the ready
        // event (index 0) counts as holding, so a helper that exits early, or is still not ready
        // after 60 seconds, leaves Holding false.
        m_holding = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    ~LockHolder() { Release(); }
    bool Holding() const { return m_holding; }
    // Tells the holder to let go, without waiting for it.
    void LetGo() { SetEvent(m_release); }
    // The holder's exit code once it let go.
    DWORD Release()
    {
        DWORD code = 99;
        // A second call, or the destructor after an explicit Release, finds the handle cleared and
        // just returns 99.
        if (m_process.hProcess != nullptr)
        {
            LetGo();
            WaitForSingleObject(m_process.hProcess, 60000);
            // The exit code is read even if the wait timed out; a helper still running then
            // reports STILL_ACTIVE rather than 0.
            GetExitCodeProcess(m_process.hProcess, &code);
            CloseHandle(m_process.hProcess);
            m_process.hProcess = nullptr;
        }
        return code;
    }

private:
    static std::wstring WriterProgram() { return ZodTest::ProgramFolder() + L"\\filelogger_writer.exe"; }

    // Counts the holders made in this process; declared inline, so it needs no separate
    // definition.
    static inline int s_count = 0;
    HANDLE m_ready = nullptr;
    HANDLE m_release = nullptr;
    PROCESS_INFORMATION m_process{};
    bool m_holding = false;
};

// The logger initialised and past its first line ("before"), then another process holding its
// folder's lock file; null when a step failed.
std::unique_ptr<LockHolder> HoldAfterALine(CLogging& logger, const std::wstring& folder, const char* how)
{
    // The first line makes the folder and its lock file, which the holder then opens. It also
    // shows that the logger worked before the hold.
    if (logger.Initialize(App, nullptr, nullptr, nullptr) != 0 ||
        logger.LogNormal(nullptr, nullptr, 0, L"before") != 0)
        return nullptr;
    auto holder = std::make_unique<LockHolder>(folder + L"\\" + internal::LogLockFileName, how);
    // Null when the holder could not start or never reported that it holds the lock.
    return holder->Holding() ? std::move(holder) : nullptr;
}

// Another process that holds the folder's lock, or has its lock file open sharing nothing: either
// costs the line after the bounded wait, and the next line goes through once it let go.
TEST_F(FileLogger, AHeldFolderLockCostsOneLineAfterABoundedWait)
{
    for (const char* how : {"lock", "open"})
    {
        SCOPED_TRACE(how);
        const std::unique_ptr<LockHolder> held = HoldAfterALine(m_logger, Folder(), how);
        ASSERT_TRUE(held) << "the first line, or the holder, failed";
        LockHolder& holder = *held;

        const ULONGLONG start = GetTickCount64();
        // The line waits the whole bound for the lock and is then given up with ERROR_TIMEOUT.
        EXPECT_EQ(static_cast<uint32_t>(ERROR_TIMEOUT), m_logger.LogNormal(nullptr, nullptr, 0, L"held off"));
        const ULONGLONG waited = GetTickCount64() - start;
        EXPECT_GE(waited, internal::LogFolderLockWaitMs - 100) << "tried for the whole bound";
        EXPECT_LT(waited, internal::LogFolderLockWaitMs + 1500) << "and no longer";
        // Unlike a folder that cannot be made, a held lock leaves the logger enabled.
        EXPECT_TRUE(m_logger.IsLevelEnabled(LogLevelError)) << "the logger itself is not stopped";

        // The helper is expected to exit with 0 once it lets go.
        EXPECT_EQ(0u, holder.Release());
        EXPECT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"after %s", L"release"));
        // Uninitialised so that the next pass's HoldAfterALine can initialise the logger again.
        ASSERT_EQ(0u, m_logger.Uninitialize());
    }
    const LogFile file = ReadLogFile(FileAt(0));
    // Each of the two passes leaves "before" and then "after release" in file 0, while the
    // held-off lines are absent.
    ASSERT_EQ(4u, file.lines.size()) << "only the held-off lines are missing";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(std::wstring::npos, file.lines[i].find(i % 2 == 0 ? L"before" : L"after release")) << i;
}

// A line that finds the lock held waits for it: once the holder lets go, part-way through the bound,
// the line goes in, after about the hold.
TEST_F(FileLogger, ALineWaitsForAFolderLockThatIsLetGoWithinTheBound)
{
    constexpr DWORD HoldMs = 300;
    for (const char* how : {"lock", "open"})
    {
        SCOPED_TRACE(how);
        const std::unique_ptr<LockHolder> held = HoldAfterALine(m_logger, Folder(), how);
        ASSERT_TRUE(held) << "the first line, or the holder, failed";
        LockHolder& holder = *held;

        const ULONGLONG start = GetTickCount64();
        // Lets go 300 ms in, while the main thread is inside LogNormal waiting for the lock.
        std::thread letGo([&holder] {
            Sleep(HoldMs);
            holder.LetGo();
        });
        const std::wstring text = L"during the " + std::wstring(how, how + strlen(how)) + L" hold";
        const uint32_t code = m_logger.LogNormal(nullptr, nullptr, 0, L"%s", text.c_str());
        const ULONGLONG waited = GetTickCount64() - start;
        letGo.join();
        EXPECT_EQ(0u, code);
        // The wait lasts at least the hold, less 50 ms, and stays well under the bound, so the
        // line went in when the lock came free rather than at the end of the wait.
        EXPECT_GE(waited, HoldMs - 50) << "the line waited for the holder";
        EXPECT_LT(waited, internal::LogFolderLockWaitMs - 500) << "and went in soon after it let go";
        EXPECT_EQ(0u, holder.Release());
        ASSERT_EQ(0u, m_logger.Uninitialize());
    }
    const LogFile file = ReadLogFile(FileAt(0));
    EXPECT_EQ(L"", file.rest);
    for (const wchar_t* text : {L"during the lock hold", L"during the open hold"})
    {
        size_t found = 0;
        for (const std::wstring& line : file.lines)
            found += line.size() >= wcslen(text) &&
                     line.compare(line.size() - wcslen(text), wcslen(text), text) == 0;
        EXPECT_EQ(1u, found) << std::string(text, text + wcslen(text));
    }
    // Four lines: "before" and the held line from each pass.
    EXPECT_EQ(4u, file.lines.size());
}

// The logger keeps no file of its folder open between lines, its lock file included: a user can
// delete them all while the logger lives, and the next line makes what it needs anew.
TEST_F(FileLogger, BetweenLinesEveryFileOfTheFolderCanBeDeleted)
{
    WriteSetting(ModuleIni(), L"MaxEntries", 5);
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    for (const wchar_t* text : {L"one", L"two"})
    {
        SCOPED_TRACE(std::string(text, text + wcslen(text)));
        ASSERT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, text));
        std::set<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((Folder() + L"\\*").c_str(), &found);
        ASSERT_NE(INVALID_HANDLE_VALUE, search);
        do
        {
            // Directories, including "." and "..", are left out.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                names.insert(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        const std::wstring logName = FileAt(0).substr(Folder().size() + 1);
        // After a line, both the lock file and the current log file exist, so both are among the
        // files deleted.
        EXPECT_EQ(1u, names.count(internal::LogLockFileName));
        EXPECT_EQ(1u, names.count(logName));
        for (const std::wstring& name : names)
            EXPECT_TRUE(DeleteFileW((Folder() + L"\\" + name).c_str()))
                << std::string(name.begin(), name.end()) << ": " << GetLastError();
        EXPECT_FALSE(Exists(FileAt(0)));
    }
    // With everything gone, the next line makes the lock file and file 0 anew.
    ASSERT_EQ(0u, m_logger.LogNormal(nullptr, nullptr, 0, L"three"));
    const LogFile file = ReadLogFile(FileAt(0));
    EXPECT_TRUE(file.byteOrderMark);
    ASSERT_EQ(1u, file.lines.size()) << "a new file for the next line";
    EXPECT_NE(std::wstring::npos, file.lines[0].find(L"three"));
    EXPECT_TRUE(Exists(Folder() + L"\\" + internal::LogLockFileName));
}

TEST_F(FileLogger, InitializeWithAHeldLockReadsTheSettingsButRewritesNothing)
{
    // 1 is not a valid count; the logger is expected to correct it to 3.
    WriteSetting(ModuleIni(), L"MaxEntries", 1);
    {
        LockHolder holder(Folder() + L"\\" + internal::LogLockFileName, "lock");
        ASSERT_TRUE(holder.Holding());
        const ULONGLONG start = GetTickCount64();
        ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
        // Initialize waits for the lock at most the bound plus a margin, and still succeeds.
        EXPECT_LT(GetTickCount64() - start, internal::LogFolderLockWaitMs + 1500ull);
        EXPECT_EQ(3u, m_logger.GetMaxEntries()) << "the invalid value is corrected for this logger";
        EXPECT_EQ(1, ReadSetting(ModuleIni(), L"MaxEntries"))
            << "the file is not rewritten without its folder's lock";
        EXPECT_EQ(0u, holder.Release());
    }
    ASSERT_EQ(0u, m_logger.Uninitialize());
    ASSERT_EQ(0u, m_logger.Initialize(App, nullptr, nullptr, nullptr));
    // Once the lock is free, a fresh Initialize writes the corrected value back to log.ini.
    EXPECT_EQ(3, ReadSetting(ModuleIni(), L"MaxEntries")) << "rewritten once the lock is free";
}

} // namespace
