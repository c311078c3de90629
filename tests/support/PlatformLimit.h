// Marks a test case whose Windows expectation this Wine cannot meet.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace ZodTest
{

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool RunningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace ZodTest

// Skips the rest of the case under Wine, saying why; on Windows the case runs on.
#define ZOD_PLATFORM_LIMIT(why)                                                                              \
    do                                                                                                       \
    {                                                                                                        \
        if (::ZodTest::RunningUnderWine())                                                                   \
            GTEST_SKIP() << "platform limit under Wine: " << (why);                                          \
    } while (false)
