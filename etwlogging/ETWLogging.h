// The ETW logger: a classic (MOF) trace provider that sends each passing log call as one event.
#pragma once

#include "etwlogging/ETWAppProperties.h"
#include "etwlogging/ETWTraceApi.h"
#include "etwlogging/LoggingIf.h"

#include "foundation/FileVersionInfo.h"

#include <atomic>
#include <memory>
#include <string>

namespace ETWLogging
{

namespace internal
{
struct LogEventRecord;

// The one event class every event is sent under.
constexpr GUID ETWEventClassGuid = {
    0x3B7E9F42, 0xA1D6, 0x4C58, {0x9E, 0x27, 0x51, 0xF8, 0xB3, 0xC6, 0xD0, 0x4A}};

constexpr size_t ETWMessageChars = 2080;

// Full path, file name and FileVersion text of the module that holds the logging library.
struct ModuleInformation
{
    std::wstring fullPath;
    std::wstring fileName;
    std::wstring fileVersion;
};

// Filled once per process by the first InitializeEx of any ETW logger.
const ModuleInformation& GetModuleInformation();

// The FileVersion text of the resource's first translation; empty when there is none.
std::wstring FirstTranslationFileVersion(const Vantic::FileVersionInfo& resource);

// "a,b,c,d" (blanks allowed after the commas) becomes "a.b.c.d"; anything else is kept.
std::wstring NormalizeFileVersion(const std::wstring& version);
} // namespace internal

class CETWLogging : public CLoggingIf_ex
{
public:
    // Uses the trace front installed at construction for the logger's whole life.
    CETWLogging();
    ~CETWLogging() override;
    CETWLogging(const CETWLogging&) = delete;
    CETWLogging& operator=(const CETWLogging&) = delete;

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

    // A given listener belongs to the logger once this returns 0; when it fails, by a code or an
    // exception, the listener stays the caller's.
    uint32_t InitializeEx(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                          const wchar_t* suffix, LoggingConfigListenerIf* listener) override;
    uint32_t WriteEx(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                     const wchar_t* text) override;
    uint32_t WriteV(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                    const wchar_t* format, va_list args) override;

    virtual uint32_t WriteF(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                            const wchar_t* format, ...);
    virtual bool IsCurrentSession(TRACEHANDLE sessionHandle);
    virtual ULONG OnTraceControl(WMIDPREQUESTCODE requestCode, void* controlBuffer);
    virtual void SetEventClassGuid();
    virtual void GetModuleBaseName(std::wstring& name, HMODULE module, bool stripExtension);
    virtual void BuildQualifiedName();
    virtual uint32_t UnregisterTrace();
    virtual uint32_t Shutdown();
    virtual LogLevel MapLevel(LogLevel level);
    virtual void FillLogRecord(const wchar_t* file, const wchar_t* function, int32_t line,
                               internal::LogEventRecord& record);

    const internal::ETWAppProperties& Properties() const { return m_properties; }
    const std::wstring& Suffix() const { return m_suffix; }

private:
    static ULONG WINAPI ControlCallback(WMIDPREQUESTCODE requestCode, void* context, ULONG* bufferSize,
                                        void* buffer);

    internal::ETWTraceApi& m_traceApi;
    std::atomic<bool> m_started{false};
    CRITICAL_SECTION m_registrationLock;
    uint32_t m_processId = 0;
    GUID m_eventClassGuid{};
    std::unique_ptr<LoggingConfigListenerIf> m_listener;
    std::atomic<bool> m_enabled{true};
    std::atomic<LogLevel> m_severity{3};
    std::wstring m_applicationName;
    std::wstring m_suffix;
    std::wstring m_processImageName;
    std::wstring m_moduleBaseName;
    std::wstring m_qualifiedName;
    std::wstring m_moduleFileName;
    std::wstring m_moduleVersion;
    std::atomic<TRACEHANDLE> m_sessionHandle{0};
    TRACEHANDLE m_registrationHandle = 0;
    internal::ETWAppProperties m_properties;
};

} // namespace ETWLogging
