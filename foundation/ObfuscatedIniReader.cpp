/*
 * Stores each INI value as two private-profile struct lines: an underscore-prefixed line holding a
 * 36-byte header (magic, version, length, type, flag and a digest of the scrambled bytes) and the
 * key's own line holding the scrambled payload. m_headers is filled only by AddEntry, which keeps
 * ordinary lines as undecoded entries and sets header lines aside under section.key. After the
 * base load, Load pairs each set-aside header with its entry, and DecodeEntry replaces the entry's
 * hex text with the plain value. Reads answer only from decoded entries. Writes go to the file
 * first and then refresh the cached entry through UpdateEntry, so later reads see the new value
 * without a reload.
 */
#include "foundation/ObfuscatedIniReader.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Md5.h"
#include "foundation/ObfuscatedFormat.h"
#include "foundation/ThreadAnsi.h"
#include "foundation/ValueScrambler.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace Vantic
{

namespace
{

// The header line: 36 bytes as hexadecimal pairs, then the checksum pair.
constexpr size_t HeaderLineLength = 2 * sizeof(ObfuscatedIniValueHeader) + 2;

// A header line begins with the magic's bytes as upper-case hexadecimal pairs.
constexpr std::array<wchar_t, 2 * sizeof(ObfuscatedValueMagic)> MagicHexText()
{
    constexpr wchar_t digits[] = L"0123456789ABCDEF";
    std::array<wchar_t, 2 * sizeof(ObfuscatedValueMagic)> text{};
    for (size_t i = 0; i < sizeof(ObfuscatedValueMagic); ++i)
    {
        const auto byte = static_cast<unsigned char>(ObfuscatedValueMagic[i]);
        // High nibble first: a byte 0x3C becomes the two characters '3' then 'C'.
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 0x0F];
    }
    return text;
}
// Computed at compile time; AddEntry compares the first eight characters of a candidate header
// line against it.
constexpr std::array<wchar_t, 2 * sizeof(ObfuscatedValueMagic)> HeaderLinePrefix = MagicHexText();

// A new scrambler is built on each call, so no scrambler object is shared between values.
std::unique_ptr<CValueScrambler> MakeIniScrambler()
{
    const char* key = ScramblerKeyTable[ScramblerKeyIni];
    return std::make_unique<CValueScrambler>(reinterpret_cast<const uint8_t*>(key),
                                             static_cast<int>(std::strlen(key)), 1);
}

// A text that cannot be converted is stored, and read, as an empty one.
std::wstring FromThreadAnsi(const char* narrow)
{
    std::wstring wide;
    if (ThreadAnsiToWide(narrow, wide) != ERROR_SUCCESS)
        wide.clear();
    return wide;
}

std::string ToThreadAnsi(const std::wstring& wide)
{
    std::string narrow;
    if (WideToThreadAnsi(wide, narrow) != ERROR_SUCCESS)
        narrow.clear();
    return narrow;
}

// The value of a hexadecimal digit, -1 for any other character.
int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

std::wstring DecimalText(int32_t value)
{
    wchar_t text[16];
    // Sixteen characters hold the longest 32-bit decimal, "-2147483648" (11 characters), plus its
    // NUL.
    swprintf_s(text, L"%d", value);
    return text;
}

} // namespace

CObfuscatedIniReader::~CObfuscatedIniReader()
{
    m_headers.clear();
    m_sections.clear();
}

bool CObfuscatedIniReader::Load(const std::wstring& path)
{
    // Cleared first so a reload keeps no entries or pending headers from an earlier file.
    m_headers.clear();
    m_sections.clear();
    if (!CBaseIniReader::Load(path))
        return false;
    // A header whose entry is missing, malformed or fails its checks leaves that entry undecoded,
    // and string and integer reads then treat it as absent.
    for (const auto& [fullName, headerText] : m_headers)
        DecodeEntry(fullName, headerText);
    // Header lines are needed only for decoding, so they are dropped once all entries have been
    // tried.
    m_headers.clear();
    return true;
}

bool CObfuscatedIniReader::GetStringByFullName(const std::wstring& fullName, std::wstring& value)
{
    const IniEntry* entry = FindEntry(fullName);
    if (!entry)
        return false;
    // m_decodedValuesOnly is a const true, so a line written as plain text, for example edited by
    // hand, is never returned here.
    if (m_decodedValuesOnly && !entry->decoded)
        return false;
    value = entry->text;
    return true;
}

