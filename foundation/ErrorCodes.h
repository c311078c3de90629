// The foundation library's own result codes. It also returns Win32 codes, always by their
// platform names; these are the ones the platform has no name for.
#pragma once

#include <windows.h>

namespace Vantic
{

// Typed like the platform's own code constants, so they compare with LONG and DWORD results alike.

// An obfuscated registry value or INI entry could not be scrambled or tagged.
constexpr LONG OBFUSCATION_ENCODE_FAILED = 6000;
// A checked obfuscated registry value or INI entry could not be descrambled.
constexpr LONG OBFUSCATION_DECODE_FAILED = 6001;

} // namespace Vantic
