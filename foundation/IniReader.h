// The INI reader's base: a whole file is loaded at once and every value is addressed as
// "section.key".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Vantic
{

// Keys and texts of one section, as handed to callers.
using IniKeyValueMap = std::unordered_map<std::wstring, std::wstring>;

// Loads an INI file line by line and hands every key=value pair to the subclass,
// which decides how pairs are stored. Writes go through the platform's
// private-profile writer into the file named by the last non-empty Load.
class CBaseIniReader
{
public:
    CBaseIniReader() = default;
    CBaseIniReader(const CBaseIniReader&) = delete;
    CBaseIniReader& operator=(const CBaseIniReader&) = delete;

    // The declaration order below is the order of the virtual slots.
    virtual ~CBaseIniReader();
    virtual bool Load(const std::wstring& path);
    virtual bool GetInt(const std::wstring& section, const std::wstring& key, int& value);
    virtual bool GetString(const std::wstring& section, const std::wstring& key, std::wstring& value);
    virtual bool GetIntByFullName(const std::wstring& fullName, int& value) = 0;
    virtual bool GetStringByFullName(const std::wstring& fullName, std::wstring& value) = 0;
    virtual bool GetSection(const std::wstring& section, IniKeyValueMap& values) = 0;
    [[nodiscard]] virtual bool WriteInt(const std::wstring& section, const std::wstring& key, int value);
    [[nodiscard]] virtual bool WriteString(const std::wstring& section, const std::wstring& key,
                                           const std::wstring& value);
    // written is false for pairs read from the file, true for pairs a write just stored.
    virtual bool AddEntry(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                          bool written) = 0;
    // One read of a file (at most 1023 bytes) in the thread's ANSI code page.
    virtual bool ParseLine(const std::string& line);

protected:
    std::wstring m_path;
    std::wstring m_currentSection;
    int32_t m_entryCount = 0;
    int32_t m_sectionCount = 0;
};

} // namespace Vantic
