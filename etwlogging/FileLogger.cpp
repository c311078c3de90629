/*
 * Implements the file logger and the cross-process lock of its log folder. Initialize checks the
 * names, builds the folder and settings paths under the ProgramData folder and loads settings.
 * Each Write then holds the object's critical section, makes sure the folder exists, takes the
 * folder lock, opens or rotates the current file by the stored last index, appends one line and
 * closes the file and the lock again. ResetLogging puts every name and setting back to its
 * default. Instances are reference counted and delete themselves at zero.
 */
#include "etwlogging/FileLogger.h"

#include "etwlogging/ErrorCodes.h"
#include "foundation/LockGuards.h"
#include "foundation/DirectoryTree.h"
#include "foundation/DllLoading.h"
#include "foundation/KnownFolders.h"
#include "foundation/StringUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <new>

namespace ETWLogging
{

namespace
{

// Stored as the severity when the folder cannot be made, so that Log and IsLevelEnabled pass no
// level below 10000.
constexpr uint32_t NoLevelPasses = 10000;

std::wstring WithoutExtension(const std::wstring& fileName)
{
    // Cuts at the last dot, so "a.b.dll" gives "a.b"; a name with no dot comes back whole.
    const size_t dot = fileName.rfind(L'.');
    return dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
}

bool IsNonEmpty(const wchar_t* text)
{
    return text != nullptr && *text != L'\0';
}

} // namespace

namespace internal
{

LogFolderLock::~LogFolderLock()
{
    Release();
}

uint32_t LogFolderLock::Acquire(const std::wstring& folder)
{
    Release();
    const std::wstring path = folder + L"\\" + LogLockFileName;
    const ULONGLONG deadline = GetTickCount64() + LogFolderLockWaitMs;
    DWORD pause = 1;
    for (;;)
    {
        const uint32_t result = TryAcquire(path);
        // Only the two codes that mean another holder is in the way are retried; success or any
        // other failure returns at once.
        if (result != ERROR_SHARING_VIOLATION && result != ERROR_LOCK_VIOLATION)
            return result;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
        {
            Release();
            return ERROR_TIMEOUT;
        }
        // Short pauses: a writer holds the lock for one line, and the next try should come soon after
        // it lets go.
        Sleep(static_cast<DWORD>(pause < deadline - now ? pause : deadline - now));
        // Pauses grow 1, 2, 4, 8, 8 ... ms and never run past the time left: with 3 ms left, a
        // pause of 8 sleeps 3.
        pause = pause < MaxPauseMs ? pause * 2 : MaxPauseMs;
    }
}

uint32_t LogFolderLock::TryAcquire(const std::wstring& path)
{
    // While another writer holds the lock the file is in use anyway: it stays open between tries.
    if (!m_file)
    {
        m_file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!m_file)
            return GetLastError();
    }
    OVERLAPPED start{};
    // Offset 0 and a length of MAXDWORD:MAXDWORD cover the whole file whatever its size; with
    // fail-immediately, a lock held elsewhere gives ERROR_LOCK_VIOLATION instead of blocking.
    if (LockFileEx(m_file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &start))
    {
        m_locked = true;
        return 0;
    }
    const DWORD error = GetLastError();
    // The handle is kept only after a lock violation, so the next try just locks again; any other
    // failure closes it, and the next try reopens the file.
    if (error != ERROR_LOCK_VIOLATION)
        m_file.reset();
    return error;
}

void LogFolderLock::Release()
{
    if (m_locked)
    {
        OVERLAPPED start{};
        UnlockFileEx(m_file.get(), 0, MAXDWORD, MAXDWORD, &start);
        m_locked = false;
    }
    m_file.reset();
}

} // namespace internal

CLogging::CLogging()
{
    InitializeCriticalSection(&m_lock);
}

CLogging::~CLogging()
{
    ResetLogging();
    CloseLogFile();
    DeleteCriticalSection(&m_lock);
}

