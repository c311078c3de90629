/*
 * Implements the application-information COM class that the console queries. Each operation first
 * rejects null out-pointers with E_INVALIDARG, then does its work inside Vantic::GuardHResult.
 * Most report their outcome through the lResult argument while returning S_OK. Strings handed out
 * are copied into task memory by CopyToTaskMemory and detached to the caller. Texts about the
 * suite come from the registry Build value and from a separately created component-version object.
 * m_helper is created in FinalConstruct, used only by GetUsageData and dropped in FinalRelease.
 */
#include "src/appinfo/ApplImpl.h"

#include "etwlogging/LoggingFacade.h"
#include "foundation/RegKey.h"
#include "foundation/Result.h"
#include "foundation/UniqueHandle.h"
#include "platform/atl/AtlComPtr.h"
#include "resources/ResourceIds.h"
#include "src/appinfo/ProductInfo.h"
#include "src/appinfo/ProductStrings.h"
#include "src/appinfo/UninstallCommand.h"
#include "src/appinfo/UpdateInformation.h"
#include "src/appinfo/UsageData.h"
#include "src/zelorbi/LogSite.h"
#include "src/zelorbi/ZelMem.h"
#include "src/zelorbi/ZelOrbiHelper.h"
#include "trust/KrCreateInstance.h"

#include <shlobj.h>

#include <cwchar>
#include <string>
#include <string_view>

using ETWLogging::LogLevelError;
using ETWLogging::LogLevelNormal;

namespace
{

constexpr const wchar_t* DefaultProductName = L"Korvel Parental Controls";
constexpr const wchar_t* AppIcon = L"orbi://krcobres.dll::icon_m_16x16.gif";
// The id of the string resource holding the product name, read by GetResourceString in GetAppName.
constexpr UINT ProductNameId = 14011;
// How much of the component-version object's text the version answer's size allows for.
constexpr size_t PeerTextMeasured = 127;

// Each operation's log sites stand beside it. Their line numbers are part of the log format (the
// tests check them): fixed numbers, never __LINE__.
constexpr wchar_t LogSource[] = L"ApplImpl";

// The level-4 line of an operation that finds no task memory for its answer.
struct NoMemoryLine
{
    // The fixed source, function and line number written with this message.
    LogSite site;
    const wchar_t* text;
};

// Every answer handed out as a string: a copy of text in a fresh task-memory block of at least room
// characters, or an empty holder when there is no memory for it (after the operation's line, when
// it has one).
CCoMemAlloc<wchar_t> CopyToTaskMemory(const wchar_t* text, const NoMemoryLine* noMemory = nullptr,
                                      size_t room = 0)
{
    // When room exceeds the length of text, the block is made that large. GetVersionText relies on
    // this for its fixed block size.
    CCoMemAlloc<wchar_t> copy;
    copy.CopyString(text, room);
    if (copy.m_p == nullptr && noMemory != nullptr)
        LogAt(LogLevelError, noMemory->site, noMemory->text);
    return copy;
}

// The low 32 bits of a pointer, as the log line's %08x shows it; 0 for a missing one.
uint32_t PointerBits(const void* p)
{
    // On a 64-bit build the high half of the address is dropped, so the value identifies a pointer
    // only partly. A null pointer shows as 0.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The text without the line feeds at its end.
std::wstring_view WithoutTrailingLineFeeds(const wchar_t* text)
{
    std::wstring_view view(text);
    // Only line feeds are stripped: "a\n\n" becomes "a", while a trailing carriage return stays.
    while (!view.empty() && view.back() == L'\n')
        view.remove_suffix(1);
    return view;
}

// One of the component-version object's two texts (none when the object or its call fails); the
// peer's HRESULT and code do not matter to the caller.
Vantic::UniqueCoTaskMem<wchar_t> AskComponentVersion(bool versionText)
{
    Vantic::UniqueCoTaskMem<wchar_t> text;
    ATL::CComPtr<IKrVersion> peer;
    // The instance is created without authentication. A failed creation, or a success with no
    // object, both give an empty text.
    if (FAILED(CodeTrust::KrCreateInstanceNoAuth(CLSID_KrComponentVersion, nullptr, CLSCTX_ALL,
                                                 IID_IKrVersion, peer.put_void())) ||
        !peer)
        return text;
    // The peer's own result code is ignored. Only the text it hands out matters.
    long code = 0;
    if (versionText)
        peer->GetVersionText(text.put(), &code);
    else
        peer->GetComponentText(text.put(), &code);
    return text;
}

// The product's "Build" value: a string of at most 79 characters that ends in its terminator
// (an empty value is an empty text); false for anything else.
bool ReadBuildText(wchar_t (&build)[80])
{
    Vantic::CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, L"Software\\Korvel\\Zel", KEY_READ) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    // bytes starts at the full 160-byte buffer. A longer value makes QueryValue fail, so the text
    // can never overflow.
    ULONG bytes = sizeof(build);
    // Zeroing first makes an empty value read as an empty string.
    wmemset(build, L'\0', 80);
    if (key.QueryValue(L"Build", &type, build, &bytes) != ERROR_SUCCESS)
        return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(wchar_t) != 0)
        return false;
    // For "20.1" stored with its terminator, bytes is 10 and build[4] is the terminator, so the
    // text is accepted. A value without a final terminator is refused.
    return bytes == 0 || build[bytes / sizeof(wchar_t) - 1] == L'\0';
}

} // namespace

