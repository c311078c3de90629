// The loaded module of this process that holds a code address, and the code address of a COM
// object's first operation.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace CodeTrust
{

// The full path of the loaded module whose image holds the address, into a buffer of at least
// MAX_PATH characters. ERROR_SUCCESS and the path written; ERROR_INVALID_PARAMETER for a null
// argument; ERROR_NOT_ENOUGH_MEMORY without room for the module table; ERROR_ACCESS_DENIED when no
// module holds the address or its path cannot be read whole; otherwise the error of listing the
// process's modules.
[[nodiscard]] DWORD GetModulePathFromAddress(const void* address, wchar_t* path);

// The first entry of the object's function table (its QueryInterface code), or null when the
// pointer or its table is null or reading them faults.
[[nodiscard]] const void* GetClassObjectCodeAddress(IUnknown* object);

} // namespace CodeTrust

// The guarded load behind GetClassObjectCodeAddress: one pointer-sized load instruction, whose
// access violation the guard turns into a null result while GetClassObjectCodeAddress runs.
extern "C" std::uintptr_t CodeTrustGuardedLoadPointer(const void* address);
extern "C" const unsigned char CodeTrustGuardedLoadInstruction[];
extern "C" const unsigned char CodeTrustGuardedLoadResume[];
