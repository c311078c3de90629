// The server's one reader of single registry values of the product's and the console's keys:
// wide names and wide text for the caller, the narrow registry functions underneath, plain or
// obfuscated values, in the registry view the caller chooses.
#pragma once

#include "foundation/UniqueHandle.h"

#include <windows.h>

// Flags of ReadRegistryValue; other bits are ignored.
constexpr int RegValueObfuscated = 0x1; // a REG_BINARY record of the obfuscated value format
constexpr int RegValueView32 = 0x8;     // the 32-bit registry view (wins over RegValueView64)
constexpr int RegValueView64 = 0x10;    // the 64-bit registry view

// Reads one value of root\subkey (null or empty subkey: root itself; null or empty name: the
// default value). type gets the registry type, for an obfuscated value the recorded one. Sizes are
// bytes: with data null, size gets the bytes the value needs. REG_SZ and REG_MULTI_SZ come as wide
// text (plain ones converted from the thread's ANSI code page, obfuscated ones from UTF-8); text
// without its terminator within the bytes read is ERROR_INVALID_DATA. ERROR_MORE_DATA with the
// needed size when data is too small.
LONG ReadRegistryValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, DWORD* type, void* data,
                       DWORD* size, int flags);

// One key opened for one read. Every read returns the state of the last open unless it is 0.
class CRegValueKey
{
public:
    CRegValueKey() = default;
    CRegValueKey(const CRegValueKey&) = delete;
    CRegValueKey& operator=(const CRegValueKey&) = delete;
    ~CRegValueKey() { Close(); }

    // Closes any key held, then opens subKey (null: a second handle to root); the result is the state.
    LONG Open(HKEY root, const char* subKey, REGSAM access);
    void Close();
    LONG State() const { return m_state; }

    LONG ReadValue(const char* valueName, DWORD* type, void* data, DWORD* size, int flags);

private:
    LONG ReadPlainValue(const char* valueName, DWORD* type, void* data, DWORD* size);
    // The record's payload as stored, through the foundation's decoder.
    LONG ReadObfuscatedValue(const char* valueName, BYTE* payload, DWORD* size, DWORD* type);

    Vantic::UniqueRegKey m_key;
    LONG m_state = ERROR_INVALID_HANDLE;
};

// String values into a wide buffer sized in bytes: text is read only up to its terminator within
// textBytes (ERROR_INVALID_DATA without one). Other types convert nothing and give 0.
LONG NarrowValueToWide(UINT codePage, DWORD type, const char* text, DWORD textBytes, wchar_t* buffer,
                       DWORD* size);
