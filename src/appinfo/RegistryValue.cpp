#include "src/appinfo/RegistryValue.h"

#include "foundation/ObfuscatedRegKey.h"
#include "src/appinfo/ScratchBuffer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace
{

// A small record costs one registry query.
constexpr DWORD FirstRecordReadBytes = 500;

// A wide name as narrow text in the thread's ANSI code page; a null or empty name stays null.
LONG NarrowName(const wchar_t* name, ScratchBuffer& scratch, const char*& narrow)
{
    narrow = nullptr;
    if (name == nullptr || *name == L'\0')
        return ERROR_SUCCESS;
    // Called first without a buffer to learn bytes, then again into a scratch buffer of exactly
    // that size.
    DWORD bytes = 0;
    LONG result = Vantic::WideToCodePage(CP_THREAD_ACP, name, nullptr, &bytes);
    if (result != ERROR_SUCCESS)
        return result;
    if (!scratch.Allocate(bytes))
        return ERROR_OUTOFMEMORY;
    result = Vantic::WideToCodePage(CP_THREAD_ACP, name, scratch.text(), &bytes);
    if (result == ERROR_SUCCESS)
        narrow = scratch.text();
    return result;
}

// The 32-bit bit is tested first, so flags carrying both view bits (0x18) open the 32-bit view.
REGSAM AccessFor(int flags)
{
    if ((flags & RegValueView32) != 0)
        return KEY_READ | KEY_WOW64_32KEY;
    if ((flags & RegValueView64) != 0)
        return KEY_READ | KEY_WOW64_64KEY;
    return KEY_READ;
}

// Only these two types are converted; a REG_EXPAND_SZ comes back as the narrow bytes the registry
// gave.
bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_MULTI_SZ;
}

} // namespace

LONG ReadRegistryValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, DWORD* type, void* data,
                       DWORD* size, int flags)
{
    // Both buffers must outlive the open and the read, because narrowSubkey and narrowName point
    // into them.
    ScratchBuffer subkeyScratch;
    ScratchBuffer nameScratch;
    const char* narrowSubkey = nullptr;
    const char* narrowName = nullptr;
    LONG result = NarrowName(subkey, subkeyScratch, narrowSubkey);
    if (result == ERROR_SUCCESS)
        result = NarrowName(valueName, nameScratch, narrowName);
    if (result == ERROR_SUCCESS)
    {
        CRegValueKey key;
        result = key.Open(root, narrowSubkey, AccessFor(flags));
        if (result == ERROR_SUCCESS)
            result = key.ReadValue(narrowName, type, data, size, flags);
    }
    // A too-small buffer reported as ERROR_INSUFFICIENT_BUFFER by any step reaches the caller as
    // ERROR_MORE_DATA.
    return result == ERROR_INSUFFICIENT_BUFFER ? ERROR_MORE_DATA : result;
}

LONG CRegValueKey::Open(HKEY root, const char* subKey, REGSAM access)
{
    Close();
    // Every later ReadValue returns this result unless it is ERROR_SUCCESS.
    m_state = ::RegOpenKeyExA(root, subKey, 0, access, m_key.put());
    return m_state;
}

void CRegValueKey::Close()
{
    // ERROR_INVALID_HANDLE marks that no key is held, so a second Close, or a Close before any
    // Open, does nothing.
    if (m_state == ERROR_INVALID_HANDLE)
        return;
    m_key.reset();
    m_state = ERROR_INVALID_HANDLE;
}

