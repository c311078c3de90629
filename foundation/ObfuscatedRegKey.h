// Registry key whose values are stored as scrambled, MD5-tagged REG_BINARY records.
#pragma once

#include "foundation/ErrorCodes.h"
#include "foundation/ObfuscatedFormat.h"
#include "foundation/RegKey.h"

#include <cstdint>
#include <memory>

namespace Vantic
{

// Shared with the suite's other components byte for byte; all fields little-endian.
#pragma pack(push, 1)
struct ObfuscatedValueHeader
{
    char magic[4]; // ObfuscatedValueMagic
    uint32_t version;
    uint32_t length; // payload bytes after the header
    uint32_t type;   // registry type the writer gave
    uint8_t tag[16]; // MD5 of the whole record with this field zeroed
};
#pragma pack(pop)
static_assert(sizeof(ObfuscatedValueHeader) == 32, "record header is 32 bytes");

// Builds a record of 32 + length bytes: 0, ERROR_INSUFFICIENT_BUFFER (capacity too small) or
// OBFUSCATION_ENCODE_FAILED.
[[nodiscard]] LONG EncodeObfuscatedRegValue(const BYTE* payload, DWORD length, DWORD type, BYTE* record,
                                            DWORD capacity);

// Checks a record and descrambles its payload: 0, ERROR_INVALID_DATA, ERROR_MORE_DATA (size gets the
// length) or OBFUSCATION_DECODE_FAILED.
// The tag field of the caller's record is zeroed in place by every call on 32 bytes or more.
[[nodiscard]] LONG DecodeObfuscatedRegValue(BYTE* record, DWORD recordSize, DWORD* type, BYTE* payload,
                                            DWORD* payloadSize);

// Size negotiation: without a buffer, or with one too small (ERROR_MORE_DATA), size gets the
// bytes needed including the terminator.
[[nodiscard]] LONG WideToCodePage(UINT codePage, LPCWSTR text, char* buffer, DWORD* bytes);
[[nodiscard]] LONG CodePageToWide(UINT codePage, const char* text, wchar_t* buffer, DWORD* chars);

// UTF-8 payloads of REG_SZ (text up to its first NUL, NUL included) and
// REG_MULTI_SZ (each text with its NUL, then one more NUL).
[[nodiscard]] LONG WideToUtf8String(LPCWSTR text, std::unique_ptr<BYTE[]>& payload, DWORD& length);
// The list, final empty text included, must lie within its bytes (ERROR_INVALID_DATA otherwise).
[[nodiscard]] LONG WideToUtf8MultiString(LPCWSTR strings, DWORD bytes, std::unique_ptr<BYTE[]>& payload,
                                         DWORD& length);

// Narrow texts in a code page into a caller's wide buffer sized in bytes. Only the textBytes bytes
// are read: a text without its NUL, or a list without its final empty text, is ERROR_INVALID_DATA.
// A buffer too small gets ERROR_MORE_DATA (a list's buffer is zeroed) and bytes the size needed.
[[nodiscard]] LONG NarrowStringToWide(UINT codePage, const char* text, DWORD textBytes, wchar_t* buffer,
                                      ULONG* bytes);
[[nodiscard]] LONG NarrowMultiStringToWide(UINT codePage, const char* list, DWORD textBytes, wchar_t* buffer,
                                           ULONG* bytes);

class CObfuscatedRegKeyImpl : public internal::CRegKeyImpl
{
public:
    LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes) override;
    LONG SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes) override;

    // One registry read of the record, then the decoder.
    [[nodiscard]] LONG ReadObfuscatedRegValue(LPCWSTR valueName, BYTE* payload, DWORD* payloadSize,
                                              DWORD* type);
    // RegQueryValueExA with one regrowth of the buffer when the value is larger.
    [[nodiscard]] LONG QueryRawRegValueA(LPCWSTR valueName, std::unique_ptr<BYTE[]>& buffer, DWORD* type,
                                         DWORD* size);
};

class CObfuscatedRegKey : public CRegKey
{
public:
    CObfuscatedRegKey();
    ~CObfuscatedRegKey() override;
};

} // namespace Vantic
