// Captures this process's debugger output (OutputDebugStringA/W) while alive.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace ZodTest
{

// A vectored handler turns the print exceptions raised by the debug-output calls into captured
// lines. The lines go to one static list that every instance shares.
class DebugOutputCapture
{
public:
    DebugOutputCapture()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        // The list outlives each instance, so clearing it drops lines left by an earlier capture.
        Lines().clear();
        // A first argument of 1 puts this handler ahead of handlers that are already registered.
        m_handle = AddVectoredExceptionHandler(1, &Handler);
    }
    ~DebugOutputCapture() { RemoveVectoredExceptionHandler(m_handle); }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Returns the lines gathered since construction or since the last Take, and leaves the list
    // empty.
    std::vector<std::wstring> Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::wstring> out;
        out.swap(Lines());
        return out;
    }

private:
    static constexpr DWORD PrintA = 0x40010006; // DBG_PRINTEXCEPTION_C
    static constexpr DWORD PrintW = 0x4001000A; // DBG_PRINTEXCEPTION_WIDE_C

    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::wstring>& Lines()
    {
        static std::vector<std::wstring> lines;
        return lines;
    }
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if ((r->ExceptionCode != PrintA && r->ExceptionCode != PrintW) || r->NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        // ExceptionInformation[0] holds the text's length and [1] holds its address.
        const size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
        std::wstring text;
        if (r->ExceptionCode == PrintW)
        {
            text.assign(reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]), length);
        }
        else
        {
            const char* narrow = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
            // The first call has no buffer and returns the wide length. The second call fills the
            // resized string.
            const int n = MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(length), nullptr, 0);
            text.resize(static_cast<size_t>(n));
            MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(length), text.data(), n);
        }
        // A length that counts the terminator would leave NULs at the end of the line, so they are
        // stripped.
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(text);
        // Resuming execution marks the print as handled, so no later handler sees it.
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    void* m_handle = nullptr;
};

} // namespace ZodTest
