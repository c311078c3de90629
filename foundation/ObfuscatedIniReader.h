// The obfuscated INI reader: each value is kept as a scrambled, MD5-tagged pair of
// private-profile struct lines, and reads are answered only from such entries.
#pragma once

#include "foundation/IniReader.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Vantic
{

// The 36-byte header of an obfuscated INI entry; 32-bit fields little-endian.
struct ObfuscatedIniValueHeader
{
    uint8_t magic[4];
    uint32_t version;
    uint32_t length;
    uint32_t type;
    uint32_t flag;
    uint8_t digest[16];
};
static_assert(sizeof(ObfuscatedIniValueHeader) == 36, "the entry format fixes the header at 36 bytes");

// One stored value of the obfuscated reader.
struct IniEntry
{
    std::wstring text;
    bool decoded = false;
    int32_t type = 1;
};

class CObfuscatedIniReader : public CBaseIniReader
{
public:
    static constexpr uint32_t TypeText = 1;
    static constexpr uint32_t TypeInteger = 4;

    CObfuscatedIniReader() = default;
    ~CObfuscatedIniReader() override;

    bool Load(const std::wstring& path) override;
    bool GetIntByFullName(const std::wstring& fullName, int& value) override;
    bool GetStringByFullName(const std::wstring& fullName, std::wstring& value) override;
    // Copies plain entries too: only string and integer reads hide them.
    bool GetSection(const std::wstring& section, IniKeyValueMap& values) override;
    bool WriteInt(const std::wstring& section, const std::wstring& key, int value) override;
    bool WriteString(const std::wstring& section, const std::wstring& key,
                     const std::wstring& value) override;
    bool AddEntry(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                  bool written) override;

    // Splits at the first full stop; a name without one means the unnamed section's empty key.
    const IniEntry* FindEntry(const std::wstring& fullName) const;

    // 0, ERROR_INVALID_PARAMETER (capacity below count) or OBFUSCATION_ENCODE_FAILED (nothing to
    // scramble or tag).
    [[nodiscard]] static uint32_t EncodeObfuscatedIniValue(const uint8_t* payload, uint32_t count,
                                                           uint32_t type, uint8_t* out, uint32_t capacity,
                                                           ObfuscatedIniValueHeader& header);
    // 0, ERROR_INVALID_DATA (tag, length or magic wrong), ERROR_MORE_DATA (capacity) or
    // OBFUSCATION_DECODE_FAILED. Zeroes the header's digest in place. Without an out buffer only the
    // checks run.
    [[nodiscard]] static uint32_t DecodeObfuscatedIniValue(const uint8_t* payload, uint32_t count,
                                                           uint8_t* out, uint32_t capacity,
                                                           ObfuscatedIniValueHeader& header);
    static bool CheckObfuscatedIniHeader(const std::wstring& text, ObfuscatedIniValueHeader& header);
    // Reads count hexadecimal pairs; stops with true where the text ends.
    static bool ParseHexBytes(const std::wstring& text, uint8_t* out, uint32_t count);

protected:
    bool DecodeEntry(const std::wstring& fullName, const std::wstring& headerText);
    void UpdateEntry(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                     int32_t type);

private:
    IniEntry* FindMutableEntry(const std::wstring& fullName);
    bool WriteEntry(const std::wstring& section, const std::wstring& key, const uint8_t* payload,
                    uint32_t count, uint32_t type);

    std::unordered_map<std::wstring, std::wstring> m_headers;
    std::unordered_map<std::wstring, std::unordered_map<std::wstring, IniEntry>> m_sections;
    const bool m_decodedValuesOnly = true;
};

} // namespace Vantic