uint32_t CLogging::Initialize(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix,
                              LoggingConfigListenerIf*)
{
    Vantic::CriticalSectionGuard guard(m_lock);
    if (m_initialised)
        return LOGGER_ALREADY_INITIALIZED;
    m_initialised = false;
    uint32_t result;
    try
    {
        result = InitializeNames(applicationName, module, suffix);
        if (result == 0)
            result = BuildLogPaths();
        if (result == 0)
            LoadLogSettingsUnderFolderLocks();
    }
    catch (const std::bad_alloc&)
    {
        result = ERROR_OUTOFMEMORY;
    }
    // Any failure, an allocation failure included as ERROR_OUTOFMEMORY, runs ResetLogging, so a
    // later Initialize starts from defaults; the process id is taken only on success.
    if (result != 0)
    {
        ResetLogging();
        return result;
    }
    m_processId = GetCurrentProcessId();
    m_initialised = true;
    return 0;
}

uint32_t CLogging::InitializeNames(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix)
{
    if ((applicationName != nullptr && *applicationName == L'\0') || (suffix != nullptr && *suffix == L'\0'))
        return ERROR_INVALID_PARAMETER;
    // Both become parts of log paths.
    if ((applicationName != nullptr && !internal::IsSafeLogName(applicationName)) ||
        (suffix != nullptr && !internal::IsSafeLogName(suffix)))
        return ERROR_INVALID_PARAMETER;
    if (applicationName != nullptr)
        m_applicationName = applicationName;

    std::wstring folder, name;
    if (!Vantic::GetModuleFolderAndName(nullptr, folder, false, name))
        return ERROR_OUTOFMEMORY;
    m_imageName = name;
    m_moduleName = WithoutExtension(name);
    // A given module wins: its base name becomes the module name and the image name is cleared, so
    // lines carry no image part. If that name cannot be found, the null-module names stay.
    // Example: null-module name "host.exe" with module "plugin.dll" gives module name "plugin" and
    // no image name.
    if (module != nullptr && Vantic::GetModuleFolderAndName(module, folder, false, name))
    {
        m_imageName.clear();
        m_moduleName = WithoutExtension(name);
    }
    if (suffix != nullptr)
        m_suffix = suffix;
    return 0;
}

uint32_t CLogging::BuildLogPaths()
{
    if (m_moduleName.empty() || !internal::IsSafeLogName(m_moduleName))
        return ERROR_INVALID_PARAMETER;
    wchar_t programData[MAX_PATH];
    const uint32_t result = GetProgramDataFolder(programData, MAX_PATH);
    if (result != 0)
        return result;
    // Example: ProgramData "C:\ProgramData", application "App" and module "plugin" give the folder
    // "C:\ProgramData\Korvel\KRLOGS\App\plugin" and root settings
    // "C:\ProgramData\Korvel\KRLOGS\log.ini"; with no application, the module folder sits directly
    // under KRLOGS.
    const std::wstring root = std::wstring(programData) + L"\\Korvel\\" + L"KRLOGS" + L"\\";
    m_logFolder =
        m_applicationName.empty() ? root + m_moduleName : root + m_applicationName + L"\\" + m_moduleName;
    m_moduleSettingsPath = m_logFolder + L"\\" + L"log.ini";
    m_rootSettingsPath = root + L"log.ini";
    return 0;
}

uint32_t CLogging::Start()
{
    return 0;
}

void CLogging::GetQualifiedName(std::wstring&) {}

void CLogging::GetApplicationName(std::wstring&) {}

uint32_t CLogging::Uninitialize()
{
    Vantic::CriticalSectionGuard guard(m_lock);
    if (!m_initialised)
        return LOGGER_NOT_INITIALIZED;
    ResetLogging();
    return 0;
}

void CLogging::ResetLogging()
{
    m_applicationName.clear();
    m_moduleName.clear();
    m_imageName.clear();
    m_logFolder.clear();
    m_suffix.clear();
    m_rootSettingsPath.clear();
    m_moduleSettingsPath.clear();
    CloseLogFile();
    // The defaults match the member initialisers; resetting the folder state and m_enable lets the
    // next write try a failed folder again.
    m_maxSize = 0x40000;
    m_maxEntries = 3;
    m_severity = 3;
    m_options = 0x10;
    m_enable = 1;
    m_folderState = FolderState::Unchecked;
    m_initialised = false;
}

void CLogging::CloseLogFile()
{
    m_file.reset();
}

void CLogging::SetEnabled(bool enabled)
{
    m_enable = enabled ? 1 : 0;
}

bool CLogging::IsEnabled()
{
    return m_enable == 1;
}