bool CObfuscatedIniReader::GetIntByFullName(const std::wstring& fullName, int& value)
{
    std::wstring text;
    if (!GetStringByFullName(fullName, text))
        return false;
    // The text of a decoded integer comes from DecimalText, so it converts back exactly; _wtoi
    // gives 0 for text that is not a number.
    value = _wtoi(text.c_str());
    return true;
}

bool CObfuscatedIniReader::GetSection(const std::wstring& section, IniKeyValueMap& values)
{
    const auto found = m_sections.find(section);
    if (found == m_sections.end())
        return false;
    // Adds to the caller's map without clearing it and overwrites keys already there; undecoded
    // entries contribute their raw hex text.
    for (const auto& [key, entry] : found->second)
        values[key] = entry.text;
    return true;
}

bool CObfuscatedIniReader::WriteInt(const std::wstring& section, const std::wstring& key, int value)
{
    const int32_t number = value;
    uint8_t payload[4];
    // Little-endian bytes: 258 becomes 02 01 00 00, and -2 becomes FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        payload[i] = static_cast<uint8_t>(static_cast<uint32_t>(number) >> (8 * i));
    if (!WriteEntry(section, key, payload, sizeof(payload), TypeInteger))
        return false;
    // Caches the decimal text as a decoded integer entry, so a following read returns the value
    // without reloading the file.
    UpdateEntry(DecimalText(number), section, key, TypeInteger);
    return true;
}

bool CObfuscatedIniReader::WriteString(const std::wstring& section, const std::wstring& key,
                                       const std::wstring& value)
{
    // A text that cannot be converted is written as an empty payload.
    const std::string payload = ToThreadAnsi(value);
    if (!WriteEntry(section, key, reinterpret_cast<const uint8_t*>(payload.data()),
                    static_cast<uint32_t>(payload.size()), TypeText))
        return false;
    // The cache keeps the caller's wide text rather than a round trip of the narrow bytes.
    UpdateEntry(value, section, key, TypeText);
    return true;
}

bool CObfuscatedIniReader::WriteEntry(const std::wstring& section, const std::wstring& key,
                                      const uint8_t* payload, uint32_t count, uint32_t type)
{
    // An empty file name would make the platform writer fall back to its own
    // system file, which is never what a caller of this reader means.
    if (m_path.empty())
        return false;
    // The scrambled output has the same size as the payload.
    std::vector<uint8_t> scrambled(count);
    ObfuscatedIniValueHeader header{};
    if (EncodeObfuscatedIniValue(payload, count, type, scrambled.data(), count, header) != 0)
        return false;
    // The header goes under the key with a leading underscore, which is the form AddEntry
    // recognizes on load.
    const std::wstring headerKey = L"_" + key;
    // The header is written first. If that write fails, nothing is written; if the payload write
    // then fails, the new header line stays in the file.
    if (!WritePrivateProfileStructW(section.c_str(), headerKey.c_str(), &header, sizeof(header),
                                    m_path.c_str()))
        return false;
    return WritePrivateProfileStructW(section.c_str(), key.c_str(), scrambled.data(), count,
                                      m_path.c_str()) != 0;
}

bool CObfuscatedIniReader::AddEntry(const std::wstring& section, const std::wstring& key,
                                    const std::wstring& value, bool written)
{
    auto found = m_sections.find(section);
    // Unless the caller says the line was written, a repeated key keeps its first value.
    if (!written && found != m_sections.end() && found->second.count(key) != 0)
        return false;

    // A header line is 36 bytes as 72 hex characters plus a 2-character checksum pair, 74 in all,
    // and starts with the magic's hex text.
    if (!key.empty() && key.front() == L'_' && value.size() == HeaderLineLength &&
        value.compare(0, HeaderLinePrefix.size(), HeaderLinePrefix.data(), HeaderLinePrefix.size()) == 0)
    {
        // Stored without the underscore: "_Size" in section "Main" is kept under "Main.Size", the
        // full name DecodeEntry looks up.
        m_headers[section + L"." + key.substr(1)] = value;
        // False because a header line never becomes an entry of its own.
        return false;
    }

    // Stored as undecoded text; for a scrambled payload line this is the hex text DecodeEntry
    // later parses.
    m_sections[section][key] = IniEntry{value, false, TypeText};
    return true;
}

