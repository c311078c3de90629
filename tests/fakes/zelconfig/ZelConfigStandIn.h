// The stand-in of the suite's parental-control configuration object: an in-process server whose
// class object offers IKrClassFactory only, built signed (the registered copy) and unsigned.
// Tests steer it through the DWORD values of a test key, read at every call, so that it also
// works when the object lives in another process of the test:
//   "CreateFailures", "CreateResult": the next CreateFailures creations fail with CreateResult
//   "QueryFailures", "QueryResult":   the next QueryFailures requests of an object for the
//                                     configuration interface fail with QueryResult
// Each count goes down by one with every failure it causes; a missing count is 0.
#pragma once

#include "src/zelorbi/ZelConfig.h"

#include <windows.h>

#include <string>

namespace ZelConfigTest
{

constexpr const wchar_t* SteeringKey = L"Software\\ZodTest\\ZelConfig";

// What one copy of the stand-in has seen, read through its export "ZelConfigStandInState".
struct StandInState
{
    LONG classObjects; // class objects handed out
    LONG created;      // configuration objects made
    LONG live;         // configuration objects not yet destroyed
    LONG queries;      // requests of an object for the configuration interface after its creation
};
using StandInStateFunction = StandInState*(WINAPI*)();

// The key of the class's in-process server, under HKEY_CLASSES_ROOT.
inline std::wstring ServerKeyPath()
{
    wchar_t text[40] = {};
    StringFromGUID2(CLSID_ZelConfig, text, 40);
    return std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
}

} // namespace ZelConfigTest
