// A fresh folder of a test's own under the user's temporary folder.
#pragma once

#include <windows.h>

#include "tests/support/RemoveTree.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace ZodTest
{

// Made empty at construction, removed with everything in it at destruction.
class TempFolder
{
public:
    TempFolder()
    {
        static std::atomic<unsigned> serial{0};
        wchar_t base[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, base);
        if (length == 0 || length > MAX_PATH)
            throw std::runtime_error("no temporary folder");
        for (;;)
        {
            m_path = std::wstring(base, length) + L"zodtest-" + std::to_wstring(GetCurrentProcessId()) +
                     L"-" + std::to_wstring(serial++);
            if (CreateDirectoryW(m_path.c_str(), nullptr))
                return;
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                throw std::runtime_error("cannot make a temporary folder");
        }
    }
    ~TempFolder() { RemoveTree(m_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

} // namespace ZodTest
