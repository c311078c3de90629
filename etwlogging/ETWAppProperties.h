// Event-tracing settings of one application tag: the session, the provider, the controller and
// the log folders, from the tag's registry key or, for the default tag, built-in values.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Vantic
{
class CRegKey;
}

namespace ETWLogging
{
namespace internal
{

class ETWAppProperties
{
public:
    ETWAppProperties() = default;
    ETWAppProperties(const ETWAppProperties&) = default;
    ETWAppProperties& operator=(const ETWAppProperties&) = default;
    virtual ~ETWAppProperties() = default;

    // Loads once: every later call is false, whether the first succeeded or not.
    virtual bool Load(const wchar_t* tag);
    virtual uint32_t GetProgramDataFolder(std::wstring& folder);
    // Takes over tagKey's handle (tagKey is left empty).
    virtual bool ReadFromRegistry(const std::wstring& programDataFolder, Vantic::CRegKey& tagKey);
    virtual bool LoadDefaults(const std::wstring& programDataFolder);
    virtual void GetEtlFileName(std::wstring& name);
    virtual void GetRegistryRoot(std::wstring& root);
    virtual void GetRegistryPath(std::wstring& path, const wchar_t* subkey = nullptr);

    const std::wstring& Tag() const { return m_tag; }
    const std::wstring& ProgramDataFolder() const { return m_programDataFolder; }
    const GUID& SessionGuid() const { return m_sessionGuid; }
    const std::wstring& SessionName() const { return m_sessionName; }
    const GUID& ProviderGuid() const { return m_providerGuid; }
    const std::wstring& OwnerMutexName() const { return m_ownerMutexName; }
    const std::wstring& LogPath() const { return m_logPath; }
    const std::wstring& EtlPath() const { return m_etlPath; }
    const std::wstring& EtlFile() const { return m_etlFile; }
    const std::wstring& ControllerPath() const { return m_controllerPath; }
    HKEY Hive() const { return m_hive; }
    const std::wstring& RegistryPath() const { return m_registryPath; }
    const std::wstring& ControllerKey() const { return m_controllerKey; }
    const std::wstring& ProviderKey() const { return m_providerKey; }

private:
    std::wstring m_tag;
    std::wstring m_programDataFolder;
    GUID m_sessionGuid{};
    std::wstring m_sessionName;
    GUID m_providerGuid{};
    std::wstring m_ownerMutexName;
    std::wstring m_logPath;
    std::wstring m_etlPath;
    std::wstring m_etlFile;
    std::wstring m_controllerPath;
    HKEY m_hive = HKEY_LOCAL_MACHINE;
    std::wstring m_registryPath;
    std::wstring m_controllerKey;
    std::wstring m_providerKey;
};

} // namespace internal
} // namespace ETWLogging
