// The file logger's parts that touch no machine-wide file: line format, names, setters, per-level
// calls, and the state a failed Initialize leaves (with a ProgramData folder of the test's own).
#include "etwlogging/FileLogger.h"
#include "etwlogging/ErrorCodes.h"

#include "tests/filelogger/LogFolders.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ETWLogging;
using namespace ETWLogging::internal;

namespace
{

// Fixes the date at 7 March 2024 and sets only the clock fields. Every other field, milliseconds
// and weekday included, stays zero.
SYSTEMTIME Time(WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// Sets the time to 13:05:09 and takes the given option bits and image name. Process id 4242 and
// thread id 77 are the numbers the expected "[PID: 4242 TID:   77]" part shows.
LogLineContext Context(uint32_t options, const wchar_t* image = L"host.exe")
{
    return LogLineContext{Time(13, 5, 9), options, image, 4242, 77};
}

// Starts out as "untouched" so that a refused call still yields a known string. The returned
// status is checked against expected, which is 0 unless given.
std::wstring Compose(const LogLineContext& context, const wchar_t* file, const wchar_t* function,
                     int32_t line, LogLevel level, const wchar_t* text, uint32_t expected = 0)
{
    std::wstring out = L"untouched";
    EXPECT_EQ(expected, ComposeLogLine(context, file, function, line, level, text, out));
    return out;
}

TEST(LogTimestamp, TwelveHourClock)
{
    // Hour 0 shows as 12 AM, 12 as 12 PM and 13 as 01 PM. Each stamp ends in '$'.
    const struct
    {
        WORD hour, minute, second;
        const wchar_t* expected;
    } cases[] = {
        {0, 0, 0, L"03/07/2024 12:00:00 AM$"},    {0, 59, 59, L"03/07/2024 12:59:59 AM$"},
        {1, 2, 3, L"03/07/2024 01:02:03 AM$"},    {11, 59, 59, L"03/07/2024 11:59:59 AM$"},
        {12, 0, 0, L"03/07/2024 12:00:00 PM$"},   {13, 5, 0, L"03/07/2024 01:05:00 PM$"},
        {23, 59, 59, L"03/07/2024 11:59:59 PM$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, FormatLogTimestamp(Time(c.hour, c.minute, c.second))) << c.hour;

    // Month, day and time fields are padded to two digits, but the year is not padded: 999 prints
    // as "999".
    SYSTEMTIME t = Time(9, 8, 7);
    t.wMonth = 12;
    t.wDay = 31;
    t.wYear = 999;
    EXPECT_EQ(L"12/31/999 09:08:07 AM$", FormatLogTimestamp(t));
}

TEST(LogField, KeepsTheFirstCharactersRightAligned)
{
    // Short values are padded with blanks on the left up to the width, and long ones keep their
    // first characters. For example, 16 letters at width 9 leave "abcdefghi", and an empty value
    // gives all blanks.
    EXPECT_EQ(L"      abc", FitLogField(L"abc", 9));
    EXPECT_EQ(L"abcdefghi", FitLogField(L"abcdefghi", 9));
    EXPECT_EQ(L"abcdefghi", FitLogField(L"abcdefghijklmnop", 9));
    EXPECT_EQ(L"   ", FitLogField(L"", 3));
}

TEST(LogLine, DefaultOptionsWithAndWithoutImage)
{
    // Bit 0x10 alone adds the image part: "host.exe" has 8 characters and is padded to 15 inside
    // the brackets.
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Normal)$ [       host.exe]$ hello\r\n",
              Compose(Context(0x10), nullptr, nullptr, 0, 1, L"hello"));
    // A module was given: the image part is empty but its space stays.
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Normal)$  hello\r\n",
              Compose(Context(0x10, nullptr), nullptr, nullptr, 0, 1, L"hello"));
    // With options 0, the given file, function and line are not shown, so the option bits, not the
    // presence of values, choose the parts.
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Normal)$ hello\r\n",
              Compose(Context(0), L"C:\\src\\a.cpp", L"F", 3, 1, L"hello"));
}

TEST(LogLine, EveryPartInItsFixedOrder)
{
    const std::wstring function50(50, L'f');
    // The image keeps its first 15 characters. The file keeps only the name after the last
    // backslash, 15 characters padded to 20. The line is padded to 5, the TID to 4, and the
    // 50-character function is cut to 40 before "()".
    const std::wstring expected =
        L"03/07/2024 01:05:09 PM$ -- (Error)$ [averyveryverylo]$ [PID: 4242 TID:   77]$ "
        L"[     LoggingTest.cpp:  123]$ [" +
        std::wstring(40, L'f') + L"()]$ text\r\n";
    // The 0x3D options hold the image bit 0x10, the file bit 0x08 and the function bit 0x20 used
    // in the other tests, plus 0x04 and 0x01. Level 4 is shown as Error.
    EXPECT_EQ(expected, Compose(Context(0x3D, L"averyveryverylongname.exe"),
                                L"D:\\work\\src\\LoggingTest.cpp", function50.c_str(), 123, 4, L"text"));
    // Bits that only matter elsewhere, or nowhere, change nothing.
    EXPECT_EQ(expected, Compose(Context(0xFFFFFFFF, L"averyveryverylongname.exe"),
                                L"D:\\work\\src\\LoggingTest.cpp", function50.c_str(), 123, 4, L"text"));
}

