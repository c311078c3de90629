// The logging library's vocabulary: levels, the logger and log-builder interfaces.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <string>

namespace Vantic
{
class CRegKey;
}

namespace ETWLogging
{

// Larger is more severe for the threshold test.
using LogLevel = uint32_t;

constexpr LogLevel LogLevelNormal = 1;
constexpr LogLevel LogLevelWarning = 2;
constexpr LogLevel LogLevelInformation = 3;
constexpr LogLevel LogLevelError = 4;
constexpr LogLevel LogLevelCritical = 5;

// Names of levels 1..6, indexed by level - 1; 6 is accepted and named like 3.
extern const wchar_t* const LogLevelNames[6];

// Receives configuration changes (trace session enable/disable, registry overrides).
class LoggingConfigListenerIf
{
public:
    virtual void OnConfigurationChange(bool enable, uint32_t level, uint32_t flags) = 0;
    virtual ~LoggingConfigListenerIf() = default;
};

class CLoggingIf
{
public:
    virtual ~CLoggingIf() = default;
    [[nodiscard]] virtual uint32_t Initialize(const wchar_t* applicationName, HMODULE module,
                                              const wchar_t* suffix, LoggingConfigListenerIf* listener) = 0;
    virtual uint32_t Start() = 0;
    virtual void GetQualifiedName(std::wstring& name) = 0;
    virtual void GetApplicationName(std::wstring& name) = 0;
    virtual uint32_t Uninitialize() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    virtual void Log(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                     const wchar_t* format, ...) = 0;
    virtual uint32_t Write(const wchar_t* file, const wchar_t* function, int32_t line, LogLevel level,
                           const wchar_t* text) = 0;
    virtual bool IsLevelEnabled(LogLevel level) = 0;
    virtual void SetMaxEntries(uint32_t count) = 0;
    virtual uint32_t GetMaxEntries() = 0;
    virtual void SetMaxSize(uint32_t bytes) = 0;
    virtual uint32_t GetMaxSize() = 0;
    // Returns the threshold set by the previous SetSeverity of any logger in the process.
    virtual LogLevel SetSeverity(LogLevel level) = 0;
    virtual LogLevel GetSeverity() = 0;
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    // The per-level operations both loggers share (LogAtLevel at their fixed level): each formats
    // on the stack and ends in the logger's own Write, whatever its enabled flag and threshold.
    virtual uint32_t LogNormal(const wchar_t* file, const wchar_t* function, int32_t line,
                               const wchar_t* format, ...);
    virtual uint32_t LogError(const wchar_t* file, const wchar_t* function, int32_t line,
                              const wchar_t* format, ...);
    virtual uint32_t LogWarning(const wchar_t* file, const wchar_t* function, int32_t line,
                                const wchar_t* format, ...);
    virtual uint32_t LogCritical(const wchar_t* file, const wchar_t* function, int32_t line,
                                 const wchar_t* format, ...);
    virtual uint32_t LogInformation(const wchar_t* file, const wchar_t* function, int32_t line,
                                    const wchar_t* format, ...);
};

// Offered by loggers that know application tags; callers find it with dynamic_cast.
class CLoggingIf_ex : public CLoggingIf
{
public:
    [[nodiscard]] virtual uint32_t InitializeEx(const wchar_t* applicationTag, const wchar_t* applicationName,
                                                HMODULE module, const wchar_t* suffix,
                                                LoggingConfigListenerIf* listener) = 0;
    virtual uint32_t WriteEx(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                             const wchar_t* text) = 0;
    virtual uint32_t WriteV(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                            const wchar_t* format, va_list args) = 0;
};

class CLogBuilderIf
{
public:
    // *logger receives a logger holding one reference; registryKey, when given, is an open key the
    // logger switch is read from instead of the default key.
    virtual bool Build(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix,
                       uint32_t mechanism, CLoggingIf** logger, Vantic::CRegKey* registryKey = nullptr) = 0;
};

class CLogBuilderIf_ex : public CLogBuilderIf
{
public:
    virtual bool BuildEx(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                         const wchar_t* suffix, uint32_t mechanism, CLoggingIf** logger,
                         Vantic::CRegKey* registryKey = nullptr) = 0;
};

// Shared by the per-level operations of both loggers: formats on the stack (cut to 4159
// characters) and hands the text to the logger's own Write, ignoring enable and threshold.
uint32_t LogAtLevel(CLoggingIf* logger, LogLevel level, const wchar_t* file, const wchar_t* function,
                    int32_t line, const wchar_t* format, va_list args);

namespace internal
{

constexpr size_t LogLineChars = 4160;

// Formats into buffer (LogLineChars characters) with the legacy wide rules, cut to 4159.
void FormatLogText(wchar_t (&buffer)[LogLineChars], const wchar_t* format, va_list args);

// The threshold rule of SetSeverity: 1..6 kept, 0 becomes 1, above 6 becomes 6.
LogLevel ClampSeverity(LogLevel level);

// Exchanges the process-wide last severity (initially 3) and returns the previous value.
LogLevel ExchangeLastSeverity(LogLevel threshold);

} // namespace internal

} // namespace ETWLogging
