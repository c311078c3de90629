// The stand-in of the suite's parental-control configuration object: an in-process server whose
// class object offers IKrClassFactory only, built signed (the registered copy) and unsigned.
// Tests steer it through the DWORD values of a test key, read at every call, so that it also
// works when the object lives in another process of the test:
//   "CreateFailures", "CreateResult": the next CreateFailures creations fail with CreateResult
//   "QueryFailures", "QueryResult":   the next QueryFailures requests of an object for the
//                                     configuration interface fail with QueryResult
// Each count goes down by one with every failure it causes; a missing count is 0.
// Its users and administrator (properties 102 and 109):
//   "Users" (REG_MULTI_SZ): one text per user the collection enumerates: "-" for an item that
//                           holds no interface, else the user's properties as "id=value" separated
//                           by blanks, each value "i4:N", "bool:0" or "bool:1"; a property not
//                           named fails with the not-supported code. Without it property 102 fails.
//   "Administrator" (DWORD): 0 accepts the empty password text, 1 refuses it (a password is set),
//                            2 fails the call itself; without it property 109 fails.
#pragma once

#include "src/zelorbi/ZelConfig.h"
#include "tests/fakes/common/InprocServer.h"

#include <windows.h>

#include <string>

namespace ZelConfigTest
{

constexpr const wchar_t* SteeringKey = L"Software\\ZodTest\\ZelConfig";

// Administrator values.
constexpr DWORD AdministratorWithoutPassword = 0;
constexpr DWORD AdministratorWithPassword = 1;
constexpr DWORD AdministratorFailing = 2;
// The code with which an administrator refuses a password text.
constexpr long PasswordRefused = 0x08000005;

// What one copy of the stand-in has seen, read through its export "ZelConfigStandInState".
struct StandInState
{
    LONG classObjects; // class objects handed out
    LONG created;      // configuration objects made
    LONG live;         // configuration objects not yet destroyed
    LONG queries;      // requests of an object for the configuration interface after its creation
    LONG liveParts;    // collections, enumerators, users and administrators not yet destroyed
};
using StandInStateFunction = StandInState*(WINAPI*)();

// The key of the class's in-process server, under HKEY_CLASSES_ROOT.
inline std::wstring ServerKeyPath()
{
    return StandIn::ServerKey(CLSID_ZelConfig);
}

} // namespace ZelConfigTest
