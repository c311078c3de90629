// The DLL's entry: load notifications, the four exports, the module object and the COM module
// with its object map of one class.
#include "etwlogging/LoggingFacade.h"
#include "foundation/StaticOrder.h"
#include "platform/atl/AtlConv.h"
#include "src/appinfo/ApplImpl.h"
#include "src/appinfo/ZodAraZuModule.h"
#include "src/zelorbi/LogSite.h"

#include <windows.h>

#ifdef ZODARAZU_FAIL_MODULE_LOCK
// A build for the tests of a failed load: the module's locks cannot be created.
static HRESULT RefuseLock(ATL::CComCriticalSection&)
{
    return E_OUTOFMEMORY;
}
#define ZODARAZU_LOCK_INIT &RefuseLock
#else
#define ZODARAZU_LOCK_INIT &ATL::InitLock
#endif

namespace
{

ZOD_STATIC_ORDER(ServerModule) CZodAraZuModule g_zodAraZuModule(ZODARAZU_LOCK_INIT);

ATL::ObjectMapEntry g_objectMap[] = {
    {&CLSID_ZelAppImpl, &CZelAppImpl::RegisterClassScript, &CZelAppImpl::ClassFactoryCreator::CreateInstance,
     &CZelAppImpl::Creator::CreateInstance, nullptr},
};

ZOD_STATIC_ORDER(ComModule) ATL::CAtlComModule g_comModule(g_objectMap, g_zodAraZuModule);

} // namespace

namespace
{

// The line numbers of the log sites are part of the log format (the tests check them): fixed
// numbers, never __LINE__.
constexpr LogSite LoadedLine = {L"zodarazu", L"DllMain", 38};
constexpr LogSite UnloadedLine = {L"zodarazu", L"DllMain", 42};

// The loader lock is held here: nothing may leave DllMain by an exception, so a logging failure
// costs only its line.
template <typename Body> void LogGuarded(Body body) noexcept
{
    try
    {
        body();
    }
    catch (...)
    {
    }
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    using namespace ETWLogging;
    switch (reason)
    {
    case DLL_PROCESS_ATTACH:
        LogGuarded([] {
            SetLoggingParameters(nullptr, L"Raradezod", nullptr, nullptr, 0);
            if (IsLogLevelEnabled(LogLevelNormal))
            {
                const std::wstring version = ATL::NarrowToWide(ZodAraZuVersion);
                LogMessage(LogLevelNormal, LoadedLine.source, LoadedLine.function, LoadedLine.line,
                           L"ZodAraZu Loaded (Version %s)\r\n", version.c_str());
            }
        });
        return g_zodAraZuModule.InitFailed() ? FALSE : TRUE;
    case DLL_PROCESS_DETACH:
        LogGuarded([] { LogAt(LogLevelNormal, UnloadedLine, L"RarAdezOd Unloaded\r\n\r\n"); });
        return TRUE;
    default:
        return TRUE;
    }
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return g_zodAraZuModule.DllCanUnloadNow();
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    return g_zodAraZuModule.DllGetClassObject(clsid, riid, ppv);
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    return g_zodAraZuModule.DllRegisterServer();
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    return g_zodAraZuModule.DllUnregisterServer();
}
