/*
 * Keeps one process-wide logging handler in an atomic pointer and routes every formatted message
 * to it. CLogger::Log formats the variable arguments. When nothing is registered, it first
 * installs the built-in handler, which writes to the debugger output. RegisterHandler accepts a
 * handler only while the slot is empty, already holds that handler, or holds the built-in one.
 * UnregisterHandler clears the slot only for the handler that holds it. Refusals are reported as
 * level-2 messages through the logger itself.
 */
#include "foundation/Logging/internal_logging/Logger.h"

#include "foundation/StaticOrder.h"
#include "foundation/StringUtils.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>

namespace Vantic
{

namespace
{

constexpr const wchar_t* RegistryFile = L"Logging\\internal_logging";
constexpr const wchar_t* RegisterFunction = L"Vantic::CLogger::RegisterHandler";
constexpr const wchar_t* UnregisterFunction = L"Vantic::CLogger::UnregisterHandler";

// One pointer-sized word; the registry adds no ordering between threads.
std::atomic<ILoggingHandler*> g_current{nullptr};

ZOD_STATIC_ORDER(DefaultLoggingHandler) CDefaultLoggingHandler g_defaultHandler;

ILoggingHandler* Current()
{
    return g_current.load(std::memory_order_relaxed);
}

void SetCurrent(ILoggingHandler* handler)
{
    g_current.store(handler, std::memory_order_relaxed);
}

uint32_t Low32(const void* p)
{
    // Only the low 32 bits of the address are kept, to match the single unsigned int that each
    // %08X consumes.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

std::wstring GetSystemErrorMessage(uint32_t code)
{
    // The buffer is zeroed so that a code without message text yields an empty string. The last
    // slot is forced to a terminator in case the text fills the buffer.
    wchar_t buffer[1024] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, 1024,
                   nullptr);
    buffer[1023] = L'\0';
    return buffer;
}

void CDefaultLoggingHandler::Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
                                 const wchar_t* text)
{
    // Level 0 is silent. Levels 1 and 2 get their labels, and any other level is printed as
    // UNKNOWN.
    if (level == 0)
        return;
    const wchar_t* format = level == 1   ? L"%s(%d): [INFO]: [%s]: %s\n"
                            : level == 2 ? L"%s(%d): [ERROR]: [%s]: %s\n"
                                         : L"%s(%d): [UNKNOWN]: [%s]: %s\n";
    std::wstring message;
    try
    {
        // The arguments go in the order file, line, function, text, for example "a.cpp(12):
        // [ERROR]: [F]: text".
        message = FormatWString(format, file, line, function, text);
    }
    catch (...)
    {
        // Nothing to say it with: the line is dropped.
        return;
    }
    OutputDebugStringW(message.c_str());
}

void CLogger::Log(int32_t level, const wchar_t* file, const wchar_t* function, int32_t line,
                  const wchar_t* format, ...)
{
    // On first use without a handler, the built-in one is installed. The slot is read again
    // because another thread may change it in between.
    if (Current() == nullptr)
        RegisterHandler(&g_defaultHandler);
    ILoggingHandler* handler = Current();
    if (handler == nullptr)
        return;

    std::wstring text;
    bool formatted = true;
    va_list args;
    va_start(args, format);
    try
    {
        // Formatting may throw, and va_end must still run. The outcome is therefore kept in a flag
        // instead of returning from the catch.
        FormatWStringV(text, format, args);
    }
    catch (...)
    {
        formatted = false;
    }
    va_end(args);
    if (!formatted)
    {
        // A fixed error text replaces the message that could not be formatted.
        handler->Log(2, file, function, line, L"General memory-allocation failure in Vantic logger.");
        return;
    }
    handler->Log(level, file, function, line, text.c_str());
}

namespace
{

uint32_t RefuseEmptyHandler(const wchar_t* function, int32_t line, const wchar_t* format)
{
    // The format's %s receives the system text for ERROR_INVALID_PARAMETER. Logging this way
    // installs the built-in handler if none is set.
    CLogger::Log(2, RegistryFile, function, line, format,
                 GetSystemErrorMessage(ERROR_INVALID_PARAMETER).c_str());
    return ERROR_INVALID_PARAMETER;
}

} // namespace

uint32_t CLogger::RegisterHandler(ILoggingHandler* handler)
{
    if (handler == nullptr)
        return RefuseEmptyHandler(RegisterFunction, __LINE__, L"%s: Cannot Register (NULL) handler");
    ILoggingHandler* current = Current();
    // The built-in handler gives way to any other. Registering the current handler again succeeds
    // and changes nothing.
    if (current == nullptr || current == handler || current == &g_defaultHandler)
    {
        SetCurrent(handler);
        return ERROR_SUCCESS;
    }
    // The refusal goes to the handler that stays registered.
    Log(2, RegistryFile, RegisterFunction, __LINE__,
        L"%s: Registered Logging Handler 0x%08X cannot be replaced with 0x%08X",
        GetSystemErrorMessage(ERROR_INVALID_STATE).c_str(), Low32(current), Low32(handler));
    return ERROR_INVALID_STATE;
}

uint32_t CLogger::UnregisterHandler(ILoggingHandler* handler)
{
    if (handler == nullptr)
        return RefuseEmptyHandler(UnregisterFunction, __LINE__, L"%s: Cannot Unregister (NULL) handler");
    ILoggingHandler* current = Current();
    if (current == nullptr)
    {
        // The requester is the only one who can hear about its mistake.
        SetCurrent(handler);
        Log(2, RegistryFile, UnregisterFunction, __LINE__,
            L"%s: Request to Unregister Logging handler 0x%08X, but none are registered",
            GetSystemErrorMessage(ERROR_INVALID_STATE).c_str(), Low32(handler));
        // The slot is emptied again, leaving it as it was found.
        SetCurrent(nullptr);
        return ERROR_INVALID_STATE;
    }
    if (current == handler)
    {
        SetCurrent(nullptr);
        return ERROR_SUCCESS;
    }
    const std::wstring reason = GetSystemErrorMessage(ERROR_INVALID_STATE);
    const wchar_t* format =
        L"%s: Failed to Unregister Logging handler (requested handler 0x%08X != registered handler 0x%08X)";
    Log(2, RegistryFile, UnregisterFunction, __LINE__, format, reason.c_str(), Low32(handler),
        Low32(current));
    // The requester is installed for one message so that it also hears the refusal. The registered
    // handler is put back right after.
    SetCurrent(handler);
    Log(2, RegistryFile, UnregisterFunction, __LINE__, format, reason.c_str(), Low32(handler),
        Low32(current));
    SetCurrent(current);
    return ERROR_INVALID_STATE;
}

} // namespace Vantic
