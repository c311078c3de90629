/*
 * Holds the level names, the formatting helper and the process-wide severity store behind the
 * logger interface, and implements the five per-level operations of CLoggingIf. Each operation
 * expands ZOD_LOG_AT_LEVEL, which collects its variadic arguments and calls LogAtLevel with a
 * fixed level. LogAtLevel formats into a stack buffer and passes the text to the logger's Write.
 */
#include "etwlogging/LoggingIf.h"

#include <atomic>
#include <cstdio>

namespace ETWLogging
{

// Index 5 holds level 6, which repeats the name of level 3.
const wchar_t* const LogLevelNames[6] = {L"Normal", L"Warning",  L"Information",
                                         L"Error",  L"Critical", L"Information"};

namespace internal
{

namespace
{
// Starts at 3 and is shared by every logger in the process.
std::atomic<LogLevel> g_lastSeverity{3};
} // namespace

void FormatLogText(wchar_t (&buffer)[LogLineChars], const wchar_t* format, va_list args)
{
    // The count leaves the last slot free. On truncation or error _vsnwprintf writes no
    // terminator, so the last slot is set here: a 5000-character result keeps 4159 characters.
    const int written = _vsnwprintf(buffer, LogLineChars - 1, format, args);
    if (written < 0 || written >= static_cast<int>(LogLineChars - 1))
        buffer[LogLineChars - 1] = L'\0';
}

LogLevel ClampSeverity(LogLevel level)
{
    // 0 becomes 1, 9 becomes 6, and 4 stays 4.
    if (level == 0)
        return 1;
    return level > 6 ? 6 : level;
}

LogLevel ExchangeLastSeverity(LogLevel threshold)
{
    return g_lastSeverity.exchange(threshold);
}

} // namespace internal

uint32_t LogAtLevel(CLoggingIf* logger, LogLevel level, const wchar_t* file, const wchar_t* function,
                    int32_t line, const wchar_t* format, va_list args)
{
    // Each call takes 4160 wide characters of stack.
    wchar_t text[internal::LogLineChars];
    internal::FormatLogText(text, format, args);
    return logger->Write(file, function, line, level, text);
}

// Used inside each variadic member, where va_start needs the named format parameter; va_end runs
// before the result is returned.
#define ZOD_LOG_AT_LEVEL(level)                                                                              \
    va_list args;                                                                                            \
    va_start(args, format);                                                                                  \
    const uint32_t result = LogAtLevel(this, level, file, function, line, format, args);                     \
    va_end(args);                                                                                            \
    return result

uint32_t CLoggingIf::LogNormal(const wchar_t* file, const wchar_t* function, int32_t line,
                               const wchar_t* format, ...)
{
    ZOD_LOG_AT_LEVEL(LogLevelNormal);
}

uint32_t CLoggingIf::LogError(const wchar_t* file, const wchar_t* function, int32_t line,
                              const wchar_t* format, ...)
{
    ZOD_LOG_AT_LEVEL(LogLevelError);
}

uint32_t CLoggingIf::LogWarning(const wchar_t* file, const wchar_t* function, int32_t line,
                                const wchar_t* format, ...)
{
    ZOD_LOG_AT_LEVEL(LogLevelWarning);
}

uint32_t CLoggingIf::LogCritical(const wchar_t* file, const wchar_t* function, int32_t line,
                                 const wchar_t* format, ...)
{
    ZOD_LOG_AT_LEVEL(LogLevelCritical);
}

uint32_t CLoggingIf::LogInformation(const wchar_t* file, const wchar_t* function, int32_t line,
                                    const wchar_t* format, ...)
{
    ZOD_LOG_AT_LEVEL(LogLevelInformation);
}

#undef ZOD_LOG_AT_LEVEL

} // namespace ETWLogging
