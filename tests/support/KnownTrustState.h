// The machine's trust state as a fresh test prefix has it: no trust list file, temporary copy or
// saved copy at the fixed place, no replacement atom and no settings of the validation component.
// A program that reads or changes that state links KnownTrustState.cpp (zod_add_test TRUST_STATE),
// which brings the state back to this before the program's first test: whatever an earlier program
// left behind when it crashed cannot decide this one's verdicts.
#pragma once

#include <string>

namespace ZodTest
{

// Where a test keeps a trust list file it found at the fixed place until it puts it back.
inline constexpr wchar_t SavedTrustListSuffix[] = L".saved-by-test";

// The trust list file at its fixed place: the system drive's
// "Program Files\Common Files\Korvel\Platform\Core\trusted.js".
std::wstring FixedTrustListPath();

// Removes the trust list file and "trusted.tmp" beside it, and every reference to the replacement
// atom. False, naming what stayed in `left`, when anything could not go.
bool RemoveTrustListState(std::wstring& left);

// RemoveTrustListState, the saved copy and the validation component's settings key (HKLM, 32-bit
// view).
bool ResetTrustState(std::wstring& left);

} // namespace ZodTest
