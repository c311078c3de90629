/*
 * Routes configuration changes to an attached logger: the session's enable state and level are set
 * first, then ApplyRegistrySettings reads the provider key, its application subkey and its
 * qualified-name subkey in that order, so the most specific key present has the last word.
 */
#include "etwlogging/ETWConfigurationListener.h"

#include "etwlogging/ETWLogging.h"
#include "foundation/RegKey.h"

namespace ETWLogging
{

CETWConfigurationListener::CETWConfigurationListener(const internal::ETWAppProperties& properties)
    : m_properties(properties)
{
}

void CETWConfigurationListener::OnConfigurationChange(bool enable, uint32_t level, uint32_t)
{
    // Until AttachLogger binds a logger, changes are ignored.
    if (!m_logger)
        return;
    m_logger->SetEnabled(enable);
    m_logger->SetSeverity(level);

    HKEY hive = nullptr;
    std::wstring providerKey;
    GetProviderRoot(hive, providerKey);
    ApplyRegistrySettings(hive, providerKey);
    std::wstring name;
    m_logger->GetApplicationName(name);
    ApplyRegistrySettings(hive, providerKey + L"\\" + name);
    m_logger->GetQualifiedName(name);
    ApplyRegistrySettings(hive, providerKey + L"\\" + name);
}

bool CETWConfigurationListener::AttachLogger(CETWLogging* logger)
{
    if (m_logger || !logger)
        return false;
    m_logger = logger;
    return true;
}

void CETWConfigurationListener::GetProviderRoot(HKEY& hive, std::wstring& path)
{
    hive = m_properties.Hive();
    path = m_properties.ProviderKey();
}

void CETWConfigurationListener::ApplyRegistrySettings(HKEY hive, const std::wstring& path)
{
    Vantic::CRegKey key;
    // A key that does not open leaves the logger as it is; each value present overrides on its
    // own.
    if (key.Open(hive, path.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return;
    DWORD value = 0;
    if (key.QueryDWORDValue(L"Enable", value) == ERROR_SUCCESS)
        m_logger->SetEnabled(value != 0);
    if (key.QueryDWORDValue(L"Severity", value) == ERROR_SUCCESS)
        m_logger->SetSeverity(value);
}

} // namespace ETWLogging
