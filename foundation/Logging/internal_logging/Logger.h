// The foundation library's one logging road: a single process-wide handler.
#pragma once

#include <cstdint>
#include <string>

namespace Vantic
{

// Foundation levels: 1 information, 2 error; other values pass through unchanged.
// Handlers must not keep the pointers beyond the call.
class ILoggingHandler
{
public:
    virtual void Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
                     const wchar_t* text) = 0;
};

// Writes each message as one line to the debugger output; installed when nothing is registered.
class CDefaultLoggingHandler : public ILoggingHandler
{
public:
    void Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
             const wchar_t* text) override;
};

class CLogger
{
public:
    static void Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
                    const wchar_t* format, ...);
    // 0, ERROR_INVALID_PARAMETER for an empty pointer, ERROR_INVALID_STATE when another handler
    // holds the registry.
    static uint32_t RegisterHandler(ILoggingHandler* handler);
    static uint32_t UnregisterHandler(ILoggingHandler* handler);
};

// The system's message text for a Win32 code (empty when it has none).
std::wstring GetSystemErrorMessage(uint32_t code);

} // namespace Vantic
