// The outcome form that every operation of the application-information object writes into its
// lResult, and how the server judges the outcome codes of the suite's other objects.
#pragma once

#include <windows.h>

#include <cstdint>

// Marks a non-zero outcome.
constexpr uint32_t LResultFlag = 0x08000000;
// The low 17 bits: what an outcome keeps of a code whose bit 0x10000 is set, and the bits by which
// the outcome codes of the suite's objects are judged.
constexpr uint32_t LResultCodeMask = 0x1FFFF;
constexpr uint32_t LResultWideCodeBit = 0x10000;
// The low 16 bits: what an outcome keeps of any other code.
constexpr uint32_t LResultNarrowCodeMask = 0xFFFF;

// The component-version object's outcome when components are missing.
constexpr long ComponentsMissing = 0x08020000;

// 0 for 0, else LResultFlag with the low 17 or 16 bits of the code.
constexpr long MakeLResult(uint32_t code)
{
    if (code == 0)
        return 0;
    const uint32_t kept =
        (code & LResultWideCodeBit) != 0 ? code & LResultCodeMask : code & LResultNarrowCodeMask;
    return static_cast<long>(LResultFlag | kept);
}

// True when another suite object's outcome code reports a failure, whatever its HRESULT says.
constexpr bool OutcomeFailed(long code)
{
    return (static_cast<uint32_t>(code) & LResultCodeMask) != 0;
}

// A call of another suite object succeeded: its HRESULT is not negative and its outcome code holds
// no failure.
constexpr bool CallSucceeded(HRESULT hr, long code)
{
    return SUCCEEDED(hr) && !OutcomeFailed(code);
}
