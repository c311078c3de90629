// The stand-in of the suite's user-mode object: an in-process server whose class object offers
// IKrClassFactory only, registered unsigned (the server creates it without the module check).
// Tests steer it through the values of a test key, read at every call:
//   "Absent" (DWORD 1): no class object is handed out, as when the object is not installed
//   "Mode", "Code", "Result" (DWORDs): what entry 11 reports: the mode, the code and the HRESULT
// A missing value is 0.
#pragma once

#include "src/appinfo/UserModeObject.h"

#include <windows.h>

namespace UserModeTest
{

constexpr const wchar_t* SteeringKey = L"Software\\ZodTest\\UserMode";

// User-mode objects of the stand-in not yet destroyed, read through its export "UserModeStandInLive".
using LiveObjectsFunction = LONG(WINAPI*)();

} // namespace UserModeTest
