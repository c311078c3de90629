// The three process-wide entry functions every component logs through, and what stands behind them.
#pragma once

#include "etwlogging/LoggingIf.h"
#include "foundation/Logging/internal_logging/Logger.h"

#include <memory>
#include <type_traits>

namespace ETWLogging
{

// Start-up parameters, read once when the facade is created. The strings are kept as the
// pointers given: they must stay valid until then.
void SetLoggingParameters(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                          const wchar_t* suffix, uint32_t mechanism);

// Nonzero when the current logger writes the level; 0 without a logger. Ask before LogMessage.
int IsLogLevelEnabled(LogLevel level);

// The one logger of the process and the bridge registration that carries the foundation
// library's messages to it.
class CLoggingFacade
{
public:
    // Deleted through its virtual destructor, never released: the facade owns it whatever its count.
    std::unique_ptr<CLoggingIf> logger;
    Vantic::ILoggingHandler* registeredHandler = nullptr;
};

class CDefaultLogBuilder : public CLogBuilderIf_ex
{
public:
    bool Build(const wchar_t* applicationName, HMODULE module, const wchar_t* suffix, uint32_t mechanism,
               CLoggingIf** logger, Vantic::CRegKey* registryKey = nullptr) override;
    bool BuildEx(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                 const wchar_t* suffix, uint32_t mechanism, CLoggingIf** logger,
                 Vantic::CRegKey* registryKey = nullptr) override;
};

// Carries the foundation library's messages into the facade's logger.
class CVanticLogHandler : public Vantic::ILoggingHandler
{
public:
    void Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
             const wchar_t* text) override;
    virtual ~CVanticLogHandler();
};

namespace internal
{

CLoggingFacade* GetLoggingFacade();
uint32_t LogMessageV(CLoggingFacade* facade, LogLevel level, const wchar_t* file, const wchar_t* function,
                     int32_t line, const wchar_t* format, ...);
uint32_t WriteFormatted(CLoggingFacade* facade, LogLevel level, const wchar_t* file, const wchar_t* function,
                        int32_t line, const wchar_t* format, va_list args);
uint32_t ForwardLog(CLoggingFacade* facade, const wchar_t* file, const wchar_t* function, int32_t line,
                    LogLevel level, const wchar_t* text);
bool CreateFileLogger(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                      const wchar_t* suffix, CLoggingIf** logger);
bool CreateETWLogger(const wchar_t* applicationTag, const wchar_t* applicationName, HMODULE module,
                     const wchar_t* suffix, CLoggingIf** logger);
HMODULE GetOwnModuleHandle();

// Arguments reach the format by value: arrays and functions as their address.
template <typename T> inline std::decay_t<const T&> FormatArgument(const T& value)
{
    return value;
}

} // namespace internal

// Logs one message through the process's logger; callers ignore the code.
template <typename... Args>
uint32_t LogMessage(LogLevel level, const wchar_t* file, const wchar_t* function, int32_t line,
                    const wchar_t* format, const Args&... args)
{
    static_assert((std::is_scalar_v<std::decay_t<Args>> && ...), "only scalars and pointers reach a format");
    CLoggingFacade* facade = internal::GetLoggingFacade();
    if (facade == nullptr)
        return 0;
    return internal::LogMessageV(facade, level, file, function, line, format,
                                 internal::FormatArgument(args)...);
}

} // namespace ETWLogging