void CLogging::Log(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                   const wchar_t* format, ...)
{
    // Filtering happens before formatting and without the lock; Write's result is dropped.
    if (m_enable == 0 || level < m_severity)
        return;
    wchar_t text[internal::LogLineChars];
    va_list args;
    va_start(args, format);
    internal::FormatLogText(text, format, args);
    va_end(args);
    Write(file, function, line, level, text);
}

uint32_t CLogging::Write(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                         const wchar_t* text)
{
    // The critical section orders this object's writers within the process, and the folder lock in
    // WriteLine orders writers across processes; the file is closed after every line, even when an
    // allocation fails.
    Vantic::CriticalSectionGuard guard(m_lock);
    uint32_t result;
    try
    {
        result = WriteLine(file, function, line, level, text);
    }
    catch (const std::bad_alloc&)
    {
        result = ERROR_OUTOFMEMORY;
    }
    CloseLogFile();
    return result;
}

uint32_t CLogging::WriteLine(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                             const wchar_t* text)
{
    // A folder that could not be made, or a null or empty text, ends the line here.
    if (!EnsureLogFolder() || !IsNonEmpty(text))
        return ERROR_INVALID_PARAMETER;

    internal::LogFolderLock folderLock;
    uint32_t result = folderLock.Acquire(m_logFolder);
    if (result != 0)
        return result;
    // The log file is closed before the folder lock goes.
    struct LineEnd
    {
        CLogging& logger;
        // Runs on every return path; declared after folderLock, lineEnd is destroyed first.
        ~LineEnd() { logger.CloseLogFile(); }
    } lineEnd{*this};

    result = OpenOrRotateLogFile();
    // ERROR_ALREADY_EXISTS means a file is already open, and the line is written to it as it is.
    if (result != 0 && result != ERROR_ALREADY_EXISTS)
        return result;
    std::wstring out;
    result = FormatLogLine(file, function, line, level, text, out);
    if (result != 0)
        return result;

    DWORD written = 0;
    // The length is in bytes: 40 characters write 80.
    const BOOL ok = WriteFile(m_file.get(), out.data(), static_cast<DWORD>(out.size() * sizeof(wchar_t)),
                              &written, nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    if ((m_options & LogOptionDebugger) && !out.empty())
        OutputDebugStringW(out.c_str());
    return error;
}

bool CLogging::EnsureLogFolder()
{
    if (m_folderState == FolderState::Ready)
        return true;
    if (m_folderState == FolderState::Failed)
        return false;
    DWORD error = 0;
    // The tree counts a file standing at the folder's own path as made: only a folder will do.
    if (!m_logFolder.empty() && Vantic::CreateDirectoryTree(m_logFolder.c_str(), &error) &&
        Vantic::DirectoryExists(m_logFolder.c_str()))
    {
        m_folderState = FolderState::Ready;
        return true;
    }
    // A failed folder stays failed until ResetLogging; it also disables the logger and raises the
    // severity so that no level passes.
    m_folderState = FolderState::Failed;
    m_enable = 0;
    m_severity = NoLevelPasses;
    return false;
}

std::wstring CLogging::LogFileName(uint32_t index) const
{
    // "%0.3lu" pads to at least three digits. Example: module "plugin", suffix "x" and index 7
    // give "plugin_x007.log" in the log folder; with no suffix, "plugin007.log".
    const std::wstring number = Vantic::FormatWString(L"%0.3lu", static_cast<unsigned long>(index));
    std::wstring name = m_logFolder + L"\\" + m_moduleName;
    if (!m_suffix.empty())
        name += L"_" + m_suffix;
    return name + number + L".log";
}

// Runs under the folder lock: no other writer of this folder chooses, empties or appends
// to a file meanwhile, so emptying the next file cannot hit a file that another process
// has just made current.
uint32_t CLogging::OpenOrRotateLogFile()
{
    if (m_logFolder.empty() || m_moduleName.empty())
        return ERROR_INVALID_PARAMETER;
    if (m_file)
        return ERROR_ALREADY_EXISTS;

    const uint32_t index = ReadLastLogIndex();
    // An index at or past m_maxEntries, as after the count was lowered, restarts the ring at file
    // 0, emptied.
    if (index >= m_maxEntries)
    {
        const uint32_t result = OpenLogFile(LogFileName(0), CREATE_ALWAYS);
        WriteLastLogIndex(0);
        return result;
    }
    const std::wstring name = LogFileName(index);
    WIN32_FIND_DATAW found;
    if (!Vantic::UniqueFindHandle(FindFirstFileW(name.c_str(), &found)))
        return OpenLogFile(name, CREATE_ALWAYS);
    // A file smaller than m_maxSize is appended to; otherwise the next index, wrapping to 0, is
    // emptied and recorded. Example: with 3 entries and file 002 full, file 000 is emptied and
    // LastLogIdx becomes 0.
    if (found.nFileSizeLow < m_maxSize)
        return OpenLogFile(name, OPEN_EXISTING);
    const uint32_t next = index + 1 < m_maxEntries ? index + 1 : 0;
    const uint32_t result = OpenLogFile(LogFileName(next), CREATE_ALWAYS);
    WriteLastLogIndex(next);
    return result;
}

uint32_t CLogging::OpenLogFile(const std::wstring& name, DWORD disposition)
{
    if (name.empty())
        return ERROR_INVALID_PARAMETER;
    if (m_file)
        return ERROR_ALREADY_EXISTS;
    // Append-only access: every write lands at the end of the file as it is then.
    m_file.reset(CreateFileW(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, nullptr));
    if (!m_file)
        return GetLastError();
    // A created or emptied file starts with FF FE, the UTF-16LE byte order mark, before any line.
    if (disposition == CREATE_ALWAYS)
    {
        static const unsigned char byteOrderMark[2] = {0xFF, 0xFE};
        DWORD written = 0;
        WriteFile(m_file.get(), byteOrderMark, sizeof(byteOrderMark), &written, nullptr);
    }
    return 0;
}

uint32_t CLogging::FormatLogLine(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                                 const wchar_t* text, std::wstring& out)
{
    internal::LogLineContext context{};
    GetLocalTime(&context.time);
    context.options = m_options;
    context.imageName = m_imageName.c_str();
    context.processId = m_processId;
    context.threadId = GetCurrentThreadId();
    return internal::ComposeLogLine(context, file, function, line, level, text, out);
}

uint32_t CLogging::GetProgramDataFolder(wchar_t* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return ERROR_INVALID_PARAMETER;
    std::wstring path;
    if (FAILED(Vantic::GetProgramDataFolderPath(path)))
        return ERROR_INVALID_PARAMETER;
    // A path of size characters or more is cut: with size 14, a 14-character path keeps 13
    // characters and the terminator, and the call returns ERROR_FILE_EXISTS.
    const bool cut = path.size() >= size;
    const size_t kept = cut ? size - 1 : path.size();
    wmemcpy(buffer, path.data(), kept);
    buffer[kept] = L'\0';
    return cut ? ERROR_FILE_EXISTS : 0;
}

bool CLogging::IsLevelEnabled(LogLevel level)
{
    return level >= m_severity;
}

void CLogging::SetMaxEntries(uint32_t count)
{
    // Clamped to 2..100: 1 becomes 2, and 500 becomes 100.
    m_maxEntries = count > 100 ? 100 : (count < 2 ? 2 : count);
}

uint32_t CLogging::GetMaxEntries()
{
    return m_maxEntries;
}

void CLogging::SetMaxSize(uint32_t bytes)
{
    // Clamped to 0x40000..0xA00000 bytes (256 KiB to 10 MiB): 0 becomes 0x40000.
    m_maxSize = bytes > 0xA00000 ? 0xA00000 : (bytes < 0x40000 ? 0x40000 : bytes);
}

uint32_t CLogging::GetMaxSize()
{
    return m_maxSize;
}

LogLevel CLogging::SetSeverity(LogLevel level)
{
    m_severity = internal::ClampSeverity(level);
    return internal::ExchangeLastSeverity(m_severity);
}

LogLevel CLogging::GetSeverity()
{
    return m_severity;
}

long CLogging::AddRef()
{
    return ++m_refCount;
}

long CLogging::Release()
{
    const long count = --m_refCount;
    // The count starts at 0, and delete this needs an object made with new; once a call returns 0,
    // the object is gone.
    if (count == 0)
        delete this;
    return count;
}

} // namespace ETWLogging
