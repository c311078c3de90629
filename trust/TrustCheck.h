// The one trust decision on a file, and the lookup of the module that holds a code address.
#pragma once

#include <windows.h>
#include <unknwn.h>

// 0 when the platform validation component or the own signer check trusts the file; 87 for a null
// or empty path; 5 otherwise.
DWORD IsFileTrusted(const wchar_t* path);

// IsFileTrusted of the loaded module that holds the address; 87 when no module holds it.
DWORD IsCodeAddressTrusted(const void* address);

// The full path of the loaded module of this process whose image holds the address, into a buffer
// of at least MAX_PATH characters. 0 and the path written; 87 null argument; 8 no memory; 5 no
// module holds the address or its path cannot be read whole; otherwise the error of listing the
// process's modules.
DWORD GetModulePathFromAddress(const void* address, wchar_t* path);

// The first entry of the object's function table (its QueryInterface code), or null when the
// pointer or its table is null or reading them faults.
const void* GetClassObjectCodeAddress(IUnknown* object);
