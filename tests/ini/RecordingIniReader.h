// The plain INI reader's test subclass: records what the base hands to it.
#pragma once

#include "foundation/IniReader.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace IniTest
{

struct Pair
{
    std::wstring section;
    std::wstring key;
    std::wstring value;
    bool operator==(const Pair&) const = default;
};

inline void PrintTo(const Pair& pair, std::ostream* os)
{
    *os << testing::PrintToString(pair.section + L"|" + pair.key + L"|" + pair.value);
}

// Records what the base hands to its subclass; keeps the first of duplicate
// parsed keys and overwrites on writes, as the system's own subclass does.
class RecordingIniReader : public Vantic::CBaseIniReader
{
public:
    std::vector<Pair> parsed;
    std::vector<Pair> written;
    std::vector<std::wstring> requested;
    std::map<std::wstring, std::wstring> stored;
    bool acceptEntries = true;

    bool GetIntByFullName(const std::wstring& fullName, int& value) override
    {
        std::wstring text;
        if (!GetStringByFullName(fullName, text))
            return false;
        value = _wtoi(text.c_str());
        return true;
    }
    bool GetStringByFullName(const std::wstring& fullName, std::wstring& value) override
    {
        requested.push_back(fullName);
        const auto found = stored.find(fullName);
        if (found == stored.end())
            return false;
        value = found->second;
        return true;
    }
    bool GetSection(const std::wstring&, Vantic::IniKeyValueMap&) override { return false; }
    bool AddEntry(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                  bool isWritten) override
    {
        (isWritten ? written : parsed).push_back({section, key, value});
        const std::wstring fullName = section + L"." + key;
        if (!isWritten && stored.count(fullName))
            return false;
        stored[fullName] = value;
        return acceptEntries;
    }

    const std::wstring& HeldPath() const { return m_path; }
    int EntryCount() const { return m_entryCount; }
    int SectionCount() const { return m_sectionCount; }
};

} // namespace IniTest
