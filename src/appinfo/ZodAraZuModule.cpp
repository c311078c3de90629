#include "src/appinfo/ZodAraZuModule.h"

#include "platform/atl/AtlRegistrar.h"
#include "resources/ResourceIds.h"
#include "src/appinfo/AppInfoInterfaces.h"

CZodAraZuModule::CZodAraZuModule(ATL::LockInitFunction initLock) noexcept
    : CAtlDllModuleT(LIBID_ZelAppLib, initLock)
{
}

HRESULT CZodAraZuModule::AddAppIdReplacement(ATL::CRegistrar& registrar)
{
    try
    {
        registrar.AddReplacement(L"APPID", ZodAraZuAppId);
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT CZodAraZuModule::UpdateRegistryAppId(bool doRegister) noexcept
{
    return UpdateRegistryFromResource(IDR_ZODARAZU, doRegister, {{L"APPID", ZodAraZuAppId}});
}
