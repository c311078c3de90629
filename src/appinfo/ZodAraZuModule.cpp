/*
 * Binds the module to its type library and lock initializer. Every registrar run gets
 * ZodAraZuAppId as the APPID replacement, and the AppID script is registered or removed from its
 * resource.
 */
#include "src/appinfo/ZodAraZuModule.h"

#include "foundation/Result.h"
#include "platform/atl/AtlRegistrar.h"
#include "resources/ResourceIds.h"
#include "src/appinfo/AppInfoInterfaces.h"

CZodAraZuModule::CZodAraZuModule(ATL::LockInitFunction initLock) noexcept
    : CAtlDllModuleT(LIBID_ZelAppLib, initLock)
{
}

HRESULT CZodAraZuModule::AddAppIdReplacement(ATL::CRegistrar& registrar)
{
    return Vantic::GuardHResult([&] {
        registrar.AddReplacement(L"APPID", ZodAraZuAppId);
        return S_OK;
    });
}

HRESULT CZodAraZuModule::UpdateRegistryAppId(bool doRegister) noexcept
{
    return UpdateRegistryFromResource(IDR_ZODARAZU, doRegister, {{L"APPID", ZodAraZuAppId}});
}
