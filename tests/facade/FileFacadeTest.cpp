// The facade with the file logger, chosen by the obfuscated switch before the first logging call.
#include "etwlogging/FileLogger.h"
#include "etwlogging/LoggingFacade.h"
#include "foundation/Logging/internal_logging/Logger.h"
#include "tests/facade/LoggingSwitch.h"
#include "tests/filelogger/LogFolders.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace ETWLogging;
using ZodTest::RemoveTree;

namespace
{

// Names the parameters passed to the facade and, through them, the log folder.
constexpr const wchar_t* AppName = L"ZodFacadeFileTest";

std::wstring KorvelFolder()
{
    return ZodTest::ProgramDataFolder() + L"\\Korvel";
}

std::wstring LogFolder()
{
    // The last part is the module's name, which defaults to the program, as the ETW facade test
    // shows.
    return KorvelFolder() + L"\\KRLOGS\\" + AppName + L"\\facade_file_test";
}

// Every line of every log file of this program's folder.
std::vector<std::wstring> LogLines()
{
    std::vector<std::wstring> lines;
    WIN32_FIND_DATAW found;
    // Only .log files are read, in the order the search returns them.
    HANDLE search = FindFirstFileW((LogFolder() + L"\\*.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return lines;
    do
    {
        std::ifstream in(std::filesystem::path(LogFolder() + L"\\" + found.cFileName), std::ios::binary);
        // The whole file is read as raw bytes. The text is UTF-16LE, and an odd trailing byte is
        // dropped by the division by 2.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::wstring text(bytes.size() / 2, L'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        // Removes the byte-order mark at the start of the file.
        if (!text.empty() && text[0] == 0xFEFF)
            text.erase(0, 1);
        // Splits on CRLF. A final CRLF adds no empty line because start then equals the size:
        // "a\r\nb\r\n" gives "a" and "b".
        for (size_t start = 0; start < text.size();)
        {
            size_t end = text.find(L"\r\n", start);
            if (end == std::wstring::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return lines;
}

bool EndsWith(const std::wstring& line, const std::wstring& tail)
{
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Sets the switch before anything logs and puts the machine back at the end.
class FileFacadeEnvironment : public ::testing::Environment
{
public:
    // The order matters. The machine's log state is captured, the old folder is removed and the
    // switch is set, all before SetLoggingParameters and before anything logs, so the facade is
    // built as a file logger with AppName.
    void SetUp() override
    {
        m_logState = std::make_unique<ZodTest::MachineLogState>();
        RemoveTree(KorvelFolder() + L"\\KRLOGS\\" + AppName);
        ASSERT_TRUE(m_switch.Set(ZodTest::LoggingSwitch::Kind::Obfuscated, 1));
        SetLoggingParameters(nullptr, AppName, nullptr, nullptr, 0);
    }
    void TearDown() override
    {
        RemoveTree(KorvelFolder() + L"\\KRLOGS\\" + AppName);
        m_logState.reset(); // and the folders above, when this program made them
    }

private:
    ZodTest::LoggingSwitch m_switch;
    std::unique_ptr<ZodTest::MachineLogState> m_logState;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FileFacadeEnvironment);

} // namespace

TEST(FileFacade, TheObfuscatedSwitchBuildsTheFileLoggerWithTheParameters)
{
    // Error passes and Warning does not, which shows the facade was created with the default
    // threshold.
    ASSERT_TRUE(IsLogLevelEnabled(LogLevelError));
    EXPECT_FALSE(IsLogLevelEnabled(LogLevelWarning)) << "default Severity 3";
    CLoggingFacade* facade = internal::GetLoggingFacade();
    ASSERT_NE(nullptr, facade);
    EXPECT_NE(nullptr, dynamic_cast<CLogging*>(facade->logger.get()));

    // Parameters set after the facade exists change nothing: the same facade remains.
    SetLoggingParameters(nullptr, L"Ignored", nullptr, nullptr, 0);
    EXPECT_EQ(facade, internal::GetLoggingFacade()) << "created once";

    EXPECT_EQ(0u, LogMessage(LogLevelError, L"FileFacadeTest.cpp", L"FileFacade::Test", 1, L"%s %d and %s",
                             L"first", 42, L"more"));
    const std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(1u, lines.size());
    // No module given: the library's own stands in, so the logger names that module and drops the
    // process image (an empty image part between the level and the text).
    EXPECT_TRUE(EndsWith(lines[0], L" -- (Error)$  first 42 and more")) << lines[0].c_str();
}

TEST(FileFacade, LongTextsAreCutToHalfOnlyBeyondTheWholeLimit)
{
    // Counting lines from before makes each test independent of lines written by earlier tests.
    const size_t before = LogLines().size();
    const std::wstring whole(4160, L'w');
    const std::wstring longer(4161, L'x');
    LogMessage(LogLevelError, L"f", L"F::G", 2, L"%s", whole.c_str());
    LogMessage(LogLevelError, L"f", L"F::G", 3, L"%s", longer.c_str());
    const std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(before + 2, lines.size());
    EXPECT_TRUE(EndsWith(lines[before], L" " + whole));
    // 4160 characters are written whole. 4161 exceeds that limit, so the text is cut to 2080
    // characters, half of 4160. The next check proves no 2081st character remains.
    EXPECT_TRUE(EndsWith(lines[before + 1], L" " + std::wstring(2080, L'x')));
    EXPECT_FALSE(EndsWith(lines[before + 1], std::wstring(2081, L'x')));
}

TEST(FileFacade, TheGateIsTheLoggersLiveThresholdAndTheWriteItselfFiltersNothing)
{
    CLoggingIf* logger = internal::GetLoggingFacade()->logger.get();
    const size_t before = LogLines().size();
    int evaluated = 0;
    auto sideEffect = [&] { return ++evaluated; };
    // Warning is blocked at the default threshold, so the argument expression never runs.
    if (IsLogLevelEnabled(LogLevelWarning))
        LogMessage(LogLevelWarning, L"f", L"F::G", 4, L"%d", sideEffect());
    EXPECT_EQ(0, evaluated) << "a caller who asks first formats nothing for a blocked level";

    logger->SetSeverity(LogLevelWarning);
    EXPECT_EQ(1, IsLogLevelEnabled(LogLevelWarning)) << "the answer follows the logger's threshold now";
    // This leaves the logger at Information for the tests that follow.
    logger->SetSeverity(LogLevelInformation);
    EXPECT_EQ(0, IsLogLevelEnabled(LogLevelWarning));

    // LogMessage itself does not filter: a Normal line is written although the threshold is
    // Information.
    EXPECT_EQ(0u, LogMessage(LogLevelNormal, L"f", L"F::G", 5, L"%s", L"unasked"));
    const std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(before + 1, lines.size()) << "a caller who does not ask is written all the same";
    EXPECT_TRUE(EndsWith(lines[before], L" unasked"));
}

TEST(FileFacade, AFailingWriteIsWhatLogMessageReturns)
{
    // The file the logger is currently writing to.
    const std::wstring current = LogFolder() + L"\\facade_file_test000.log";
    const size_t before = LogLines().size();
    {
        // Held open without sharing writes: the logger cannot open the file for its line.
        const HANDLE holder = CreateFileW(current.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, holder);
        // The error from the failed open is returned as it is, and no line is written.
        EXPECT_EQ(static_cast<uint32_t>(ERROR_SHARING_VIOLATION),
                  LogMessage(LogLevelError, L"f", L"F::G", 6, L"%s", L"not written"));
        CloseHandle(holder);
    }
    // Once the handle is closed, writing works again and returns 0.
    EXPECT_EQ(0u, LogMessage(LogLevelError, L"f", L"F::G", 7, L"%s", L"written again"));
    const std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(before + 1, lines.size());
    EXPECT_TRUE(EndsWith(lines[before], L" written again"));
}

TEST(FileFacade, FoundationMessagesReachTheSameFileWithMappedLevels)
{
    const size_t before = LogLines().size();
    // Foundation levels map as follows: 0 and 1 to Normal, 2 to Error, 7 to Warning. All four are
    // written even though the threshold is Information.
    Vantic::CLogger::Log(0, L"Vantic.cpp", L"Vantic::Zero", 10, L"level %d", 0);
    Vantic::CLogger::Log(1, L"Vantic.cpp", L"Vantic::One", 11, L"level %d", 1);
    Vantic::CLogger::Log(2, L"Vantic.cpp", L"Vantic::Two", 12, L"level %d", 2);
    Vantic::CLogger::Log(7, L"Vantic.cpp", L"Vantic::Seven", 13, L"level %d", 7);
    const std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(before + 4, lines.size()) << "bridged messages pass whatever the Severity";
    const wchar_t* expected[][2] = {{L"(Normal)", L" level 0"},
                                    {L"(Normal)", L" level 1"},
                                    {L"(Error)", L" level 2"},
                                    {L"(Warning)", L" level 7"}};
    for (size_t n = 0; n < 4; ++n)
    {
        EXPECT_NE(std::wstring::npos, lines[before + n].find(expected[n][0])) << lines[before + n].c_str();
        EXPECT_TRUE(EndsWith(lines[before + n], expected[n][1])) << lines[before + n].c_str();
    }
}

TEST(FileFacade, TheBridgeIsTheRegisteredHandler)
{
    CLoggingFacade* facade = internal::GetLoggingFacade();
    ASSERT_NE(nullptr, facade->registeredHandler);
    EXPECT_NE(nullptr, dynamic_cast<CVanticLogHandler*>(facade->registeredHandler));
    // A handler that does nothing, used only to attempt a second registration.
    class Other : public Vantic::ILoggingHandler
    {
    public:
        void Log(int32_t, const wchar_t*, const wchar_t*, int32_t, const wchar_t*) override {}
    } other;
    // While the bridge is registered, registering any other handler fails with
    // ERROR_INVALID_STATE.
    EXPECT_EQ(ERROR_INVALID_STATE, Vantic::CLogger::RegisterHandler(&other))
        << "the bridge holds the registry";
}
