// Holds a critical section for one scope.
#pragma once

#include <windows.h>

namespace Vantic
{

// Enters the section on construction and leaves it on destruction, so any exit from the scope
// releases it.
class CriticalSectionGuard
{
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& section) noexcept : m_section(section)
    {
        ::EnterCriticalSection(&m_section);
    }
    ~CriticalSectionGuard() { ::LeaveCriticalSection(&m_section); }
    // Not copyable: a copy would leave the section a second time.
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

} // namespace Vantic
