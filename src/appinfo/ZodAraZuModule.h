// The server's module object: the LIBID, the lock count and the AppID of every registrar run.
#pragma once

#include "platform/atl/AtlModule.h"

// The AppID as the registry keeps it (third group in lower case).
inline constexpr wchar_t ZodAraZuAppId[] = L"{A9D04C61-27B5-4c8a-8E1D-6B30F92A7C15}";
// The version compiled in, narrow as the load line takes it.
inline constexpr char ZodAraZuVersion[] = "20.1.145.0";

class CZodAraZuModule : public ATL::CAtlDllModuleT<CZodAraZuModule>
{
public:
    explicit CZodAraZuModule(ATL::LockInitFunction initLock = &ATL::InitLock) noexcept;

    HRESULT AddAppIdReplacement(ATL::CRegistrar& registrar) override;
    // The AppID script, with the AppID given once more explicitly.
    HRESULT UpdateRegistryAppId(bool doRegister) noexcept;
};