TEST(LogLine, SetBitsWithNothingToShowLeaveTheirSpace)
{
    // 0x28 sets the function bit 0x20 and the file bit 0x08. A null file and an empty function
    // each leave one blank, giving three blanks before the text instead of one.
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Warning)$   x\r\n",
              Compose(Context(0x28), nullptr, L"", 1, 2, L"x"));
    // A negative line number is printed with its sign, padded to 5 like any other.
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Warning)$ [         noslash.cpp:   -5]$ x\r\n",
              Compose(Context(0x08), L"noslash.cpp", nullptr, -5, 2, L"x"))
        << "a name without folders is used whole";
}

TEST(LogLine, LevelNamesAndRefusedLevels)
{
    // Levels 3 and 6 both print as "Information".
    const wchar_t* names[] = {L"Normal", L"Warning", L"Information", L"Error", L"Critical", L"Information"};
    for (LogLevel level = 1; level <= 6; ++level)
        EXPECT_EQ(std::wstring(L"03/07/2024 01:05:09 PM$ -- (") + names[level - 1] + L")$ t\r\n",
                  Compose(Context(0), nullptr, nullptr, 0, level, L"t"));
    // Levels outside 1 to 6 are refused with ERROR_INVALID_PARAMETER, and only the code is checked
    // here.
    for (LogLevel level : {0u, 7u, 0xFFFFFFFFu})
        Compose(Context(0), nullptr, nullptr, 0, level, L"t", ERROR_INVALID_PARAMETER);
    // Empty text is refused the same way as null text.
    Compose(Context(0), nullptr, nullptr, 0, 1, L"", ERROR_INVALID_PARAMETER);
    Compose(Context(0), nullptr, nullptr, 0, 1, nullptr, ERROR_INVALID_PARAMETER);
}

TEST(LogLine, LineEnd)
{
    // Text that already ends in "\n" is kept as is; otherwise "\r\n" is added. A lone trailing
    // "\r" therefore becomes "\r\r\n".
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Normal)$ done\n",
              Compose(Context(0), nullptr, nullptr, 0, 1, L"done\n"));
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Normal)$ done\r\n",
              Compose(Context(0), nullptr, nullptr, 0, 1, L"done\r\n"));
    EXPECT_EQ(L"03/07/2024 01:05:09 PM$ -- (Normal)$ done\r\r\n",
              Compose(Context(0), nullptr, nullptr, 0, 1, L"done\r"));
}

TEST(LogNames, OnlyPlainFileNamesAreSafe)
{
    // Dots inside a name, leading dots followed by letters, blanks, underscores and hyphens are
    // all accepted.
    for (const wchar_t* name : {L"App", L"Raradezod", L"a.b", L"a..b", L"..a", L"name with blanks", L"x_1-2"})
        EXPECT_TRUE(IsSafeLogName(name)) << name;
    // Refused names are empty ones, names made only of dots or of dots and a blank, and names with
    // a slash, backslash, colon, wildcard, pipe, angle bracket, quote or tab.
    for (const wchar_t* name : {L"", L".", L"..", L"...", L". .", L"..\\..\\x", L"a\\b", L"a/b", L"../x",
                                L"C:x", L"C:", L"x:stream", L"a*", L"a?", L"a|b", L"<a>", L"\"a\"", L"a\tb"})
        EXPECT_FALSE(IsSafeLogName(name)) << name;
}

// Stands in for the file: keeps what the per-level calls hand to Write.
class CapturingLogger : public CLogging
{
public:
    // Returns 1234 so a test can see that a per-level call hands back Write's result unchanged.
    uint32_t Write(const wchar_t*, const wchar_t*, int32_t line, LogLevel level, const wchar_t* text) override
    {
        writes.push_back({level, line, text});
        return 1234;
    }
    struct Written
    {
        LogLevel level;
        int32_t line;
        std::wstring text;
    };
    std::vector<Written> writes;
};