const IniEntry* CObfuscatedIniReader::FindEntry(const std::wstring& fullName) const
{
    std::wstring section;
    std::wstring key;
    // "Main.Size" splits into "Main" and "Size"; "a.b.c" splits into "a" and "b.c".
    const size_t dot = fullName.find(L'.');
    if (dot != std::wstring::npos)
    {
        section = fullName.substr(0, dot);
        key = fullName.substr(dot + 1);
    }
    const auto foundSection = m_sections.find(section);
    if (foundSection == m_sections.end())
        return nullptr;
    const auto foundKey = foundSection->second.find(key);
    return foundKey == foundSection->second.end() ? nullptr : &foundKey->second;
}

IniEntry* CObfuscatedIniReader::FindMutableEntry(const std::wstring& fullName)
{
    // The cast is valid because this method is non-const, so the entry lives in a modifiable map.
    return const_cast<IniEntry*>(FindEntry(fullName));
}

void CObfuscatedIniReader::UpdateEntry(const std::wstring& text, const std::wstring& section,
                                       const std::wstring& key, int32_t type)
{
    // Replaces the whole entry and creates the section or key if it is missing.
    m_sections[section][key] = IniEntry{text, true, type};
}

bool CObfuscatedIniReader::DecodeEntry(const std::wstring& fullName, const std::wstring& headerText)
{
    IniEntry* entry = FindMutableEntry(fullName);
    if (!entry)
        return false;
    ObfuscatedIniValueHeader header{};
    if (!CheckObfuscatedIniHeader(headerText, header) || header.flag == 0)
        return false;

    if (header.type == TypeText)
    {
        // The stored text is the payload's hex pairs plus the 2-character checksum: 5 bytes give
        // 12 characters, and (12 - 1) / 2 = 5. An empty text gives (0 - 1) / 2 = 0 by truncation,
        // so zero bytes.
        const int32_t count = (static_cast<int32_t>(entry->text.size()) - 1) / 2;
        const uint32_t n = static_cast<uint32_t>(count);
        std::vector<uint8_t> scrambled(n);
        // Text shorter than n pairs leaves the remaining bytes at zero, and the digest check below
        // then judges them.
        if (!ParseHexBytes(entry->text, scrambled.data(), n))
            return false;
        // Room for the terminator: the decoded bytes are converted as a C string.
        std::vector<uint8_t> plain(static_cast<size_t>(n) + 1);
        if (DecodeObfuscatedIniValue(scrambled.data(), n, plain.data(), n, header) != 0)
            return false;
        // Decoding writes exactly n bytes, so the terminator goes at n.
        plain[n] = 0;
        *entry = IniEntry{FromThreadAnsi(reinterpret_cast<const char*>(plain.data())), true, TypeText};
        return true;
    }

    if (header.type == TypeInteger)
    {
        uint8_t scrambled[4] = {};
        if (!ParseHexBytes(entry->text, scrambled, sizeof(scrambled)))
            return false;
        uint8_t plain[4] = {};
        if (DecodeObfuscatedIniValue(scrambled, sizeof(scrambled), plain, sizeof(plain), header) != 0)
            return false;
        // Reassembles little-endian order: FE FF FF FF gives 0xFFFFFFFE, which is -2 as an
        // int32_t.
        const uint32_t bits = static_cast<uint32_t>(plain[0]) | (static_cast<uint32_t>(plain[1]) << 8) |
                              (static_cast<uint32_t>(plain[2]) << 16) |
                              (static_cast<uint32_t>(plain[3]) << 24);
        *entry = IniEntry{DecimalText(static_cast<int32_t>(bits)), true, TypeInteger};
        return true;
    }

    // Any other type leaves the entry undecoded.
    return false;
}

