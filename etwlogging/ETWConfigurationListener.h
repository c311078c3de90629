// Applies a configuration change to an ETW logger: the session's enable state and level first,
// then "Enable" and "Severity" from the provider key, the application's and the module's subkeys.
#pragma once

#include "etwlogging/ETWAppProperties.h"
#include "etwlogging/LoggingIf.h"

#include <string>

namespace ETWLogging
{

class CETWLogging;

class CETWConfigurationListener : public LoggingConfigListenerIf
{
public:
    explicit CETWConfigurationListener(const internal::ETWAppProperties& properties);

    void OnConfigurationChange(bool enable, uint32_t level, uint32_t flags) override;
    ~CETWConfigurationListener() override = default;
    // Binds once; the logger is not owned.
    virtual bool AttachLogger(CETWLogging* logger);
    virtual void GetProviderRoot(HKEY& hive, std::wstring& path);
    virtual void ApplyRegistrySettings(HKEY hive, const std::wstring& path);

private:
    internal::ETWAppProperties m_properties;
    CETWLogging* m_logger = nullptr;
};

} // namespace ETWLogging