TEST(FileLoggerCalls, PerLevelOperationsPassTheirLevelAndIgnoreTheThreshold)
{
    CapturingLogger logger;
    // Disabling the logger changes nothing here. Levels 1 and 2 are also below the default
    // severity of 3, yet all five calls still write.
    logger.SetEnabled(false);
    // "%s-%d" with "a" and 1 formats to "a-1", and "%S" takes a narrow string.
    EXPECT_EQ(1234u, logger.LogNormal(L"f", L"g", 1, L"%s-%d", L"a", 1));
    EXPECT_EQ(1234u, logger.LogWarning(L"f", L"g", 2, L"%s", L"b"));
    EXPECT_EQ(1234u, logger.LogInformation(L"f", L"g", 3, L"%c", L'c'));
    EXPECT_EQ(1234u, logger.LogError(L"f", L"g", 4, L"%S", "d"));
    EXPECT_EQ(1234u, logger.LogCritical(L"f", L"g", 5, L"e"));
    ASSERT_EQ(5u, logger.writes.size());
    const LogLevel levels[] = {1, 2, 3, 4, 5};
    const wchar_t* texts[] = {L"a-1", L"b", L"c", L"d", L"e"};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(levels[i], logger.writes[i].level);
        EXPECT_EQ(static_cast<int32_t>(i + 1), logger.writes[i].line);
        EXPECT_EQ(texts[i], logger.writes[i].text);
    }
}

TEST(FileLoggerCalls, TextIsCutTo4159Characters)
{
    CapturingLogger logger;
    // 4159 characters pass whole. The 5000-character text keeps only its first 4159.
    const std::wstring exact(4159, L'x');
    const std::wstring longer(5000, L'y');
    logger.LogNormal(nullptr, nullptr, 0, L"%s", exact.c_str());
    logger.LogNormal(nullptr, nullptr, 0, L"%s", longer.c_str());
    ASSERT_EQ(2u, logger.writes.size());
    EXPECT_EQ(exact, logger.writes[0].text);
    EXPECT_EQ(longer.substr(0, 4159), logger.writes[1].text);
}

TEST(FileLoggerCalls, LogHonoursEnableAndThreshold)
{
    CapturingLogger logger;
    // At the default severity of 3, level 2 is dropped and level 3 is written.
    logger.Log(2, nullptr, nullptr, 0, L"below");
    logger.Log(3, nullptr, nullptr, 0, L"at %d", 3);
    logger.SetEnabled(false);
    EXPECT_FALSE(logger.IsEnabled());
    // While disabled, even level 5 is dropped.
    logger.Log(5, nullptr, nullptr, 0, L"disabled");
    logger.SetEnabled(true);
    EXPECT_TRUE(logger.IsEnabled());
    ASSERT_EQ(1u, logger.writes.size());
    EXPECT_EQ(L"at 3", logger.writes[0].text);
    EXPECT_FALSE(logger.IsLevelEnabled(2));
    EXPECT_TRUE(logger.IsLevelEnabled(3));
}

TEST(FileLoggerSetters, ClampAndDefaults)
{
    CLogging logger;
    // The defaults are a maximum size of 0x40000, 3 entries, severity 3 and enabled.
    EXPECT_EQ(0x40000u, logger.GetMaxSize());
    EXPECT_EQ(3u, logger.GetMaxEntries());
    EXPECT_EQ(3u, logger.GetSeverity());
    EXPECT_TRUE(logger.IsEnabled());
    const struct
    {
        uint32_t in, entries, size;
    } cases[] = {{0, 2, 0x40000},           {1, 2, 0x40000},
                 {2, 2, 0x40000},           {100, 100, 0x40000},
                 {101, 100, 0x40000},       {0x40000, 100, 0x40000},
                 {0x80000, 100, 0x80000},   {0xA00000, 100, 0xA00000},
                 {0xA00001, 100, 0xA00000}, {0xFFFFFFFF, 100, 0xA00000}};
    for (const auto& c : cases)
    {
        logger.SetMaxEntries(c.in);
        logger.SetMaxSize(c.in);
        EXPECT_EQ(c.entries, logger.GetMaxEntries()) << c.in;
        EXPECT_EQ(c.size, logger.GetMaxSize()) << c.in;
    }
    // Start returns 0 on a logger that was never initialized. The two name getters then leave the
    // caller's string as it was.
    EXPECT_EQ(0u, logger.Start());
    std::wstring name = L"kept";
    logger.GetQualifiedName(name);
    logger.GetApplicationName(name);
    EXPECT_EQ(L"kept", name);
}

