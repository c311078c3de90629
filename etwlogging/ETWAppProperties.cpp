/*
 * Fills one application tag's tracing settings. Load fixes the tag (the default tag when none is
 * given), fetches the program data folder, then opens the tag's key, root plus tag, under the
 * hive, HKEY_LOCAL_MACHINE unless changed. If that key opens it is handed to ReadFromRegistry,
 * which reads the Session, Provider and Controller subkeys; otherwise LoadDefaults fills built-in
 * values, for the default tag only. GetRegistryRoot, GetRegistryPath and GetEtlFileName build
 * every name, and being virtual they let a subclass move them.
 */
#include "etwlogging/ETWAppProperties.h"

#include "foundation/KnownFolders.h"
#include "foundation/ObfuscatedRegKey.h"
#include "foundation/RegKey.h"

namespace ETWLogging
{
namespace internal
{

namespace
{

constexpr wchar_t DefaultTag[] = L"NUX";
constexpr wchar_t RegistryRoot[] = L"SOFTWARE\\Korvel.logging";
constexpr wchar_t DefaultLogPath[] = L"\\Korvel\\KRLOGS";
constexpr wchar_t DefaultEtlPath[] = L"\\Korvel\\KRLOGS\\ETW";
constexpr wchar_t EtlFileName[] = L"krlogs.etl";

constexpr GUID DefaultSessionGuid = {
    0x8D25C7E1, 0x3F9A, 0x4B64, {0xA7, 0xD3, 0x92, 0xE6, 0xF1, 0xB4, 0xC5, 0x8E}};
constexpr GUID DefaultProviderGuid = {
    0x5A93D2F8, 0x7C1B, 0x4E36, {0xB4, 0xF9, 0x6D, 0x28, 0xE7, 0xA1, 0x3C, 0x95}};

} // namespace

bool ETWAppProperties::Load(const wchar_t* tag)
{
    // A non-empty tag marks that a load was made; it is set before any step can fail.
    if (!m_tag.empty())
        return false;
    m_tag = tag && *tag ? tag : DefaultTag;
    // GetProgramDataFolder returns 0 on success.
    if (m_programDataFolder.empty() && GetProgramDataFolder(m_programDataFolder) != 0)
        return false;

    std::wstring path;
    GetRegistryPath(path);
    Vantic::CRegKey tagKey;
    // A tag key that does not open falls back to the defaults.
    if (tagKey.Open(m_hive, path.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS)
        return ReadFromRegistry(m_programDataFolder, tagKey);
    return LoadDefaults(m_programDataFolder);
}

uint32_t ETWAppProperties::GetProgramDataFolder(std::wstring& folder)
{
    return SUCCEEDED(Vantic::GetProgramDataFolderPath(folder)) ? 0 : ERROR_INVALID_PARAMETER;
}

bool ETWAppProperties::ReadFromRegistry(const std::wstring& programDataFolder, Vantic::CRegKey& tagKey)
{
    Vantic::CObfuscatedRegKey key;
    key.Attach(tagKey.Detach());
    Vantic::CObfuscatedRegKey session;
    Vantic::CObfuscatedRegKey provider;
    Vantic::CObfuscatedRegKey controller;
    // All three subkeys must open before any member is set.
    if (session.Open(key, L"Session", KEY_QUERY_VALUE) != ERROR_SUCCESS ||
        provider.Open(key, L"Provider", KEY_QUERY_VALUE) != ERROR_SUCCESS ||
        controller.Open(key, L"Controller", KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return false;

    GetRegistryPath(m_registryPath);
    GetRegistryPath(m_controllerKey, L"Controller");
    GetRegistryPath(m_providerKey, L"Provider");

    std::wstring text;
    // The stored or default path is appended to the folder as is, e.g. "C:\ProgramData" +
    // "\Korvel\KRLOGS".
    m_logPath = programDataFolder +
                (key.QueryStringValue(L"Log Path", text) == ERROR_SUCCESS ? text : DefaultLogPath);
    text.clear();
    m_etlPath = programDataFolder +
                (key.QueryStringValue(L"ETL Path", text) == ERROR_SUCCESS ? text : DefaultEtlPath);
    std::wstring etlName;
    GetEtlFileName(etlName);
    m_etlFile = m_etlPath + L"\\" + etlName;

    // The && chain stops at the first missing value and returns false, leaving the members already
    // read set.
    return controller.QueryStringValue(L"Controller Path", m_controllerPath) == ERROR_SUCCESS &&
           controller.QueryStringValue(L"Owner Mutex Name", m_ownerMutexName) == ERROR_SUCCESS &&
           session.QueryGUIDValue(L"Session ID Guid", m_sessionGuid) == ERROR_SUCCESS &&
           session.QueryStringValue(L"Session Name", m_sessionName) == ERROR_SUCCESS &&
           provider.QueryGUIDValue(L"Provider Guid", m_providerGuid) == ERROR_SUCCESS;
}

bool ETWAppProperties::LoadDefaults(const std::wstring& programDataFolder)
{
    // Only the default tag, compared ignoring case, has built-in settings.
    if (CompareStringOrdinal(m_tag.c_str(), -1, DefaultTag, -1, TRUE) != CSTR_EQUAL)
        return false;
    m_registryPath = L"SOFTWARE\\Korvel\\Logging";
    m_controllerKey = L"SOFTWARE\\Korvel\\Logging\\Controller";
    m_providerKey = L"SOFTWARE\\Korvel\\Logging\\Provider";
    m_logPath = programDataFolder + DefaultLogPath;
    m_etlPath = programDataFolder + DefaultEtlPath;
    std::wstring etlName;
    GetEtlFileName(etlName);
    m_etlFile = m_etlPath + L"\\" + etlName;
    m_ownerMutexName = L"Global\\Korvel.{C2A4E7B9-1D38-4f65-9A7C-E5B14F29D863}";
    m_sessionGuid = DefaultSessionGuid;
    m_sessionName = L"Korvel.{9B51F3C8-6E27-4a9d-B3E5-1C84D7F26A09}";
    m_providerGuid = DefaultProviderGuid;
    return true;
}

void ETWAppProperties::GetEtlFileName(std::wstring& name)
{
    name = EtlFileName;
}

void ETWAppProperties::GetRegistryRoot(std::wstring& root)
{
    root = RegistryRoot;
}

// Example: tag "NUX" and subkey "Controller" give "SOFTWARE\Korvel.logging\NUX\Controller"; with
// no subkey the path ends at the tag.
void ETWAppProperties::GetRegistryPath(std::wstring& path, const wchar_t* subkey)
{
    std::wstring root;
    GetRegistryRoot(root);
    path = root + L"\\" + m_tag;
    if (subkey)
        path += std::wstring(L"\\") + subkey;
}

} // namespace internal
} // namespace ETWLogging
