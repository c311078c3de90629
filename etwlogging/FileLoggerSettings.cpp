#include "etwlogging/FileLogger.h"

#include "foundation/ObfuscatedIniReader.h"

#include <cwchar>

namespace ETWLogging
{

namespace
{

const std::wstring ConfigSection = L"Config";
const std::wstring LastLogIndexKey = L"LastLogIdx";

// An empty path gives false without querying the file system.
bool FileExists(const std::wstring& path)
{
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns everything before the last backslash; a path with none comes back whole, since rfind
// yields npos and substr then keeps the full string.
std::wstring FolderOf(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\'));
}

// A settings reader whose corrections are not written back when the lock of its file's folder was
// not had: a write fails, as when the file cannot be written.
class SettingsReader : public Vantic::CObfuscatedIniReader
{
public:
    explicit SettingsReader(bool writable) : m_writable(writable) {}
    bool WriteInt(const std::wstring& section, const std::wstring& key, int value) override
    {
        // When not writable, the base write is not attempted at all.
        return m_writable && CObfuscatedIniReader::WriteInt(section, key, value);
    }

private:
    const bool m_writable;
};

} // namespace

// Corrected values are written back into the settings files here; each file only under the lock of
// its folder, which other processes take before they read it (the module's before every line).
uint32_t CLogging::LoadLogSettingsUnderFolderLocks()
{
    internal::LogFolderLock rootLock;
    internal::LogFolderLock moduleLock;
    // A file that does not exist needs no lock and counts as writable; an existing file is
    // writable only when Acquire returns 0. The root file is locked through its own folder, the
    // module file through m_logFolder.
    const bool rootWritable =
        !FileExists(m_rootSettingsPath) || rootLock.Acquire(FolderOf(m_rootSettingsPath)) == 0;
    const bool moduleWritable = !FileExists(m_moduleSettingsPath) || moduleLock.Acquire(m_logFolder) == 0;
    return LoadLogSettings(moduleWritable, rootWritable);
}

// Keys compare case-insensitively. MaxSize takes 0x40000..0xA00000 (256 KiB to 10 MiB), MaxEntries
// 2..100 and Severity 0..6; any other key, such as Enable or Options, accepts every value.
bool CLogging::IsValidLogSetting(const wchar_t* key, uint32_t value)
{
    if (key == nullptr || *key == L'\0')
        return false;
    if (_wcsicmp(key, L"MaxSize") == 0)
        return value >= 0x40000 && value <= 0xA00000;
    if (_wcsicmp(key, L"MaxEntries") == 0)
        return value >= 2 && value <= 100;
    if (_wcsicmp(key, L"Severity") == 0)
        return value <= 6;
    return true;
}

bool CLogging::ReadLogSetting(Vantic::CObfuscatedIniReader& moduleReader,
                              Vantic::CObfuscatedIniReader& rootReader, const std::wstring& key,
                              uint32_t defaultValue, uint32_t& value)
{
    // A valid module value wins. An invalid one is reset to the default in the module file; if
    // that write fails, false leaves the caller's member unchanged. If it succeeds, the root file
    // is still consulted: module MaxSize 100 is rewritten to 0x40000, and a valid root MaxSize
    // 0x100000 becomes the result.
    int read = 0;
    if (moduleReader.GetInt(ConfigSection, key, read))
    {
        if (IsValidLogSetting(key.c_str(), static_cast<uint32_t>(read)))
        {
            value = static_cast<uint32_t>(read);
            return true;
        }
        const bool rewritten = moduleReader.WriteInt(ConfigSection, key, static_cast<int>(defaultValue));
        value = defaultValue;
        if (!rewritten)
            return false;
    }
    // A key missing from the root file yields the default, reported as accepted.
    if (!rootReader.GetInt(ConfigSection, key, read))
    {
        value = defaultValue;
        return true;
    }
    if (IsValidLogSetting(key.c_str(), static_cast<uint32_t>(read)))
    {
        value = static_cast<uint32_t>(read);
        return true;
    }
    // For an invalid root value the default applies only if it could be written back to the root
    // file.
    value = defaultValue;
    return rootReader.WriteInt(ConfigSection, key, static_cast<int>(defaultValue));
}

// Writes corrections back to both files without taking any folder lock.
uint32_t CLogging::LoadLogSettings()
{
    return LoadLogSettings(true, true);
}

uint32_t CLogging::LoadLogSettings(bool moduleWritable, bool rootWritable)
{
    // With neither file present nothing changes and 0 is returned. An empty path counts as a
    // missing file, so ERROR_INVALID_PARAMETER comes only when one file exists and the other path
    // is empty.
    if (!FileExists(m_moduleSettingsPath) && !FileExists(m_rootSettingsPath))
        return 0;
    if (m_moduleSettingsPath.empty() || m_rootSettingsPath.empty())
        return ERROR_INVALID_PARAMETER;

    SettingsReader moduleReader(moduleWritable);
    SettingsReader rootReader(rootWritable);
    moduleReader.Load(m_moduleSettingsPath);
    rootReader.Load(m_rootSettingsPath);

    uint32_t value = 0;
    // Defaults are Enable 1 (any nonzero value is stored as 1), MaxSize 0x40000, MaxEntries 3,
    // Severity 3 and Options 0x10. A false from ReadLogSetting leaves that member as it was.
    if (ReadLogSetting(moduleReader, rootReader, L"Enable", 1, value))
        m_enable = value != 0 ? 1 : 0;
    if (ReadLogSetting(moduleReader, rootReader, L"MaxSize", 0x40000, value))
        SetMaxSize(value);
    if (ReadLogSetting(moduleReader, rootReader, L"MaxEntries", 3, value))
        SetMaxEntries(value);
    if (ReadLogSetting(moduleReader, rootReader, L"Severity", 3, value))
        m_severity = value;
    if (ReadLogSetting(moduleReader, rootReader, L"Options", 0x10, value))
        m_options = value;
    return 0;
}

// Runs before every line. A missing file fails to load, so it is not looked up first.
uint32_t CLogging::ReadLastLogIndex()
{
    Vantic::CObfuscatedIniReader reader;
    int index = 0;
    // Returns 0 when the file or key is absent; a stored negative number is converted to uint32_t
    // and wraps.
    if (reader.Load(m_moduleSettingsPath) && reader.GetInt(ConfigSection, LastLogIndexKey, index))
        return static_cast<uint32_t>(index);
    return 0;
}

uint32_t CLogging::WriteLastLogIndex(uint32_t index)
{
    if (m_moduleSettingsPath.empty())
        return ERROR_INVALID_PARAMETER;
    Vantic::CObfuscatedIniReader reader;
    reader.Load(m_moduleSettingsPath);
    // Any failed write maps to ERROR_INVALID_PARAMETER; the result of Load is not checked.
    return reader.WriteInt(ConfigSection, LastLogIndexKey, static_cast<int>(index)) ? 0
                                                                                    : ERROR_INVALID_PARAMETER;
}

} // namespace ETWLogging