HRESULT CZelAppImpl::RegisterClassScript(bool doRegister)
{
    // Runs the class's REGISTRY script through the module, which supplies MODULE and the module's
    // common replacements.
    return ATL::g_module->UpdateRegistryFromResource(IDR_ZELAPPIMPL, doRegister);
}

const ATL::InterfaceEntry* CZelAppImpl::Interfaces()
{
    // One entry per interface the object answers. The null entry marks the end of the table.
    static const ATL::InterfaceEntry entries[] = {
        ATL::EntryOf<CZelAppImpl, IKrApplicationInfo>(IID_IKrApplicationInfo),
        ATL::EntryOf<CZelAppImpl, IKrRecentEventAction>(IID_IKrRecentEventAction),
        ATL::EntryOf<CZelAppImpl, IKrLogAction>(IID_IKrLogAction),
        ATL::EntryOf<CZelAppImpl, IKrVersion>(IID_IKrVersion),
        ATL::EntryOf<CZelAppImpl, IKrApplicationInfo5>(IID_IKrApplicationInfo5),
        {nullptr, 0}};
    return entries;
}

CZelAppImpl::CZelAppImpl() = default;
CZelAppImpl::~CZelAppImpl() = default;

HRESULT CZelAppImpl::FinalConstruct() noexcept
{
    m_helper = CZelHelper::Create();
    // If no helper can be created, object creation fails with E_OUTOFMEMORY.
    return m_helper ? S_OK : E_OUTOFMEMORY;
}

void CZelAppImpl::FinalRelease() noexcept
{
    m_helper.reset();
}

constexpr LogSite AppIdDone = {LogSource, L"CZelAppImpl::GetAppID", 62};
constexpr NoMemoryLine AppIdNoMemory = {
    {LogSource, L"CZelAppImpl::GetAppID", 67},
    L"IKrApplicationInfo->GetAppID() failed to allocate memory for app id.\r\n"};

