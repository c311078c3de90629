/*
 * Creates the parental-control configuration object through the trust-checking creation call,
 * caches it in m_config, and hands out new interface references to callers under m_lock. GetConfig
 * creates the object on first use through createConfig, which stores its result in
 * m_lastCreateResult. Because GetConfig returns that stored failure before doing anything else,
 * one failed creation blocks every later call. createConfig makes a second attempt only when the
 * first one answers E_FAIL. An RPC-range error from QueryInterface makes GetConfig drop the cached
 * object, create a new one and query that object instead.
 */
#include "src/zelorbi/ZelOrbiHelper.h"

#include "foundation/LockGuards.h"
#include "src/zelorbi/LogSite.h"
#include "trust/KrCreateInstance.h"

#include <new>

namespace
{

using namespace ETWLogging;

constexpr wchar_t LogSource[] = L"..\\ZelOrbi\\ZelOrbiHelper";
// Lets any kind of server supply the object: in-process, handler, local or remote.
constexpr DWORD ConfigContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr int VerifyModule = 1;

// The line numbers of the log sites are part of the log format (the tests check them): fixed
// numbers, never __LINE__.
constexpr LogSite CreateFailed = {LogSource, L"CZelHelper::createConfig", 1549};
constexpr LogSite RetryFailed = {LogSource, L"CZelHelper::createConfig", 1555};
constexpr LogSite RpcError = {LogSource, L"CZelHelper::GetConfig", 1621};
constexpr LogSite ReacquireFailed = {LogSource, L"CZelHelper::GetConfig", 1626};

// The Win32 RPC codes 1700 to 1931 as HRESULTs.
bool IsRpcError(HRESULT hr)
{
    // Both bounds are failure HRESULTs in the Win32 facility, so an unsigned comparison keeps the
    // range contiguous and success codes fall below it. For example,
    // HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), code 1722, lies inside the range.
    const auto code = static_cast<uint32_t>(hr);
    return code >= static_cast<uint32_t>(HRESULT_FROM_WIN32(RPC_S_INVALID_STRING_BINDING)) &&
           code <= static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_CONTEXT_EXPIRED));
}

void LogResult(LogLevel level, const LogSite& site, const wchar_t* format, HRESULT hr)
{
    // The HRESULT goes to the log as an unsigned value so that the %08X formats print it as eight
    // hex digits.
    LogAt(level, site, format, static_cast<uint32_t>(hr));
}

// The module that holds the code of the object's class object must pass the trust check.
HRESULT CreateConfigObject(Microsoft::WRL::ComPtr<IZelConfig>& config)
{
    // ReleaseAndGetAddressOf releases any object config still holds before the out pointer is
    // written. A repeated creation therefore never overwrites a live reference.
    HRESULT hr =
        CodeTrust::KrCreateInstance(CLSID_ZelConfig, nullptr, ConfigContext, IID_IZelConfig,
                                    reinterpret_cast<void**>(config.ReleaseAndGetAddressOf()), VerifyModule);
    // A class object that reports success without an object has failed as well.
    if (SUCCEEDED(hr) && !config)
        hr = E_NOINTERFACE;
    return hr;
}

} // namespace

CZelHelper::CZelHelper()
{
    // A false result turns into std::bad_alloc, which Create catches and turns into a null holder.
    if (!::InitializeCriticalSectionEx(&m_lock, 0, 0))
        throw std::bad_alloc();
}

CZelHelper::~CZelHelper()
{
    // The cached object is released while the lock still exists.
    m_config.Reset();
    ::DeleteCriticalSection(&m_lock);
}

std::unique_ptr<CZelHelper> CZelHelper::Create() noexcept
{
    try
    {
        return std::unique_ptr<CZelHelper>(new CZelHelper());
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

HRESULT CZelHelper::GetConfig(void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    Vantic::CriticalSectionGuard lock(m_lock);
    // A failure stored by an earlier creation is final. Nothing is retried, even when the cause
    // may have gone away.
    if (FAILED(m_lastCreateResult))
        return m_lastCreateResult;
    if (!m_config && FAILED(createConfig()))
        return m_lastCreateResult;

    // Every successful call adds a reference for the caller, while m_config keeps its own
    // reference.
    const HRESULT hr = m_config->QueryInterface(IID_IZelConfig, out);
    if (!IsRpcError(hr))
        return hr;

    LogResult(LogLevelWarning, RpcError, L"ZEL gave RPC error 0x%08X\r\n", hr);
    // The stale object is moved out and released before the second creation, so m_config is null
    // while createConfig runs.
    Microsoft::WRL::ComPtr<IZelConfig> old;
    old.Swap(m_config);
    old.Reset();
    const HRESULT created = createConfig();
    // This failure also sits in m_lastCreateResult now, so later calls return it without trying
    // again.
    if (FAILED(created))
    {
        LogResult(LogLevelError, ReacquireFailed, L"Failed to reacquire ZEL [0x%08X]\r\n", created);
        return created;
    }
    return m_config->QueryInterface(IID_IZelConfig, out);
}

HRESULT CZelHelper::createConfig()
{
    m_lastCreateResult = CreateConfigObject(m_config);
    if (FAILED(m_lastCreateResult))
        LogResult(LogLevelError, CreateFailed, L"Failed to create ZEL Config instance [0x%08X]\r\n",
                  m_lastCreateResult);
    // Only E_FAIL leads to a second attempt. Any other failure, for example E_NOINTERFACE for a
    // null object, is kept as it is.
    if (m_lastCreateResult == E_FAIL)
    {
        m_lastCreateResult = CreateConfigObject(m_config);
        if (FAILED(m_lastCreateResult))
            LogResult(LogLevelError, RetryFailed,
                      L"Failed to create ZEL Config object after restarting the service [0x%08X]\r\n",
                      m_lastCreateResult);
    }
    return m_lastCreateResult;
}
