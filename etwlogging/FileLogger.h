// The file logger: rotating UTF-16LE log files under ProgramData\Korvel\KRLOGS and the
// "log.ini" settings that configure them.
#pragma once

#include "etwlogging/LoggingIf.h"
#include "foundation/UniqueHandle.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vantic
{
class CObfuscatedIniReader;
} // namespace Vantic

namespace ETWLogging
{

// Options bits of the file logger.
constexpr uint32_t LogOptionDebugger = 0x01;
constexpr uint32_t LogOptionProcess = 0x04;
constexpr uint32_t LogOptionSource = 0x08;
constexpr uint32_t LogOptionImage = 0x10;
constexpr uint32_t LogOptionFunction = 0x20;

namespace internal
{

// The folder-wide lock file that serialises writers and rotation across processes.
constexpr const wchar_t* LogLockFileName = L"log.lck";
// How long, in all, a logger tries to take a folder's lock before it gives up.
constexpr DWORD LogFolderLockWaitMs = 2000;

// Exclusive whole-file lock of a log folder's lock file, held while one line is placed. Every
// process that logs into the folder takes it, so the choice of the file, the rotation, the
// "LastLogIdx" update and the append happen as one step. Only read access is asked for: it is all
// the lock needs, and a file created by another account stays usable. Any local process can hold
// the file (a writer stopped in a debugger, anyone who opens it without sharing): the lock is only
// tried, again and again for a bounded time, never waited on, so that no holder can freeze the
// loggers of every process, a DLL's load line included.
// Like the log files, the lock file is open only for one line, so that between lines every file of
// the folder can be deleted. It is opened without delete sharing: a lock file in use cannot be
// deleted, so a deleted one was in use by nobody and no second lock file is ever in force beside it.
class LogFolderLock
{
public:
    LogFolderLock() = default;
    ~LogFolderLock();
    LogFolderLock(const LogFolderLock&) = delete;
    LogFolderLock& operator=(const LogFolderLock&) = delete;

    // 0; ERROR_TIMEOUT when the lock was not had within LogFolderLockWaitMs; else the code of the
    // failing call. Opens (or creates) the folder's lock file.
    [[nodiscard]] uint32_t Acquire(const std::wstring& folder);
    // Lets the lock go and closes the file.
    void Release();

private:
    static constexpr DWORD MaxPauseMs = 8;

    uint32_t TryAcquire(const std::wstring& path);

    Vantic::UniqueFile m_file;
    bool m_locked = false;
};

} // namespace internal

class CLogging : public CLoggingIf
{
public:
    CLogging();
    ~CLogging() override;
    CLogging(const CLogging&) = delete;
    CLogging& operator=(const CLogging&) = delete;

    uint32_t Initialize(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix,
                        LoggingConfigListenerIf* listener) override;
    uint32_t Start() override;
    void GetQualifiedName(std::wstring& name) override;
    void GetApplicationName(std::wstring& name) override;
    uint32_t Uninitialize() override;
    void SetEnabled(bool enabled) override;
    bool IsEnabled() override;
    void Log(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
             const wchar_t* format, ...) override;
    uint32_t Write(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                   const wchar_t* text) override;
    bool IsLevelEnabled(LogLevel level) override;
    void SetMaxEntries(uint32_t count) override;
    uint32_t GetMaxEntries() override;
    void SetMaxSize(uint32_t bytes) override;
    uint32_t GetMaxSize() override;
    LogLevel SetSeverity(LogLevel level) override;
    LogLevel GetSeverity() override;
    long AddRef() override;
    long Release() override;

    // 0; ERROR_INVALID_PARAMETER for a null buffer or no folder; ERROR_FILE_EXISTS, the code callers
    // know for it, when the path was cut to fit size characters.
    virtual uint32_t GetProgramDataFolder(wchar_t* buffer, uint32_t size);

    // Settings from the module's and the root "log.ini"; 0, or ERROR_INVALID_PARAMETER when a path is
    // missing.
    uint32_t LoadLogSettings();
    // True when value should be applied; rewrites an out-of-range value with its default.
    bool ReadLogSetting(Vantic::CObfuscatedIniReader& moduleReader, Vantic::CObfuscatedIniReader& rootReader,
                        const std::wstring& key, uint32_t defaultValue, uint32_t& value);
    static bool IsValidLogSetting(const wchar_t* key, uint32_t value);
    // "LastLogIdx" of the module's "log.ini", 0 when there is none.
    uint32_t ReadLastLogIndex();
    uint32_t WriteLastLogIndex(uint32_t index);

private:
    uint32_t InitializeNames(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix);
    uint32_t LoadLogSettingsUnderFolderLocks();
    // With a file not writable, its corrections apply to this logger only.
    uint32_t LoadLogSettings(bool moduleWritable, bool rootWritable);
    bool EnsureLogFolder();
    void ResetLogging();
    void CloseLogFile();
    uint32_t WriteLine(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                       const wchar_t* text);
    uint32_t OpenLogFile(const std::wstring& name, DWORD disposition);
    uint32_t OpenOrRotateLogFile();
    uint32_t FormatLogLine(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                           const wchar_t* text, std::wstring& out);
    uint32_t BuildLogPaths();
    std::wstring LogFileName(uint32_t index) const;

    enum class FolderState
    {
        Unchecked,
        Ready,
        Failed
    };

    CRITICAL_SECTION m_lock;
    bool m_initialised = false;
    std::wstring m_applicationName; // empty: none given
    std::wstring m_moduleName;
    std::wstring m_imageName; // empty: dropped because a module was given
    uint32_t m_processId = 0;
    std::wstring m_suffix; // empty: none given
    std::wstring m_logFolder;
    Vantic::UniqueFile m_file;
    std::atomic<long> m_refCount{0};
    uint32_t m_maxSize = 0x40000;
    uint32_t m_maxEntries = 3;
    uint32_t m_severity = 3;
    uint32_t m_options = 0x10;
    uint32_t m_enable = 1;
    std::wstring m_rootSettingsPath;
    std::wstring m_moduleSettingsPath;
    FolderState m_folderState = FolderState::Unchecked;
};

namespace internal
{

// A name that becomes part of a log path: no separator, drive or stream colon, wildcard,
// other character Windows refuses in a file name, and not made of dots and blanks alone.
bool IsSafeLogName(const std::wstring& name);

// The first width characters of text, right-aligned in a field of width characters.
std::wstring FitLogField(const wchar_t* text, size_t width);

// "MM/DD/YYYY hh:mm:ss AM$" on the 12-hour clock.
std::wstring FormatLogTimestamp(const SYSTEMTIME& time);

// What one line needs besides the caller's arguments.
struct LogLineContext
{
    SYSTEMTIME time;
    uint32_t options;
    const wchar_t* imageName; // null or empty: no image part text
    uint32_t processId;
    uint32_t threadId;
};

// One finished line; ERROR_INVALID_PARAMETER for an empty text or a level outside 1..6.
uint32_t ComposeLogLine(const LogLineContext& context, const wchar_t* file, const wchar_t* function,
                        int32_t line, LogLevel level, const wchar_t* text, std::wstring& out);

} // namespace internal

} // namespace ETWLogging