HRESULT CZelAppImpl::GetAppID(wchar_t** id, long* lResult)
{
    if (id == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    return Vantic::GuardHResult([&] {
        CCoMemAlloc<wchar_t> copy = CopyToTaskMemory(L"ZEL", &AppIdNoMemory);
        // With no memory, *id is left untouched and the failure is reported only through lResult,
        // with an S_OK return.
        if (copy.m_p == nullptr)
        {
            *lResult = MakeLResult(ERROR_OUTOFMEMORY);
            return S_OK;
        }
        LogAt(LogLevelNormal, AppIdDone, L"IKrApplicationInfo->GetAppID() returning appid = [%s]\r\n",
              copy.m_p);
        *id = copy.Detach();
        *lResult = 0;
        return S_OK;
    });
}

constexpr LogSite AppNameFromResource = {LogSource, L"CZelAppImpl::GetAppName", 88};
constexpr LogSite AppNameDefault = {LogSource, L"CZelAppImpl::GetAppName", 95};

HRESULT CZelAppImpl::GetAppName(wchar_t** name, long* lResult)
{
    if (name == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    return Vantic::GuardHResult([&] {
        CCoMemAlloc<wchar_t> text;
        // The resource text is used only when it was found and actually allocated. Otherwise the
        // built-in default name is copied.
        if (GetResourceString(ProductNameId, text) && text.m_p != nullptr)
        {
            LogAt(LogLevelNormal, AppNameFromResource,
                  L"IKrApplicationInfo->GetAppName() returning appid = [%s]\r\n", text.m_p);
        }
        else
        {
            text = CopyToTaskMemory(DefaultProductName);
            LogAt(LogLevelError, AppNameDefault,
                  L"IKrApplicationInfo->GetAppName() Unable to lookup product name from resource file. Using "
                  L"\"Korvel Parental Controls\" by default.");
        }
        *name = text.Detach();
        *lResult = 0;
        return S_OK;
    });
}

constexpr LogSite AppIconDone = {LogSource, L"CZelAppImpl::GetAppIcon", 122};
constexpr NoMemoryLine AppIconNoMemory = {
    {LogSource, L"CZelAppImpl::GetAppIcon", 126},
    L"IKrApplicationInfo->GetAppIcon() failed to allocate memory for app icon.\r\n"};

HRESULT CZelAppImpl::GetAppIcon(wchar_t** icon, long* lResult)
{
    if (icon == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    return Vantic::GuardHResult([&] {
        CCoMemAlloc<wchar_t> copy = CopyToTaskMemory(AppIcon, &AppIconNoMemory);
        if (copy.m_p == nullptr)
        {
            *lResult = MakeLResult(ERROR_NOT_ENOUGH_MEMORY);
            return S_OK;
        }
        LogAt(LogLevelNormal, AppIconDone, L"IKrApplicationInfo->GetAppIcon() returning icon = [%s]\r\n",
              copy.m_p);
        *icon = copy.Detach();
        *lResult = 0;
        return S_OK;
    });
}

constexpr LogSite UninstallNoFolder = {LogSource, L"CZelAppImpl::GetUninstallProgram", 167};
constexpr LogSite UninstallDone = {LogSource, L"CZelAppImpl::GetUninstallProgram", 179};
constexpr NoMemoryLine UninstallNoMemory = {
    {LogSource, L"CZelAppImpl::GetUninstallProgram", 183},
    L"IKrApplicationInfo->GetUninstallProgram() failed to allocate memory for uninstall program.\r\n"};

HRESULT CZelAppImpl::GetUninstallProgram(wchar_t** command, long* lResult)
{
    if (command == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    return Vantic::GuardHResult([&] {
        // Room for every folder that can be read, so that one too long for the command is told apart
        // from one that cannot be read (whose part stays empty).
        wchar_t installDir[InstallDirReadChars] = {};
        // An install folder that cannot be read becomes an empty string, and BuildUninstallCommand
        // still runs with it.
        if (!GetInstallDir(installDir, InstallDirReadChars))
            installDir[0] = L'\0';
        wchar_t commonFiles[MAX_PATH] = {};
        const HRESULT folder = SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr,
                                                SHGFP_TYPE_CURRENT, commonFiles);
        // Any result other than S_OK, including S_FALSE, counts as failure, and its HRESULT bits
        // are handed to MakeLResult.
        if (folder != S_OK)
        {
            LogAt(
                LogLevelError, UninstallNoFolder,
                L"IKrApplicationInfo->GetUninstallProgram() failed to get Common Files Directory path.\r\n");
            *lResult = MakeLResult(static_cast<uint32_t>(folder));
            return S_OK;
        }
        UninstallCommandText line;
        // Returns a Win32 code, which is passed on as the operation's outcome unchanged.
        const DWORD built = BuildUninstallCommand(installDir, commonFiles, line);
        if (built != ERROR_SUCCESS)
        {
            *lResult = MakeLResult(built);
            return S_OK;
        }
        CCoMemAlloc<wchar_t> copy = CopyToTaskMemory(line.c_str(), &UninstallNoMemory);
        if (copy.m_p == nullptr)
        {
            *lResult = MakeLResult(ERROR_NOT_ENOUGH_MEMORY);
            return S_OK;
        }
        LogAt(LogLevelNormal, UninstallDone,
              L"IKrApplicationInfo->GetUninstallProgram() returning uninstall program = [%s]\r\n", copy.m_p);
        *command = copy.Detach();
        *lResult = 0;
        return S_OK;
    });
}

constexpr LogSite UserHelperDone = {LogSource, L"CZelAppImpl::GetUserHelperCLSID", 203};

HRESULT CZelAppImpl::GetUserHelperCLSID(CLSID* clsid, long* lResult)
{
    if (clsid == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    *clsid = CLSID_ZelUserHelper;
    *lResult = 0;
    return Vantic::GuardHResult([&] {
        LogAt(LogLevelNormal, UserHelperDone, L"IKrApplicationInfo->GetUserHelperClsID *plResult = %8x\r\n",
              *lResult);
        return S_OK;
    });
}

constexpr LogSite ComponentsMissingLine = {LogSource, L"CZelAppImpl::CheckComponents", 275};
constexpr LogSite ComponentsPresent = {LogSource, L"CZelAppImpl::CheckComponents", 279};

HRESULT CZelAppImpl::CheckComponents(long* lResult)
{
    if (lResult == nullptr)
        return E_INVALIDARG;
    return Vantic::GuardHResult([&] {
        ATL::CComPtr<IKrVersion> peer;
        HRESULT hr = CodeTrust::KrCreateInstanceNoAuth(CLSID_KrComponentVersion, nullptr, CLSCTX_ALL,
                                                       IID_IKrVersion, peer.put_void());
        // A class object that reports success without an object has failed as well.
        if (hr == S_OK && !peer)
            hr = E_NOINTERFACE;
        // Unlike most operations, this one returns the failing HRESULT as well as setting lResult.
        if (hr != S_OK)
        {
            *lResult = MakeLResult(ERROR_FILE_NOT_FOUND);
            return hr;
        }
        Vantic::UniqueCoTaskMem<wchar_t> text;
        long code = 0;
        hr = peer->GetComponentText(text.put(), &code);
        if (hr != S_OK)
        {
            *lResult = MakeLResult(ERROR_OUTOFMEMORY);
            return hr;
        }
        uint32_t outcome = 0;
        // Components count as missing only when the peer reports ComponentsMissing and also hands
        // out a text. Any other code is treated as success.
        if (code == ComponentsMissing && text)
        {
            outcome = ERROR_FILE_NOT_FOUND;
            LogAt(LogLevelNormal, ComponentsMissingLine,
                  L"IKrApplicationInfo->CheckComponents() failed. Missing: [%s]\r\n", text.get());
        }
        else
        {
            LogAt(LogLevelNormal, ComponentsPresent, L"IKrApplicationInfo->CheckComponents() ok\r\n");
        }
        *lResult = MakeLResult(outcome);
        return S_OK;
    });
}

constexpr LogSite UpdateInformationDone = {LogSource, L"CZelAppImpl::GetUpdateInformation", 234};
constexpr LogSite UpdateInformationMissing = {LogSource, L"CZelAppImpl::GetUpdateInformation", 238};

HRESULT CZelAppImpl::GetUpdateInformation(void*, wchar_t** pwszPingUrl, wchar_t** pwszVersionInfo,
                                          long* plResult)
{
    if (pwszPingUrl == nullptr || pwszVersionInfo == nullptr || plResult == nullptr)
        return E_INVALIDARG;
    *pwszPingUrl = nullptr;
    *pwszVersionInfo = nullptr;
    return Vantic::GuardHResult([&] {
        // A URL that does not fit is not handed out, never a cut one.
        wchar_t url[UpdateUrlChars] = {};
        DWORD length = UpdateUrlChars;
        // The buffer size goes in through length and may be updated by the call. Any failure
        // simply leaves the ping URL null.
        const DWORD expanded =
            ExpandUpdateUrl(ProductSubstituteKeyText, UpdateUrlTemplate, 1, 0, url, &length, 1);
        if (expanded == ERROR_SUCCESS)
            *pwszPingUrl = CopyToTaskMemory(url).Detach();
        long versionResult = 0;
        // The version is produced by this object's own GetVersionText, and its HRESULT is ignored.
        // Only its result code reaches plResult, so a missing URL does not change the reported
        // outcome.
        GetVersionText(pwszVersionInfo, &versionResult);
        // Only the line that is true is logged, whichever levels are enabled.
        if (*pwszPingUrl != nullptr && *pwszVersionInfo != nullptr)
            LogAt(LogLevelNormal, UpdateInformationDone,
                  L"IKrApplicationInfo->GetUpdateInformation() PingURL=[%s] Version=[%s]\r\n", *pwszPingUrl,
                  *pwszVersionInfo);
        else
            LogAt(LogLevelError, UpdateInformationMissing,
                  L"IKrApplicationInfo->GetUpdateInformation() unable to get either ping url or version "
                  L"*pwszPingUrl = %08x *pwszVersionInfo = %08x\r\n",
                  PointerBits(*pwszPingUrl), PointerBits(*pwszVersionInfo));
        *plResult = MakeLResult(static_cast<uint32_t>(versionResult));
        return S_OK;
    });
}

HRESULT CZelAppImpl::GetProductInfo(long* count, tagKRPRODUCT_INFO** records, long* plResult)
{
    if (count == nullptr || records == nullptr || plResult == nullptr)
        return E_INVALIDARG;
    *records = nullptr;
    return Vantic::GuardHResult([&] {
        *plResult = BuildProductInfo(count, records);
        return S_OK;
    });
}

HRESULT CZelAppImpl::GetUsageData(wchar_t** data, wchar_t** extra, long* lResult)
{
    if (data == nullptr || extra == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    *extra = nullptr;
    *data = nullptr;
    return Vantic::GuardHResult([&] {
        // Handed out only with the line's outcome: a call that fails by an exception leaves nothing
        // for the caller to free.
        CCoMemAlloc<wchar_t> empty = CopyToTaskMemory(L"");
        // Builds the usage string from the helper created in FinalConstruct and writes it straight
        // into *data.
        const long outcome = BuildUsageString(m_helper.get(), data);
        *extra = empty.Detach();
        *lResult = outcome;
        // A nonzero outcome is returned as S_FALSE, so the call still counts as successful.
        return outcome != 0 ? S_FALSE : S_OK;
    });
}

HRESULT CZelAppImpl::GetExtraInfo(void* first, void* second, long* lResult)
{
    if (first == nullptr || second == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    *lResult = MakeLResult(ERROR_NOT_SUPPORTED);
    return S_OK;
}

// One body serves the DoAction slot of both IKrRecentEventAction and IKrLogAction. The action code
// is ignored, and the outcome is always 0 once the pointers pass the check.
HRESULT CZelAppImpl::DoAction(DWORD, void* first, void* second, long* lResult)
{
    if (first == nullptr || second == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    *lResult = 0;
    return S_OK;
}

HRESULT CZelAppImpl::GetVersionText(wchar_t** text, long* lResult)
{
    if (text == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    return Vantic::GuardHResult([&] {
        wchar_t build[80];
        // Without a readable Build value, the call returns E_FAIL and leaves *text and *lResult
        // unset.
        if (!ReadBuildText(build))
            return E_FAIL;
        // "20.1.145.0" is reported as "20.1.145".
        wchar_t* lastStop = wcsrchr(build, L'.');
        size_t stops = 0;
        for (const wchar_t* c = build; *c != L'\0'; ++c)
            stops += *c == L'.';
        // Only a build with exactly three dots loses its last part, so "20.1" stays as it is. With
        // three dots, wcsrchr has found one, so lastStop is not null.
        if (stops == 3)
            *lastStop = L'\0';

        const Vantic::UniqueCoTaskMem<wchar_t> peerText = AskComponentVersion(true);
        std::wstring joined = L"BuildNumber=";
        joined += build;
        joined += L'\n';
        // Adds the peer's text with trailing line feeds reduced to one, for example
        // "BuildNumber=20.1.145\nabc\n". A missing or empty peer text adds nothing.
        if (peerText && *peerText.get() != L'\0')
        {
            joined += WithoutTrailingLineFeeds(peerText.get());
            joined += L'\n';
        }
        // The block the console has always received: room for "BuildNumber=", the build, a peer
        // text of up to 127 characters and 20 more; a longer peer text gets the room it needs.
        const size_t measured = peerText ? wcsnlen(peerText.get(), PeerTextMeasured) : 0;
        *text = CopyToTaskMemory(joined.c_str(), nullptr, 12 + wcslen(build) + measured + 20 + 1).Detach();
        *lResult = *text != nullptr ? 0 : MakeLResult(ERROR_OUTOFMEMORY);
        return S_OK;
    });
}

HRESULT CZelAppImpl::GetComponentText(wchar_t** text, long* lResult)
{
    if (text == nullptr || lResult == nullptr)
        return E_INVALIDARG;
    return Vantic::GuardHResult([&] {
        const Vantic::UniqueCoTaskMem<wchar_t> peerText = AskComponentVersion(false);
        *text = nullptr;
        *lResult = 0;
        // No text or an empty text hands out null with an outcome of 0.
        if (!peerText || *peerText.get() == L'\0')
            return S_OK;
        std::wstring normalised(WithoutTrailingLineFeeds(peerText.get()));
        // Any run of trailing line feeds becomes exactly one, so "a\n\n" and "a" both give "a\n".
        normalised += L'\n';
        *text = CopyToTaskMemory(normalised.c_str()).Detach();
        if (*text == nullptr)
            *lResult = MakeLResult(ERROR_OUTOFMEMORY);
        return S_OK;
    });
}

HRESULT CZelAppImpl::Reserved1()
{
    // Does nothing and always succeeds.
    return S_OK;
}

HRESULT CZelAppImpl::Reserved2()
{
    return S_OK;
}
