// Each application-information object reaches the parental-control configuration object through
// its own holder: created on first use under the module check, kept, recreated once after an RPC
// error, and a failed creation remembered for the holder's life.
#pragma once

#include "src/zelorbi/ZelConfig.h"

#include <windows.h>
#include <wrl/client.h>

#include <memory>

class CZelHelper
{
public:
    // Throws std::bad_alloc when the lock cannot be created.
    CZelHelper();
    ~CZelHelper();
    CZelHelper(const CZelHelper&) = delete;
    CZelHelper& operator=(const CZelHelper&) = delete;

    // A new holder; null when there is no memory for it or its lock cannot be created.
    static std::unique_ptr<CZelHelper> Create() noexcept;

    // A new reference to the configuration interface in *out, which the caller releases. Once a
    // creation has failed, every call returns that failure without trying again.
    HRESULT GetConfig(void** out);

private:
    HRESULT createConfig();

    HRESULT m_lastCreateResult = S_OK;
    Microsoft::WRL::ComPtr<IZelConfig> m_config;
    CRITICAL_SECTION m_lock;
};
