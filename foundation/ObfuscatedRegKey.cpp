/*
 * Stores registry values as REG_BINARY records: a header (magic, version, length, type and a
 * 16-byte tag) followed by the payload scrambled with the registry key table entry. The tag is an
 * MD5 computed over the whole record while the tag field is zero; decoding zeroes the same field
 * before verifying. SetValue converts REG_SZ and REG_MULTI_SZ text from wide to UTF-8 before
 * encoding, and QueryValue converts it back into the caller's wide buffer. QueryValue reads the
 * value twice, first to learn the payload length and then to decode into a work buffer. Value
 * names go through the thread ANSI conversion because the narrow registry calls are used.
 */
#include "foundation/ObfuscatedRegKey.h"

#include "foundation/Md5.h"
#include "foundation/ThreadAnsi.h"
#include "foundation/ValueScrambler.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

namespace Vantic
{

namespace
{

constexpr DWORD HeaderSize = sizeof(ObfuscatedValueHeader);
// The tag's position inside the header, used to zero it before hashing and to place the digest
// after.
constexpr size_t TagOffset = offsetof(ObfuscatedValueHeader, tag);

// Short records of the system (a DWORD record is 36 bytes) need one registry call.
constexpr DWORD FirstRawReadSize = 256;
// Larger payloads go to the heap: a stack buffer must never grow with the record.
constexpr DWORD StackWorkBufferSize = 1008;

CValueScrambler MakeRegistryScrambler()
{
    const char* key = ScramblerKeyTable[ScramblerKeyRegistry];
    return CValueScrambler(reinterpret_cast<const uint8_t*>(key), static_cast<int>(strlen(key)), 1);
}

// The conversion APIs take int sizes, so DWORD capacities above INT_MAX are clamped.
int ClampToInt(DWORD value)
{
    return value > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// True when the list's texts and its final empty text all end within chars.
bool WideListWithinBounds(const wchar_t* strings, size_t chars)
{
    // For L"a\0b\0\0" with chars 5, NULs are found at 1, 3 and 4, and the one at 4 starts an empty
    // text, so the result is true. With chars 4 the scan stops at position 4 and returns false.
    size_t position = 0;
    while (position < chars)
    {
        const wchar_t* end = wmemchr(strings + position, L'\0', chars - position);
        if (end == nullptr)
            return false;
        if (end == strings + position)
            return true;
        position = static_cast<size_t>(end - strings) + 1;
    }
    return false;
}

// A null name is the key's default value.
LONG NarrowValueName(LPCWSTR valueName, std::string& narrow)
{
    return static_cast<LONG>(WideToThreadAnsi(valueName != nullptr ? valueName : L"", narrow));
}

} // namespace

LONG EncodeObfuscatedRegValue(const BYTE* payload, DWORD length, DWORD type, BYTE* record, DWORD capacity)
{
    CValueScrambler scrambler = MakeRegistryScrambler();
    // Compared in 64 bits so that length + HeaderSize cannot wrap past MAXDWORD.
    if (static_cast<uint64_t>(capacity) < static_cast<uint64_t>(length) + HeaderSize)
        return ERROR_INSUFFICIENT_BUFFER;
    // The payload is scrambled straight into the space after the header.
    if (record == nullptr || scrambler.Encrypt(payload, record + HeaderSize, length) == 0)
        return OBFUSCATION_ENCODE_FAILED;

    ObfuscatedValueHeader header{};
    memcpy(header.magic, ObfuscatedValueMagic, sizeof(header.magic));
    header.version = ObfuscatedValueVersion;
    header.length = length;
    header.type = type;
    // header{} left the tag zero, so the record hashed next has a zeroed tag field, just as Decode
    // sees it.
    memcpy(record, &header, HeaderSize);

    uint8_t digest[Md5DigestSize];
    if (Md5Digest(record, length + HeaderSize, digest, Md5DigestSize) != 0)
        return OBFUSCATION_ENCODE_FAILED;
    // The tag is filled in last so it does not feed into its own digest.
    memcpy(record + TagOffset, digest, Md5DigestSize);
    return ERROR_SUCCESS;
}

LONG DecodeObfuscatedRegValue(BYTE* record, DWORD recordSize, DWORD* type, BYTE* payload, DWORD* payloadSize)
{
    CValueScrambler scrambler = MakeRegistryScrambler();
    if (record == nullptr || recordSize < HeaderSize)
        return ERROR_INVALID_DATA;

    ObfuscatedValueHeader header;
    // The header is copied out before zeroing because the tag is zeroed in the caller's record
    // itself.
    memcpy(&header, record, HeaderSize);
    memset(record + TagOffset, 0, Md5DigestSize);
    if (VerifyMd5Digest(record, recordSize, header.tag, Md5DigestSize) != 0)
        return ERROR_INVALID_DATA;
    // The record must be exactly header plus payload; any extra or missing bytes are refused.
    if (static_cast<uint64_t>(header.length) + HeaderSize != recordSize)
        return ERROR_INVALID_DATA;
    if (memcmp(header.magic, ObfuscatedValueMagic, sizeof(header.magic)) != 0)
        return ERROR_INVALID_DATA;

    // The type is reported only once all checks pass.
    if (type != nullptr)
        *type = header.type;
    if (payloadSize == nullptr)
        return ERROR_SUCCESS;
    DWORD capacity = *payloadSize;
    *payloadSize = header.length;
    if (payload == nullptr)
        return ERROR_SUCCESS;
    if (header.length > capacity)
        return ERROR_MORE_DATA;
    if (scrambler.Decrypt(record + HeaderSize, payload, header.length) == 0)
        return OBFUSCATION_DECODE_FAILED;
    return ERROR_SUCCESS;
}

LONG WideToCodePage(UINT codePage, LPCWSTR text, char* buffer, DWORD* bytes)
{
    if (text == nullptr || bytes == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Passing -1 as the length makes the count include the NUL.
    int needed = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed == 0)
        return static_cast<LONG>(GetLastError());
    // With a null buffer only the needed size is reported.
    if (buffer != nullptr)
    {
        if (*bytes < static_cast<DWORD>(needed))
        {
            *bytes = static_cast<DWORD>(needed);
            return ERROR_MORE_DATA;
        }
        // The whole buffer is cleared, not just the part the conversion fills.
        memset(buffer, 0, *bytes);
        if (WideCharToMultiByte(codePage, 0, text, -1, buffer, ClampToInt(*bytes), nullptr, nullptr) == 0)
        {
            LONG error = static_cast<LONG>(GetLastError());
            *bytes = 0;
            return error;
        }
    }
    *bytes = static_cast<DWORD>(needed);
    return ERROR_SUCCESS;
}

LONG CodePageToWide(UINT codePage, const char* text, wchar_t* buffer, DWORD* chars)
{
    if (text == nullptr || chars == nullptr)
        return ERROR_INVALID_PARAMETER;
    // As with WideToCodePage, the count includes the NUL and a null buffer only measures.
    int needed = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (needed == 0)
        return static_cast<LONG>(GetLastError());
    if (buffer != nullptr)
    {
        if (*chars < static_cast<DWORD>(needed))
        {
            *chars = static_cast<DWORD>(needed);
            return ERROR_MORE_DATA;
        }
        wmemset(buffer, L'\0', *chars);
        if (MultiByteToWideChar(codePage, 0, text, -1, buffer, ClampToInt(*chars)) == 0)
        {
            LONG error = static_cast<LONG>(GetLastError());
            *chars = 0;
            return error;
        }
    }
    *chars = static_cast<DWORD>(needed);
    return ERROR_SUCCESS;
}

LONG WideToUtf8String(LPCWSTR text, std::unique_ptr<BYTE[]>& payload, DWORD& length)
{
    DWORD needed = 0;
    LONG result = WideToCodePage(CP_UTF8, text, nullptr, &needed);
    if (result != ERROR_SUCCESS)
        return result;
    if (needed == 0)
        return ERROR_INVALID_PARAMETER;
    // The buffer is sized by a first measuring call; the length kept includes the NUL, so L"ab"
    // gives 3.
    std::unique_ptr<BYTE[]> converted(new (std::nothrow) BYTE[needed]());
    if (!converted)
        return ERROR_OUTOFMEMORY;
    DWORD bytes = needed;
    result = WideToCodePage(CP_UTF8, text, reinterpret_cast<char*>(converted.get()), &bytes);
    if (result != ERROR_SUCCESS)
    {
        payload.reset();
        length = 0;
        return result;
    }
    payload = std::move(converted);
    length = needed;
    return ERROR_SUCCESS;
}

LONG WideToUtf8MultiString(LPCWSTR strings, DWORD bytes, std::unique_ptr<BYTE[]>& payload, DWORD& length)
{
    if (strings == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Ensures the list and its closing empty text lie within bytes, so the wcslen walk below stays
    // inside.
    if (!WideListWithinBounds(strings, bytes / sizeof(wchar_t)))
        return ERROR_INVALID_DATA;

    // Starts at the wide size, which an all-ASCII list never exceeds in UTF-8 because each 2-byte
    // character becomes 1 byte.
    DWORD capacity = bytes;
    std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[capacity]());
    if (!out)
        return ERROR_OUTOFMEMORY;
    auto grow = [&](DWORD extra) -> bool {
        // Refuses to grow if the new size would pass MAXDWORD.
        if (capacity > MAXDWORD - extra)
            return false;
        std::unique_ptr<BYTE[]> larger(new (std::nothrow) BYTE[capacity + extra]());
        if (!larger)
            return false;
        memcpy(larger.get(), out.get(), capacity);
        out = std::move(larger);
        capacity += extra;
        return true;
    };

    DWORD written = 0;
    for (const wchar_t* text = strings; *text != L'\0'; text += wcslen(text) + 1)
    {
        for (;;)
        {
            DWORD room = capacity - written;
            // room goes in as the space left and comes back as the bytes written, NUL included, or
            // as the bytes needed on ERROR_MORE_DATA.
            LONG result = WideToCodePage(CP_UTF8, text, reinterpret_cast<char*>(out.get()) + written, &room);
            if (result == ERROR_SUCCESS)
            {
                written += room;
                break;
            }
            if (result != ERROR_MORE_DATA)
                return result;
            // Each retry grows by the original wide size and converts the same text again.
            if (!grow(bytes))
                return ERROR_OUTOFMEMORY;
        }
    }
    // One more byte is made if needed for the NUL that closes the list.
    if (written == capacity && !grow(1))
        return ERROR_OUTOFMEMORY;
    out[written] = 0;
    payload = std::move(out);
    // L"ab\0c\0\0" gives "ab\0c\0" in 5 bytes, then the closing NUL, for a length of 6.
    length = written + 1;
    return ERROR_SUCCESS;
}

LONG NarrowStringToWide(UINT codePage, const char* text, DWORD textBytes, wchar_t* buffer, ULONG* size)
{
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Records and values are easy to forge: never read past them for a missing NUL.
    if (text == nullptr || memchr(text, 0, textBytes) == nullptr)
        return ERROR_INVALID_DATA;
    // size counts bytes, while the conversion counts wide characters.
    DWORD chars = *size / sizeof(wchar_t);
    const LONG result = CodePageToWide(codePage, text, buffer, &chars);
    if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA)
        *size = chars * sizeof(wchar_t);
    return result;
}

LONG NarrowMultiStringToWide(UINT codePage, const char* list, DWORD textBytes, wchar_t* buffer, ULONG* size)
{
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (list == nullptr)
        return ERROR_INVALID_DATA;

    const DWORD capacity = *size;
    // room is the signed byte space left in the caller's buffer, and total is the bytes needed for
    // the whole list, final NUL included.
    int64_t room = capacity;
    uint64_t total = 0;
    bool writing = buffer != nullptr;
    bool overflow = false;
    wchar_t* out = buffer;
    DWORD position = 0;
    for (;;)
    {
        // Every text, the empty one that ends the list included, ends within the bytes read.
        if (position >= textBytes)
            return ERROR_INVALID_DATA;
        const char* text = list + position;
        const void* end = std::memchr(text, 0, textBytes - position);
        if (end == nullptr)
            return ERROR_INVALID_DATA;
        if (end == text)
            break;
        position = static_cast<DWORD>(static_cast<const char*>(end) - list) + 1;

        // While writing, the text may use the remaining room; after an overflow, chars is 0, so
        // CodePageToWide only measures.
        DWORD chars = writing ? static_cast<DWORD>(room / static_cast<int64_t>(sizeof(wchar_t))) : 0;
        const LONG result = CodePageToWide(codePage, text, writing ? out : nullptr, &chars);
        if (result == ERROR_MORE_DATA)
            overflow = true;
        else if (result != ERROR_SUCCESS)
            return result;
        const int64_t bytes = static_cast<int64_t>(chars) * static_cast<int64_t>(sizeof(wchar_t));
        room -= bytes;
        total += static_cast<uint64_t>(bytes);
        // A text that exactly fills the buffer still counts as overflow because the closing NUL
        // would not fit.
        if (room <= 0)
        {
            room = 0;
            writing = false;
            overflow = true;
        }
        else if (writing && !overflow)
        {
            // Moves past the text and its NUL, ready for the next one.
            out += chars;
        }
        if (overflow)
            writing = false;
    }
    if (room < static_cast<int64_t>(sizeof(wchar_t)))
        overflow = true;
    else if (writing)
        *out = L'\0';
    // Counts the closing NUL. For "ab\0c\0\0" this gives 6 + 4 + 2 = 12 bytes.
    total += sizeof(wchar_t);
    if (total > MAXDWORD)
        return ERROR_INVALID_DATA;
    *size = static_cast<DWORD>(total);
    if (buffer != nullptr && overflow)
    {
        // On overflow the caller's buffer is cleared rather than left partly filled.
        std::memset(buffer, 0, capacity);
        return ERROR_MORE_DATA;
    }
    return ERROR_SUCCESS;
}

LONG CObfuscatedRegKeyImpl::QueryRawRegValueA(LPCWSTR valueName, std::unique_ptr<BYTE[]>& buffer, DWORD* type,
                                              DWORD* size)
{
    std::string name;
    LONG result = NarrowValueName(valueName, name);
    if (result != ERROR_SUCCESS)
        return result;
    // The first try uses the caller's buffer and size; ERROR_MORE_DATA returns the true size in
    // *size.
    result = RegQueryValueExA(m_hKey, name.c_str(), nullptr, type, buffer.get(), size);
    if (result == ERROR_MORE_DATA)
    {
        // Replaces the buffer with one of exactly the reported size and tries once more.
        buffer.reset(new (std::nothrow) BYTE[*size]);
        if (!buffer)
            return ERROR_OUTOFMEMORY;
        // A value that grew again in between gives ERROR_MORE_DATA.
        result = RegQueryValueExA(m_hKey, name.c_str(), nullptr, type, buffer.get(), size);
    }
    return result;
}

LONG CObfuscatedRegKeyImpl::ReadObfuscatedRegValue(LPCWSTR valueName, BYTE* payload, DWORD* payloadSize,
                                                   DWORD* type)
{
    if (type != nullptr)
        *type = 0;
    std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[FirstRawReadSize]);
    if (!raw)
        return ERROR_OUTOFMEMORY;
    DWORD rawType = 0;
    DWORD rawSize = FirstRawReadSize;
    LONG result = QueryRawRegValueA(valueName, raw, &rawType, &rawSize);
    if (result != ERROR_SUCCESS)
        return result;
    // Every record is stored as REG_BINARY, so any other stored type cannot be a record.
    if (rawType != REG_BINARY)
        return ERROR_INVALID_DATA;
    // A record that fails its checks reports the raw type.
    if (type != nullptr)
        *type = REG_BINARY;
    return DecodeObfuscatedRegValue(raw.get(), rawSize, type, payload, payloadSize);
}

