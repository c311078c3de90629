// Where a line of the server's log comes from: its source name, function and line number.
#pragma once

#include "etwlogging/LoggingFacade.h"

#include <cstdint>

// Each site is written once, as a named constant beside the code that logs there.
struct LogSite
{
    const wchar_t* source;
    const wchar_t* function;
    int32_t line;
};

// Logs the line at site when its level is enabled.
template <typename... Args>
void LogAt(ETWLogging::LogLevel level, const LogSite& site, const wchar_t* format, const Args&... args)
{
    if (ETWLogging::IsLogLevelEnabled(level))
        ETWLogging::LogMessage(level, site.source, site.function, site.line, format, args...);
}
