// A logger that keeps every line the process logs through the facade, with every level enabled
// unless a test raises the lowest enabled one.
// Install it once, before the code under test logs; the facade owns it from then on.
#pragma once

#include "etwlogging/LoggingFacade.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ZodTest
{

class RecordingLogger final : public ETWLogging::CLoggingIf
{
public:
    struct Line
    {
        ETWLogging::LogLevel level;
        std::wstring file;
        std::wstring function;
        int32_t line;
        std::wstring text;
    };

    // Creates the process's facade and puts a recorder in place of the logger it built.
    static RecordingLogger* Install()
    {
        ETWLogging::IsLogLevelEnabled(ETWLogging::LogLevelNormal);
        ETWLogging::CLoggingFacade* facade = ETWLogging::internal::GetLoggingFacade();
        if (facade == nullptr)
            return nullptr;
        auto* recorder = new RecordingLogger();
        facade->logger.reset(recorder);
        return recorder;
    }

    // IsLevelEnabled answers true for this level and the ones above it.
    std::atomic<ETWLogging::LogLevel> lowestEnabled{0};
    // Runs on the logging thread after each line is kept; what it throws leaves the logging call, as
    // a logger's failure would. Set and cleared while nothing logs.
    std::function<void(const Line&)> onWrite;

    std::vector<Line> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Line> lines;
        lines.swap(m_lines);
        return lines;
    }

    uint32_t Write(const wchar_t* file, const wchar_t* function, int32_t line, ETWLogging::LogLevel level,
                   const wchar_t* text) override
    {
        const Line kept = {level, file ? file : L"", function ? function : L"", line, text ? text : L""};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(kept);
        }
        if (onWrite)
            onWrite(kept);
        return 0;
    }
    bool IsLevelEnabled(ETWLogging::LogLevel level) override { return level >= lowestEnabled; }
    uint32_t Start() override { return 0; }

    uint32_t Initialize(const wchar_t*, HMODULE, const wchar_t*,
                        ETWLogging::LoggingConfigListenerIf*) override
    {
        return 0;
    }
    void GetQualifiedName(std::wstring& name) override { name = L"recorder"; }
    void GetApplicationName(std::wstring& name) override { name = L"recorder"; }
    uint32_t Uninitialize() override { return 0; }
    void SetEnabled(bool) override {}
    bool IsEnabled() override { return true; }
    void Log(ETWLogging::LogLevel, const wchar_t*, const wchar_t*, int32_t, const wchar_t*, ...) override {}
    void SetMaxEntries(uint32_t) override {}
    uint32_t GetMaxEntries() override { return 0; }
    void SetMaxSize(uint32_t) override {}
    uint32_t GetMaxSize() override { return 0; }
    ETWLogging::LogLevel SetSeverity(ETWLogging::LogLevel level) override { return level; }
    ETWLogging::LogLevel GetSeverity() override { return ETWLogging::LogLevelNormal; }
    long AddRef() override { return 1; }
    long Release() override { return 1; }
    uint32_t LogNormal(const wchar_t*, const wchar_t*, int32_t, const wchar_t*, ...) override { return 0; }
    uint32_t LogError(const wchar_t*, const wchar_t*, int32_t, const wchar_t*, ...) override { return 0; }
    uint32_t LogWarning(const wchar_t*, const wchar_t*, int32_t, const wchar_t*, ...) override { return 0; }
    uint32_t LogCritical(const wchar_t*, const wchar_t*, int32_t, const wchar_t*, ...) override { return 0; }
    uint32_t LogInformation(const wchar_t*, const wchar_t*, int32_t, const wchar_t*, ...) override
    {
        return 0;
    }

private:
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace ZodTest