LONG CObfuscatedRegKeyImpl::QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes)
{
    if (bytes == nullptr && type == nullptr)
        return ERROR_INVALID_PARAMETER;
    const ULONG callerSize = bytes != nullptr ? *bytes : 0;

    DWORD length = 0;
    DWORD storedType = 0;
    // The first read passes no payload buffer, so it only verifies and reports the payload length
    // and the stored type.
    LONG result = ReadObfuscatedRegValue(valueName, nullptr, &length, &storedType);
    if (type != nullptr)
        *type = storedType;
    if (result != ERROR_SUCCESS || bytes == nullptr)
        return result;

    BYTE stackBuffer[StackWorkBufferSize];
    std::unique_ptr<BYTE[]> heapBuffer;
    BYTE* work = stackBuffer;
    // Payloads of up to StackWorkBufferSize bytes use the stack buffer; larger ones get a zeroed
    // heap buffer.
    if (length <= StackWorkBufferSize)
    {
        memset(stackBuffer, 0, length);
    }
    else
    {
        heapBuffer.reset(new (std::nothrow) BYTE[length]());
        if (!heapBuffer)
            return ERROR_OUTOFMEMORY;
        work = heapBuffer.get();
    }

    // Read and verified again: the payload and the type that picks its
    // conversion come from this second read.
    DWORD got = length;
    DWORD payloadType = 0;
    result = ReadObfuscatedRegValue(valueName, work, &got, &payloadType);
    if (result != ERROR_SUCCESS)
        return result;

    // Text payloads are converted from UTF-8, and *bytes is the caller's buffer size in bytes.
    if (payloadType == REG_SZ)
        return NarrowStringToWide(CP_UTF8, reinterpret_cast<const char*>(work), got,
                                  static_cast<wchar_t*>(data), bytes);
    if (payloadType == REG_MULTI_SZ)
        return NarrowMultiStringToWide(CP_UTF8, reinterpret_cast<const char*>(work), got,
                                       static_cast<wchar_t*>(data), bytes);

    *bytes = got;
    // With no data buffer only the size is returned.
    if (data == nullptr)
        return ERROR_SUCCESS;
    if (got > callerSize)
        return ERROR_MORE_DATA;
    memcpy(data, work, got);
    return ERROR_SUCCESS;
}

