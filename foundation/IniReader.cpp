/*
 * Implements the INI reader's loading and writing. Load reads the file with fgets, converts each
 * read from the thread's ANSI code page and hands it to ParseLine. ParseLine tracks the current
 * section and passes each key=value pair to the subclass's AddEntry. The getters join section and
 * key into one dotted name for the subclass's lookups. A write reaches AddEntry only after the
 * private-profile write to the file has succeeded.
 */
#include "foundation/IniReader.h"

#include "foundation/ThreadAnsi.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>

namespace Vantic
{

namespace
{

std::wstring Trim(const std::wstring& text)
{
    size_t end = text.size();
    // Both ends are trimmed with iswspace, which also removes the newline that fgets keeps.
    while (end > 0 && iswspace(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && iswspace(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
}

// A line that cannot be converted reads as an empty one.
std::wstring FromThreadAnsi(const std::string& narrow)
{
    std::wstring wide;
    if (ThreadAnsiToWide(narrow, wide) != ERROR_SUCCESS)
        wide.clear();
    return wide;
}

} // namespace

CBaseIniReader::~CBaseIniReader() = default;

bool CBaseIniReader::Load(const std::wstring& path)
{
    // An empty path returns false and leaves the previous path, section and counts untouched.
    if (path.empty())
        return false;
    m_path = path;
    m_currentSection.clear();
    m_entryCount = 0;
    m_sectionCount = 0;

    FILE* file = _wfopen(path.c_str(), L"r");
    if (!file)
    {
        // A missing file is created by the next write; one that exists but cannot be
        // opened must not be overwritten blindly.
        if (errno != ENOENT)
            m_path.clear();
        return false;
    }

    char buffer[1024];
    // A line longer than 1023 bytes arrives in several reads, and each read is parsed as a line of
    // its own.
    while (fgets(buffer, sizeof(buffer), file))
    {
        ParseLine(std::string(buffer));
        if (feof(file))
            break;
    }
    fclose(file);
    // True once the file was read, even when no line was accepted.
    return true;
}

bool CBaseIniReader::GetInt(const std::wstring& section, const std::wstring& key, int& value)
{
    // For example, section "Main" and key "Port" are looked up as "Main.Port".
    return GetIntByFullName(section + L"." + key, value);
}

bool CBaseIniReader::GetString(const std::wstring& section, const std::wstring& key, std::wstring& value)
{
    return GetStringByFullName(section + L"." + key, value);
}

bool CBaseIniReader::WriteInt(const std::wstring& section, const std::wstring& key, int value)
{
    // 16 wide characters hold the longest int text, "-2147483648", plus its terminator.
    wchar_t text[16];
    swprintf_s(text, L"%d", value);
    return WriteString(section, key, text);
}

bool CBaseIniReader::WriteString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& value)
{
    if (m_path.empty())
        return false;
    if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), m_path.c_str()))
        return false;
    return AddEntry(section, key, value, true);
}

bool CBaseIniReader::ParseLine(const std::string& line)
{
    const std::wstring text = Trim(FromThreadAnsi(line));
    if (text.empty() || text.front() == L';')
        return false;

    if (text.front() == L'[' && text.back() == L']')
    {
        // An empty name such as "[ ]" is rejected and the previous section stays current.
        std::wstring name = Trim(text.substr(1, text.size() - 2));
        if (name.empty())
            return false;
        m_currentSection = std::move(name);
        ++m_sectionCount;
        return true;
    }

    // The split is at the first '=', so "a = b=c" gives key "a" and value "b=c". Pairs that come
    // before any header go to the empty section.
    const size_t equals = text.find(L'=');
    if (equals == std::wstring::npos)
        return false;
    if (!AddEntry(m_currentSection, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)), false))
        return false;
    ++m_entryCount;
    return true;
}

} // namespace Vantic
