// CZelAppImpl: the application-information object the console asks about the product.
#pragma once

#include "platform/atl/AtlCom.h"
#include "src/appinfo/AppInfoInterfaces.h"
#include "src/appinfo/LResult.h"
#include "src/appinfo/SecureClassFactory.h"

#include <memory>

// The forward declaration lets this header hold a unique_ptr to CZelHelper without its definition.
// Any code that destroys that pointer, including the destructor, must see the complete type.
class CZelHelper;

// A COM object built on ATL's multithreaded root, so its reference count is changed with
// interlocked operations. It answers five product interfaces, and every operation reports a COM
// HRESULT together with a separate outcome code.
class CZelAppImpl : public IKrApplicationInfo,
                    public IKrRecentEventAction,
                    public IKrLogAction,
                    public IKrVersion,
                    public IKrApplicationInfo5,
                    public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>
{
public:
    using Creator = ATL::CComCreator<ATL::CComObject<CZelAppImpl>>;
    using ClassFactoryCreator = ATL::CComClassObjectCreator<CKrATLSecureClassFactory<CKrSecureClassFactory>>;

    // Registers or unregisters the class script.
    static HRESULT RegisterClassScript(bool doRegister);
    static const ATL::InterfaceEntry* Interfaces();

    // Makes the configuration-object holder; E_OUTOFMEMORY when it cannot be made.
    HRESULT FinalConstruct() noexcept;
    // ATL calls this after FinalConstruct has succeeded, just before the object is destroyed. It
    // pairs with FinalConstruct for the helper's lifetime.
    void FinalRelease() noexcept;

    // IKrApplicationInfo
    HRESULT STDMETHODCALLTYPE GetAppID(wchar_t** id, long* lResult) override;
    HRESULT STDMETHODCALLTYPE GetAppName(wchar_t** name, long* lResult) override;
    HRESULT STDMETHODCALLTYPE GetAppIcon(wchar_t** icon, long* lResult) override;
    HRESULT STDMETHODCALLTYPE GetUninstallProgram(wchar_t** command, long* lResult) override;
    HRESULT STDMETHODCALLTYPE GetUserHelperCLSID(CLSID* clsid, long* lResult) override;
    HRESULT STDMETHODCALLTYPE CheckComponents(long* lResult) override;
    HRESULT STDMETHODCALLTYPE GetUpdateInformation(void* reserved, wchar_t** pwszPingUrl,
                                                   wchar_t** pwszVersionInfo, long* plResult) override;
    // count and records have the same types that BuildProductInfo fills. On success that function
    // sets count to ProductInfoRecords and hands over the record array from Detach.
    HRESULT STDMETHODCALLTYPE GetProductInfo(long* count, tagKRPRODUCT_INFO** records,
                                             long* plResult) override;
    HRESULT STDMETHODCALLTYPE GetUsageData(wchar_t** data, wchar_t** extra, long* lResult) override;
    HRESULT STDMETHODCALLTYPE GetExtraInfo(void* first, void* second, long* lResult) override;

    // IKrRecentEventAction and IKrLogAction
    HRESULT STDMETHODCALLTYPE DoAction(DWORD action, void* first, void* second, long* lResult) override;

    // IKrVersion
    HRESULT STDMETHODCALLTYPE GetVersionText(wchar_t** text, long* lResult) override;
    HRESULT STDMETHODCALLTYPE GetComponentText(wchar_t** text, long* lResult) override;

    // IKrApplicationInfo5
    HRESULT STDMETHODCALLTYPE Reserved1() override;
    HRESULT STDMETHODCALLTYPE Reserved2() override;

protected:
    // Protected, so instances come only through CComObject<CZelAppImpl>, the class that Creator
    // builds, which derives from this one.
    CZelAppImpl();
    // Protected, so the object cannot be deleted directly and is destroyed only through
    // CComObject's release.
    ~CZelAppImpl();

private:
    // Owned helper. Being a unique_ptr, it is freed with the object and cannot be shared by
    // copying.
    std::unique_ptr<CZelHelper> m_helper;
};