LONG CObfuscatedRegKeyImpl::SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes)
{
    // Empty or missing data is refused before any conversion.
    if (data == nullptr || bytes == 0)
        return ERROR_INVALID_PARAMETER;

    std::unique_ptr<BYTE[]> converted;
    const BYTE* payload = static_cast<const BYTE*>(data);
    DWORD length = bytes;
    if (type == REG_SZ)
    {
        // The text's NUL must lie within the bytes the caller gave.
        if (wmemchr(static_cast<const wchar_t*>(data), L'\0', bytes / sizeof(wchar_t)) == nullptr)
            return ERROR_INVALID_DATA;
        // length becomes the UTF-8 size including the NUL, and the header records REG_SZ.
        LONG result = WideToUtf8String(static_cast<LPCWSTR>(data), converted, length);
        if (result != ERROR_SUCCESS)
            return result;
        payload = converted.get();
    }
    else if (type == REG_MULTI_SZ)
    {
        LONG result = WideToUtf8MultiString(static_cast<LPCWSTR>(data), bytes, converted, length);
        if (result != ERROR_SUCCESS)
            return result;
        payload = converted.get();
    }
    // Keeps length + HeaderSize within a DWORD for the record size and the registry call.
    if (length > MAXDWORD - HeaderSize)
        return ERROR_INVALID_PARAMETER;

    std::vector<BYTE> record(static_cast<size_t>(length) + HeaderSize);
    LONG result = EncodeObfuscatedRegValue(payload, length, type, record.data(), length + HeaderSize);
    if (result != ERROR_SUCCESS)
        return result;

    std::string name;
    result = NarrowValueName(valueName, name);
    if (result != ERROR_SUCCESS)
        return result;
    // The caller's type stays inside the header; the registry sees only a REG_BINARY record of
    // header plus payload.
    return RegSetValueExA(m_hKey, name.c_str(), 0, REG_BINARY, record.data(), length + HeaderSize);
}

CObfuscatedRegKey::CObfuscatedRegKey() : CRegKey(std::make_shared<CObfuscatedRegKeyImpl>()) {}

CObfuscatedRegKey::~CObfuscatedRegKey() = default;

} // namespace Vantic