LONG CRegValueKey::ReadValue(const char* valueName, DWORD* type, void* data, DWORD* size, int flags)
{
    const DWORD callerSize = size != nullptr ? *size : 0;
    if (m_state != ERROR_SUCCESS)
        return m_state;
    if ((flags & RegValueObfuscated) == 0)
        return ReadPlainValue(valueName, type, data, size);
    if (size == nullptr && type == nullptr)
        return ERROR_INVALID_PARAMETER;

    DWORD length = 0;
    DWORD payloadType = 0;
    // The first pass passes no payload buffer; length then gets the decoded payload's size and
    // payloadType the recorded type.
    LONG result = ReadObfuscatedValue(valueName, nullptr, &length, &payloadType);
    if (type != nullptr)
        *type = payloadType;
    if (result != ERROR_SUCCESS || size == nullptr)
        return result;

    ScratchBuffer payload;
    if (!payload.Allocate(length))
        return ERROR_OUTOFMEMORY;
    DWORD got = length;
    result = ReadObfuscatedValue(valueName, payload.get(), &got, &payloadType);
    if (result != ERROR_SUCCESS)
        return result;

    // The record format keeps its texts as UTF-8.
    if (IsText(payloadType))
        return NarrowValueToWide(CP_UTF8, payloadType, payload.text(), got, static_cast<wchar_t*>(data),
                                 size);
    *size = got;
    // With data null only the size is reported. Otherwise a payload larger than the caller's room
    // gives ERROR_MORE_DATA, with *size already set to the bytes it needs.
    if (data != nullptr)
    {
        if (got > callerSize)
            return ERROR_MORE_DATA;
        std::memcpy(data, payload.get(), got);
    }
    return ERROR_SUCCESS;
}

// Text needs a second read: the first read fills the caller's buffer and *size with narrow bytes,
// then the value is read again into scratch and converted.
LONG CRegValueKey::ReadPlainValue(const char* valueName, DWORD* type, void* data, DWORD* size)
{
    const DWORD callerSize = size != nullptr ? *size : 0;
    DWORD valueType = REG_NONE;
    LONG result =
        ::RegQueryValueExA(m_key.get(), valueName, nullptr, &valueType, static_cast<BYTE*>(data), size);
    if (type != nullptr)
        *type = valueType;
    // ERROR_MORE_DATA on text still goes on, because the wide size that the caller needs differs
    // from the narrow one just reported.
    if (!IsText(valueType) || size == nullptr || *size == 0 ||
        (result != ERROR_SUCCESS && result != ERROR_MORE_DATA))
        return result;

    // The first read may have left narrow text in the caller's buffer.
    DWORD narrowBytes = *size;
    *size = callerSize;
    if (data != nullptr)
        std::memset(data, 0, callerSize);

    ScratchBuffer narrow;
    if (!narrow.Allocate(narrowBytes))
        return ERROR_OUTOFMEMORY;
    // A value that grew since the first read gives ERROR_MORE_DATA here, which is returned as is.
    result = ::RegQueryValueExA(m_key.get(), valueName, nullptr, nullptr, narrow.get(), &narrowBytes);
    if (result != ERROR_SUCCESS)
        return result;
    return NarrowValueToWide(CP_THREAD_ACP, valueType, narrow.text(), narrowBytes,
                             static_cast<wchar_t*>(data), size);
}

// Values of up to 500 bytes take one query into the stack buffer; a larger one costs a second
// query into a heap block of the reported size.
LONG CRegValueKey::ReadObfuscatedValue(const char* valueName, BYTE* payload, DWORD* size, DWORD* type)
{
    *type = 0;
    BYTE first[FirstRecordReadBytes];
    std::unique_ptr<BYTE[]> larger;
    BYTE* record = first;
    DWORD rawType = REG_NONE;
    DWORD rawSize = sizeof(first);
    LONG result = ::RegQueryValueExA(m_key.get(), valueName, nullptr, &rawType, record, &rawSize);
    if (result == ERROR_MORE_DATA)
    {
        larger.reset(new (std::nothrow) BYTE[rawSize]);
        if (!larger)
            return ERROR_OUTOFMEMORY;
        record = larger.get();
        // A value that grew again in between gives ERROR_MORE_DATA.
        result = ::RegQueryValueExA(m_key.get(), valueName, nullptr, &rawType, record, &rawSize);
    }
    if (result != ERROR_SUCCESS)
        return result;
    if (rawType != REG_BINARY)
        return ERROR_INVALID_DATA;
    return Vantic::DecodeObfuscatedRegValue(record, rawSize, type, payload, size);
}

// REG_EXPAND_SZ and every other type reach the last return, so nothing is converted and *size
// keeps its value.
LONG NarrowValueToWide(UINT codePage, DWORD type, const char* text, DWORD textBytes, wchar_t* buffer,
                       DWORD* size)
{
    if (type == REG_MULTI_SZ)
        return Vantic::NarrowMultiStringToWide(codePage, text, textBytes, buffer, size);
    if (type == REG_SZ)
        return Vantic::NarrowStringToWide(codePage, text, textBytes, buffer, size);
    return ERROR_SUCCESS;
}
