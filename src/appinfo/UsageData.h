// The usage line: one tab-separated line of name=value fields about how the product is used,
// starting with the obfuscated value "isdudatali".
#pragma once

#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/UserModeObject.h"

#include <windows.h>

#include <cstddef>

class CZelHelper;

// Fields 1 to 7 (the decoded value up to the administrator flag) fit in this many characters,
// terminator included; a line that would need more is not handed out.
constexpr size_t UsageFieldChars = 1024;

// What the configuration object says about the users.
struct UsageStatistics
{
    int users = 0;
    int limitedNonAdults = 0;
    int protectedUsers = 0;
    int adminPasswordSet = 0;
};

// The user mode field: 1 when the user-mode object reports mode 2, else 0. The object, when one was
// made, is left in object for the caller to keep as long as it needs.
int ReadUserMode(ATL::CComPtr<IKrUserMode>& object);

// The configuration object's statistics through helper (null: none); all 0 when it cannot be had.
UsageStatistics ReadUsageStatistics(CZelHelper* helper);

// The usage line in task memory into *data: 0, or the lResult form of a failure (then nothing is
// handed out); no memory is such a failure. Any other exception (from logging, from the creation of
// a suite object) passes to the caller.
long BuildUsageString(CZelHelper* helper, wchar_t** data);