uint32_t CObfuscatedIniReader::EncodeObfuscatedIniValue(const uint8_t* payload, uint32_t count, uint32_t type,
                                                        uint8_t* out, uint32_t capacity,
                                                        ObfuscatedIniValueHeader& header)
{
    // The scrambled bytes are written to out, so it must hold all count of them.
    if (capacity < count)
        return ERROR_INVALID_PARAMETER;
    if (!MakeIniScrambler()->Encrypt(payload, out, count))
        return OBFUSCATION_ENCODE_FAILED;
    std::memcpy(header.magic, ObfuscatedValueMagic, sizeof(ObfuscatedValueMagic));
    header.version = ObfuscatedValueVersion;
    header.length = count;
    header.type = type;
    header.flag = 1;
    // The digest covers only the scrambled bytes, not the header fields.
    if (Md5Digest(out, count, header.digest, sizeof(header.digest)) != 0)
        return OBFUSCATION_ENCODE_FAILED;
    return 0;
}

uint32_t CObfuscatedIniReader::DecodeObfuscatedIniValue(const uint8_t* payload, uint32_t count, uint8_t* out,
                                                        uint32_t capacity, ObfuscatedIniValueHeader& header)
{
    // The digest is kept aside before the header's copy is zeroed, so the caller's header is
    // changed even when the check fails.
    uint8_t digest[sizeof(header.digest)];
    std::memcpy(digest, header.digest, sizeof(digest));
    std::memset(header.digest, 0, sizeof(header.digest));
    if (VerifyMd5Digest(payload, count, digest, sizeof(digest)) != 0)
        return ERROR_INVALID_DATA;
    // Length and magic are checked only after the digest matches.
    if (count != header.length ||
        std::memcmp(header.magic, ObfuscatedValueMagic, sizeof(ObfuscatedValueMagic)) != 0)
        return ERROR_INVALID_DATA;
    // With no out buffer the checks alone decide the result.
    if (!out)
        return 0;
    if (capacity < header.length)
        return ERROR_MORE_DATA;
    if (!MakeIniScrambler()->Decrypt(payload, out, header.length))
        return OBFUSCATION_DECODE_FAILED;
    return 0;
}

bool CObfuscatedIniReader::CheckObfuscatedIniHeader(const std::wstring& text,
                                                    ObfuscatedIniValueHeader& header)
{
    // Magic and version are pre-filled, so text too short to cover them still yields them. Longer
    // text overwrites them with the parsed bytes.
    uint8_t bytes[sizeof(ObfuscatedIniValueHeader)] = {};
    std::memcpy(bytes, ObfuscatedValueMagic, sizeof(ObfuscatedValueMagic));
    bytes[4] = ObfuscatedValueVersion;
    if (!ParseHexBytes(text, bytes, sizeof(bytes)))
        return false;
    // Field by field, so the byte order is the format's and not the host's.
    auto word = [&bytes](size_t offset) {
        return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
               (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
               (static_cast<uint32_t>(bytes[offset + 3]) << 24);
    };
    std::memcpy(header.magic, bytes, 4);
    // Offsets follow the struct layout: version at 4, length at 8, type at 12, flag at 16, digest
    // at 20 for 16 bytes.
    header.version = word(4);
    header.length = word(8);
    header.type = word(12);
    header.flag = word(16);
    std::memcpy(header.digest, bytes + 20, sizeof(header.digest));
    // Accepted only when both magic and version match; length, type and flag are judged later by
    // DecodeEntry.
    return std::memcmp(header.magic, ObfuscatedValueMagic, sizeof(ObfuscatedValueMagic)) == 0 &&
           header.version == ObfuscatedValueVersion;
}

bool CObfuscatedIniReader::ParseHexBytes(const std::wstring& text, uint8_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // Byte i comes from characters 2i and 2i+1.
        const size_t position = 2 * static_cast<size_t>(i);
        // Also stops on an odd length, so the scan never starts past the end.
        if (position >= text.size())
            return true;
        // Two hexadecimal digits, as the writer makes them, read without the scan, which costs far more.
        const int high = position + 1 < text.size() ? HexDigitValue(text[position]) : -1;
        const int low = high >= 0 ? HexDigitValue(text[position + 1]) : -1;
        if (low >= 0)
        {
            // "3C" gives 0x3C.
            out[i] = static_cast<uint8_t>(high << 4 | low);
            continue;
        }
        unsigned int value = 0;
        // swscanf returns EOF only when nothing is left to read. A pair that does not match
        // returns 0 and leaves value at 0, so that byte becomes 0.
        if (swscanf(text.c_str() + position, L"%2x", &value) == EOF)
            return false;
        out[i] = static_cast<uint8_t>(value);
    }
    return true;
}

} // namespace Vantic
