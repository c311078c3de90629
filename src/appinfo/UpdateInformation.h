// The update-URL substitution: placeholders (registry string value names between percent signs)
// replaced from a substitution key, and the string values of its "QueryParams" subkey appended as
// query parameters; the console's values reach it through a volatile copy made once per boot.
//
// Text functions take out and len (wide characters, terminator included): on 0 the text is in out
// and len holds its length; on ERROR_MORE_DATA len holds the length needed and no cut text is left
// in out. Values are read in the 64-bit registry view.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

inline constexpr wchar_t UpdateUrlTemplate[] =
    L"https://%domain%/apps/%appcode%/%lang%/%version2%/chkupd.asp";
inline constexpr wchar_t ProductSubstituteKeyText[] = L"HKLM\\Software\\Korvel\\Zel\\AppInfo\\Substitute";
inline constexpr wchar_t ConsoleSubstituteKey[] = L"SOFTWARE\\Korvel\\Hvc\\AppInfo\\Substitute";
// Named without a root, which means HKEY_LOCAL_MACHINE.
inline constexpr wchar_t VolatileSubstituteKey[] = L"SOFTWARE\\Korvel\\Volatile\\Hvc\\Substitute";
inline constexpr wchar_t QueryParamsKey[] = L"QueryParams";

// The URL buffer of the update information, terminator included.
constexpr DWORD UpdateUrlChars = 260;
// A subkey text, terminator included.
constexpr size_t SubkeyChars = 260;

// A placeholder ("%name%") and the value that replaces it.
struct SubstitutionItem
{
    std::wstring placeholder;
    std::wstring value;
};

// The whole substitution: with consoleSubstitutes, first the volatile copy of the console's values
// (filled when this call creates it), then keyPath; else keyPath alone. A null out gives
// ERROR_INVALID_PARAMETER: the length alone is never asked for.
DWORD ExpandUpdateUrl(const wchar_t* keyPath, const wchar_t* text, int queryParams, int obfuscated,
                      wchar_t* out, DWORD* len, int consoleSubstitutes);

// One stage over one key: its placeholders, then (queryParams not 0) its query parameters.
DWORD ExpandTemplate(const wchar_t* keyPath, const wchar_t* text, int queryParams, int obfuscated,
                     wchar_t* out, DWORD* len);

// Replaces the placeholders of the key's string values; a key that cannot be opened changes nothing.
DWORD ApplySubstitutes(const wchar_t* keyPath, const wchar_t* text, int obfuscated, wchar_t* out, DWORD* len);

// Appends the string values of keyPath\QueryParams as "?name=value", then "&name=value", skipping a
// name that the text already carries. A null out only reports the length.
DWORD AppendQueryParams(const wchar_t* keyPath, const wchar_t* text, int obfuscated, wchar_t* out,
                        DWORD* len);

// Each item in turn replaces every occurrence of its placeholder (case-sensitive); a value is never
// scanned again for its own placeholder, while later items see it. A null out only reports the length.
// The final text alone is measured against len. The work itself stops with ERROR_NOT_ENOUGH_MEMORY,
// whatever len is, as soon as the text grows past 32 767 characters (or past the given text's
// length, when that is longer): values that name each other would otherwise grow it geometrically.
DWORD ReplacePlaceholders(const wchar_t* text, const SubstitutionItem* items, size_t count, wchar_t* out,
                          DWORD* len);

// Reads the names' string values from key into items, in order; values of other types, and ones that
// cannot be read, are skipped. count gets the number filled.
DWORD ReadSubstitutes(const std::vector<std::wstring>& names, std::vector<SubstitutionItem>& items, HKEY key,
                      size_t& count, int obfuscated);

// Non-overlapping occurrences, searched from the left; 0 when either text is null or empty.
size_t CountOccurrences(const wchar_t* text, const wchar_t* pattern);

// "ROOT\rest" into its root key and subkey (SubkeyChars characters); a first part that names no root
// means HKEY_LOCAL_MACHINE and the whole text. False for a text without a backslash or with nothing
// after it, and for a subkey that does not fit.
bool SplitRegistryPath(const wchar_t* path, wchar_t* subkey, HKEY* root);

// Copies one value, with its type, from source to destination.
DWORD CopyRegistryValue(HKEY source, HKEY destination, const wchar_t* name);
