// One line of the file logger against the file work its format asks for.
#include "bench/Harness.h"
#include "bench/Pairs.h"

#include "etwlogging/FileLogger.h"
#include "foundation/UniqueHandle.h"
#include "tests/support/RemoveTree.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace ZodBench
{

namespace
{

// A bench-only application name: its folder under KRLOGS is the bench's own.
constexpr const wchar_t* BenchApplication = L"ZodBench";
constexpr const wchar_t* LineSource = L"C:\\src\\bench\\FileLoggerPairs.cpp";
constexpr const wchar_t* LineFunction = L"ZodBench::RunFileLoggerPairs";
constexpr const wchar_t* LineText = L"bench line: the quick brown fox jumps over the lazy dog";
// "MM/DD/YYYY hh:mm:ss AM$": the part of a line that differs between two writes.
constexpr size_t TimestampBytes = 23 * sizeof(wchar_t);

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    Vantic::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

bool AppendToFile(const std::wstring& path, const std::string& bytes)
{
    Vantic::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// An empty UTF-16LE file: just its byte-order mark.
bool CreateLogFile(const std::wstring& path)
{
    Vantic::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    static const char byteOrderMark[2] = {'\xFF', '\xFE'};
    DWORD written = 0;
    return file && WriteFile(file.get(), byteOrderMark, sizeof(byteOrderMark), &written, nullptr) &&
           written == sizeof(byteOrderMark);
}

// What a write added to a file, with the line's time stamp blanked.
std::string AppendedLine(const std::string& before, const std::string& after)
{
    if (after.size() <= before.size() || after.compare(0, before.size(), before) != 0)
        return std::string();
    std::string line = after.substr(before.size());
    if (line.size() <= TimestampBytes)
        return std::string();
    line.replace(0, TimestampBytes, TimestampBytes, '.');
    return line;
}

// The logger with its folder under ProgramData, and what the bench made there removed at the end.
class BenchLogger
{
public:
    BenchLogger()
    {
        wchar_t programData[MAX_PATH];
        if (m_logger.GetProgramDataFolder(programData, MAX_PATH) != 0)
            return;
        m_korvel = std::wstring(programData) + L"\\Korvel";
        m_krlogs = m_korvel + L"\\KRLOGS";
        m_application = m_krlogs + L"\\" + BenchApplication;
        m_korvelExisted = Exists(m_korvel);
        m_krlogsExisted = Exists(m_krlogs);
        ZodTest::RemoveTree(m_application);
        if (m_logger.Initialize(BenchApplication, nullptr, nullptr, nullptr) != 0)
            return;
        m_ready = Write() == 0;
        if (!m_ready)
            return;
        // The module's "log.ini" that every line reads exists from now on, as it does once a
        // logger has rotated.
        m_logger.WriteLastLogIndex(m_logger.ReadLastLogIndex());
        m_ready = FindModuleFolder() && Exists(SettingsPath());
    }

    ~BenchLogger()
    {
        m_logger.Uninitialize();
        if (m_application.empty())
            return;
        ZodTest::RemoveTree(m_application);
        if (!m_krlogsExisted)
            ZodTest::RemoveTree(m_krlogs);
        if (!m_korvelExisted)
            ZodTest::RemoveTree(m_korvel);
    }

    BenchLogger(const BenchLogger&) = delete;
    BenchLogger& operator=(const BenchLogger&) = delete;

    bool Ready() const { return m_ready; }
    uint32_t Write()
    {
        return m_logger.Write(LineSource, LineFunction, 42, ETWLogging::LogLevelNormal, LineText);
    }
    const std::wstring& Folder() const { return m_folder; }
    std::wstring SettingsPath() const { return m_folder + L"\\log.ini"; }

    // The numbered file the next line goes to: the module folder is named after the module,
    // and so are its files.
    std::wstring CurrentFile()
    {
        wchar_t number[16];
        std::swprintf(number, 16, L"%03u", m_logger.ReadLastLogIndex());
        return m_folder + L"\\" + m_module + number + L".log";
    }

private:
    // The logger's module folder is the one folder below the application's.
    bool FindModuleFolder()
    {
        WIN32_FIND_DATAW found;
        Vantic::UniqueFindHandle search(FindFirstFileW((m_application + L"\\*").c_str(), &found));
        if (!search)
            return false;
        do
        {
            const std::wstring name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            {
                m_module = name;
                m_folder = m_application + L"\\" + name;
                return true;
            }
        } while (FindNextFileW(search.get(), &found));
        return false;
    }

    ETWLogging::CLogging m_logger;
    std::wstring m_korvel, m_krlogs, m_application, m_module, m_folder;
    bool m_korvelExisted = true, m_krlogsExisted = true, m_ready = false;
};

} // namespace

bool RunFileLoggerPairs()
{
    BenchLogger logger;
    if (!logger.Ready())
    {
        PrintSkipped("file line", "the bench log folder cannot be made");
        return false;
    }

    // The baseline appends the bytes of a real line to a file of its own in the same folder.
    std::string line;
    {
        const std::wstring current = logger.CurrentFile();
        const std::string before = ReadFileBytes(current);
        logger.Write();
        const std::string after = ReadFileBytes(current);
        if (after.size() > before.size())
            line = after.substr(before.size());
    }
    const std::wstring baselineFile = logger.Folder() + L"\\baseline.log";
    const std::wstring settings = logger.SettingsPath();
    if (line.empty() || !CreateLogFile(baselineFile))
    {
        PrintSkipped("file line", "no line to compare with");
        return false;
    }

    const auto project = [&](std::string* result) {
        if (result == nullptr)
        {
            logger.Write();
            return;
        }
        const std::wstring current = logger.CurrentFile();
        const std::string before = ReadFileBytes(current);
        if (logger.Write() == 0)
            *result = AppendedLine(before, ReadFileBytes(current));
    };
    const auto appendAlone = [&](std::string* result) {
        const std::string before = result ? ReadFileBytes(baselineFile) : std::string();
        if (AppendToFile(baselineFile, line) && result)
            *result = AppendedLine(before, ReadFileBytes(baselineFile));
    };
    // A line's own work: look the numbered file up, read the module's "log.ini", append.
    const auto prescribed = [&](std::string* result) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(baselineFile.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return;
        FindClose(search);
        {
            Vantic::UniqueFile ini(CreateFileW(settings.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
            char buffer[4096];
            DWORD read = 0;
            while (ini && ReadFile(ini.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
            {
            }
        }
        appendAlone(result);
    };

    bool ok = RunPair("file line vs find + ini read + append", project, prescribed);
    ok = RunPair("file line vs open-append-close", project, appendAlone) && ok;
    return ok;
}

} // namespace ZodBench
