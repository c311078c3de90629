// The product's registry strings, its install folder and its localized strings from the
// resource-string DLL "ZelRes2.dll" in that folder, loaded once per process on first use.
#pragma once

#include "src/zelorbi/ZelMem.h"

#include <windows.h>

#include <locale.h>

#include <string>

// The string value (REG_SZ, REG_EXPAND_SZ as the shell reads it, or the first string of a
// REG_MULTI_SZ), read whole into 260 characters; empty when it cannot be read, is of another type or
// does not fit.
std::wstring ReadRegString(HKEY root, const wchar_t* subkey, const wchar_t* value);

// The 32-bit value; 0 when it cannot be read.
DWORD ReadRegDword(HKEY root, const wchar_t* subkey, const wchar_t* value);

// The longest "Install Dir" that can be read, terminator included (522 bytes are read).
constexpr unsigned InstallDirReadChars = 261;

// "Install Dir" of HKLM "Software\Korvel\Zel", as stored (a REG_EXPAND_SZ is not expanded). False,
// with an empty buffer, when it cannot be read or does not fit in size characters; a buffer of
// InstallDirReadChars holds every folder that can be read.
bool GetInstallDir(wchar_t* buffer, unsigned size);

// The path of the resource-string DLL in the install folder. False, with an empty buffer, when the
// folder cannot be read or the path does not fit in size characters.
bool BuildResourceDllPath(wchar_t* buffer, unsigned size);

// Loads the resource-string DLL on the first call of the process, from a fully qualified install
// folder only; later calls do nothing, also when that load failed.
void LoadResourceDll();

// Frees the resource-string DLL when it was loaded (part of the unload).
void FreeResourceDll();

// True when the string was found and is not empty.
bool LoadResourceString(unsigned id, std::wstring& text);

// True when the string was found; it is then copied into holder, which is empty when that copy
// found no memory. When the string is not found the holder is left as it was.
bool GetResourceString(unsigned id, CCoMemAlloc<wchar_t>& holder);

// The server's own runtime-library locale for the user's ANSI code page, made with the resource
// DLL's load; null before that or when it could not be made. The process's global locale is
// never changed.
_locale_t GetServerLocale();