// The only test of this program that sets a severity: the process-wide last severity starts at 3.
TEST(FileLoggerSetters, SeverityIsClampedAndReturnsTheLastOneOfAnyLogger)
{
    CLogging first, second;
    // SetSeverity clamps to 1 through 6 and returns the severity last set by any logger in the
    // process, starting from 3. Here 0 becomes 1 and 7 becomes 6.
    EXPECT_EQ(3u, first.SetSeverity(0));
    EXPECT_EQ(1u, first.GetSeverity());
    EXPECT_EQ(1u, second.SetSeverity(7));
    EXPECT_EQ(6u, second.GetSeverity());
    EXPECT_EQ(6u, first.SetSeverity(4));
    EXPECT_EQ(4u, first.GetSeverity());
    // The returned value is shared, but each logger keeps its own severity, so second still has 6.
    EXPECT_EQ(6u, second.GetSeverity());
    // A level passes when it is at or above the logger's severity.
    EXPECT_TRUE(first.IsLevelEnabled(4));
    EXPECT_FALSE(first.IsLevelEnabled(3));
}

class CountedLogger : public CLogging
{
public:
    // Records its own destruction through a flag the test owns, so deletion can be checked without
    // touching freed memory.
    explicit CountedLogger(bool& destroyed) : m_destroyed(destroyed) {}
    ~CountedLogger() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

TEST(FileLoggerReferences, ReleaseToZeroDeletes)
{
    bool destroyed = false;
    // A new logger starts at a count of 0: the first AddRef returns 1, and the Release that
    // reaches 0 deletes the object.
    CLoggingIf* logger = new CountedLogger(destroyed);
    EXPECT_EQ(1, logger->AddRef());
    EXPECT_EQ(2, logger->AddRef());
    EXPECT_EQ(1, logger->Release());
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0, logger->Release());
    EXPECT_TRUE(destroyed);
}

// Logs under a ProgramData folder of the test's choosing; none at all while it is empty.
class RelocatedLogger : public CLogging
{
public:
    uint32_t GetProgramDataFolder(wchar_t* buffer, uint32_t size) override
    {
        // Refuses an empty folder, and a folder that would not fit in the buffer together with its
        // terminator.
        if (programData.empty() || programData.size() >= size)
            return ERROR_INVALID_PARAMETER;
        wcscpy(buffer, programData.c_str());
        return 0;
    }
    std::wstring programData;
};

// Names and settings are taken before the log folder is looked for: an Initialize that fails there
// must leave nothing of them for the next one.
TEST(FileLoggerState, FailedInitializeLeavesNothingOfItsNamesOrSettings)
{
    ZodTest::TempFolder folder;
    RelocatedLogger logger;
    logger.SetMaxEntries(50);
    logger.SetMaxSize(0x80000);
    logger.SetEnabled(false);
    // The empty folder makes Initialize fail after it has taken the names and settings.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, logger.Initialize(L"Stale", nullptr, L"old", nullptr));
    EXPECT_EQ(ETWLogging::LOGGER_NOT_INITIALIZED, logger.Uninitialize());
    // Entries, size and enabled are back at their defaults of 3, 0x40000 and enabled.
    EXPECT_EQ(3u, logger.GetMaxEntries());
    EXPECT_EQ(0x40000u, logger.GetMaxSize());
    EXPECT_TRUE(logger.IsEnabled());

    logger.programData = folder.Path();
    // With no names given, the executable's base name is used for both the subfolder and the file.
    ASSERT_EQ(0u, logger.Initialize(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, logger.LogNormal(nullptr, nullptr, 0, L"after the failure"));
    const std::wstring module = ZodTest::ExecutableBaseName();
    const std::wstring logs = folder / L"Korvel\\KRLOGS";
    // The path is ProgramData\Korvel\KRLOGS\<module>\<module>000.log.
    const ZodTest::LogFile file = ZodTest::ReadLogFile(logs + L"\\" + module + L"\\" + module + L"000.log");
    ASSERT_EQ(1u, file.lines.size()) << "neither the failed call's application name nor its suffix is used";
    EXPECT_NE(std::wstring::npos, file.lines[0].find(L"after the failure"));
    // No folder was ever made under the failed call's application name.
    EXPECT_FALSE(ZodTest::Exists(logs + L"\\Stale"));
    EXPECT_EQ(0u, logger.Uninitialize());
}

TEST(FileLoggerState, UninitialisedLoggerRefusesUninitializeAndWrite)
{
    CLogging logger;
    EXPECT_EQ(ETWLogging::LOGGER_NOT_INITIALIZED, logger.Uninitialize());
    EXPECT_EQ(ERROR_INVALID_PARAMETER, logger.Write(nullptr, nullptr, 0, 1, L"nowhere"));
    wchar_t buffer[4];
    // A null buffer is refused before any size is considered.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, logger.GetProgramDataFolder(nullptr, 10));
    // A buffer of 4 fails with ERROR_FILE_EXISTS, yet still holds 3 characters and a terminator.
    EXPECT_EQ(ERROR_FILE_EXISTS, logger.GetProgramDataFolder(buffer, 4));
    EXPECT_EQ(3u, wcslen(buffer));
}

} // namespace
