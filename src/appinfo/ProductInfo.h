// The product-information records: the product version, the full version text and the date of
// the last update, each with its localized label.
#pragma once

#include "src/zelorbi/ZelMem.h"

#include <windows.h>

#include <string>

// The version compiled in.
constexpr unsigned ProductVersionMajor = 20;
constexpr unsigned ProductVersionMinor = 1;
inline constexpr wchar_t ProductVersionText[] = L"20.1.145.0";

// The number of records handed out; only the first three are filled.
constexpr long ProductInfoRecords = 6;

// What the product's keys say about its version, read anew for every request.
class CZelVersionInfo
{
public:
    // Reads the product's values; an empty "build" or "version2" takes its part of the compiled-in
    // version, and a "gmtdate" that is not 0 replaces "Last Update" by its local date.
    void Load();

    std::wstring build;
    std::wstring version2;
    std::wstring lastUpdate;
    DWORD gmtdate = 0; // seconds since 1 January 1970 UTC
};

// The instant's local date in the user's short date format; false when it cannot be converted.
bool FormatLocalDate(DWORD secondsSince1970, std::wstring& date);

// "version2.build", kept to at most three dot-separated parts.
std::wstring JoinVersionText(const std::wstring& version2, const std::wstring& build);

// The records of GetProductInfo: 0, or the lResult form of a failure (no memory for the records:
// nothing is handed out and count is 0).
long BuildProductInfo(long* count, tagKRPRODUCT_INFO** records);
