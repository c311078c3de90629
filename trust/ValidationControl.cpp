#include "trust/ValidationControl.h"

#include "foundation/DestroyCallbacks.h"
#include "foundation/DllLoading.h"
#include "foundation/RegKey.h"
#include "foundation/Result.h"
#include "foundation/RetryableOnce.h"
#include "foundation/StringUtils.h"
#include "foundation/UniqueHandle.h"
#include "trust/ErrorCodes.h"
#include "trust/OwnSignerCheck.h"

#include <softpub.h>
#include <wintrust.h>

#include <atomic>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string>

namespace CodeTrust
{

namespace
{

constexpr wchar_t SettingsKey[] = L"Software\\Korvel\\Brivane";
constexpr wchar_t VersionValue[] = L"brivane_version";
constexpr wchar_t InstallDirValue[] = L"szInstallDir64";
constexpr wchar_t ComponentFile[] = L"tqehwaa.dll";
constexpr char ExportName[] = "NotComDllGetInterface";
constexpr char InterfaceName2[] = "HwaValidationControl2";
constexpr char InterfaceName1[] = "HwaValidationControl";
constexpr REGSAM SettingsAccess = KEY_READ | KEY_WOW64_32KEY;
constexpr DWORD DefaultPlatformVersion = 1504;
constexpr DWORD NewFlagsVersion = 1505;
// The flags ValidateFile is asked with, by platform version.
constexpr DWORD ValidateFlagsBefore1505 = 0x004;
constexpr DWORD ValidateFlagsFrom1505 = 0x200;
constexpr DWORD VersionBytes = 128;
constexpr DWORD InstallDirChars = 262;
constexpr DWORD HostPathChars = 1024;

// The platform's trust data in its current 88-byte form (the toolchain's header lacks the last
// member).
struct TrustData
{
    WINTRUST_DATA data;
    void* signatureSettings;
};
static_assert(sizeof(TrustData) == 88, "WINTRUST_DATA of 88 bytes");
static_assert(sizeof(WINTRUST_FILE_INFO) == 32, "WINTRUST_FILE_INFO of 32 bytes");

std::wstring HostProgramPath()
{
    return Vantic::GetModuleFileNameString(nullptr).substr(0, HostPathChars);
}

void DebugPrintFailure(const std::wstring& tried, LONG result)
{
    try
    {
        OutputDebugStringW(
            Vantic::FormatWString(L"NotComDllGetInterface: %s loading %s, WinVerifyTrust failed with %08x\n",
                                  HostProgramPath().c_str(), tried.c_str(), static_cast<DWORD>(result))
                .c_str());
    }
    catch (const std::exception&)
    {
    }
}

LONG VerifyComponentSignature(const std::wstring& path)
{
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    TrustData trust = {};
    trust.data.cbStruct = sizeof(trust);
    trust.data.dwUIChoice = WTD_UI_NONE;
    trust.data.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.data.dwUnionChoice = WTD_CHOICE_FILE;
    trust.data.pFile = &file;
    trust.data.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust.data);
    trust.data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trust.data);
    return result;
}

} // namespace

namespace internal
{

bool CountsAsVerified(LONG result)
{
    switch (result)
    {
    case ERROR_SUCCESS:
    case CRYPT_E_SECURITY_SETTINGS:
    case CERT_E_EXPIRED:
    case CERT_E_REVOCATION_FAILURE:
        return true;
    default:
        return false;
    }
}

} // namespace internal

namespace
{

using internal::CountsAsVerified;

// The install folder from the settings; false when it cannot be read.
bool ReadInstallFolder(std::wstring& folder)
{
    Vantic::CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, SettingsKey, SettingsAccess) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[InstallDirChars + 1] = {};
    ULONG size = InstallDirChars * sizeof(wchar_t);
    DWORD type = 0;
    if (key.QueryValue(InstallDirValue, &type, buffer, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The stored text need not be terminated.
    buffer[size / sizeof(wchar_t) < InstallDirChars ? size / sizeof(wchar_t) : InstallDirChars] = L'\0';
    folder = buffer;
    return true;
}

// The file name beside the module (null: the host program): everything after the module path's
// last backslash replaced. ERROR_SUCCESS or the error of reading the module's path.
DWORD PathBesideModule(HMODULE module, const wchar_t* fileName, std::wstring& path)
{
    const DWORD result = Vantic::GetModuleFileNameString(module, path);
    if (result != ERROR_SUCCESS)
        return result;
    const size_t slash = path.rfind(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    path += fileName;
    return ERROR_SUCCESS;
}

DWORD LoadVerifiedLibrary(const wchar_t* fileName, HMODULE module, HMODULE* library)
{
    const size_t nameLength = wcsnlen(fileName, MAX_PATH);
    if (nameLength >= MAX_PATH)
        return ERROR_INVALID_PARAMETER;
    const bool relative = !(nameLength < 3 || fileName[0] == L'\\' || fileName[1] == L':');

    std::wstring path;
    if (!relative)
    {
        path = fileName;
    }
    else
    {
        std::wstring folder;
        // A folder that is empty or not fully qualified counts as unreadable: a path relative to the
        // current directory or drive would let whoever controls that choose the component.
        if (ReadInstallFolder(folder) && Vantic::IsFullyQualifiedPath((folder + L'\\' + fileName).c_str()))
        {
            path = folder + L'\\' + fileName;
        }
        else
        {
            // Never the current directory either: the host program's folder, where the retry below
            // looks as well.
            const DWORD result = PathBesideModule(nullptr, fileName, path);
            if (result != ERROR_SUCCESS)
            {
                DebugPrintFailure(fileName, static_cast<LONG>(result));
                return result;
            }
        }
    }

    LONG result = VerifyComponentSignature(path);
    if ((result == ERROR_FILE_NOT_FOUND || result == CRYPT_E_FILE_ERROR) && relative)
    {
        OutputDebugStringW(
            L"NotComDllGetInterface: DLL not found in install location, looking in current directory\n");
        std::wstring beside;
        if (PathBesideModule(module, fileName, beside) == ERROR_SUCCESS)
        {
            path = beside;
            result = VerifyComponentSignature(path);
        }
    }

    // Every later trust decision defers to this component, so any valid signature is not enough:
    // its signer must be one of ours.
    if (CountsAsVerified(result) && !VerifyBuiltInSigner(path.c_str()))
        result = TRUST_COMPONENT_SIGNER_NOT_ACCEPTED;

    if (!CountsAsVerified(result))
    {
        DebugPrintFailure(path.empty() ? std::wstring(fileName) : path, result);
        return static_cast<DWORD>(result);
    }
    *library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return ERROR_SUCCESS;
}

// A creation that threw is made again by the next call.
constinit Vantic::RetryableOnce g_once;
constinit std::atomic<CValidationControl*> g_control{nullptr};
alignas(CValidationControl) unsigned char g_storage[sizeof(CValidationControl)];
Vantic::DestroyCallbackNode g_destroyNode;

// Callers after the exit run find no object and fall back to the own signer check instead of
// using a destroyed one.
void DestroyValidationControl()
{
    CValidationControl* control = g_control.exchange(nullptr);
    if (control != nullptr)
        control->~CValidationControl();
}

} // namespace

DWORD ParsePlatformVersion(const wchar_t* text, DWORD byteCount)
{
    constexpr size_t MaxChars = VersionBytes / sizeof(wchar_t);
    wchar_t terminated[MaxChars + 1] = {};
    size_t chars = byteCount / sizeof(wchar_t);
    if (chars > MaxChars)
        chars = MaxChars;
    if (text != nullptr)
        wmemcpy(terminated, text, chars);
    terminated[chars] = L'\0';
    unsigned long major = 0;
    unsigned long minor = 0;
    if (swscanf(terminated, L"%lu.%lu", &major, &minor) < 1)
        major = minor = 0;
    if (major >= 15 && minor >= 4)
        return static_cast<DWORD>(major * 100 + minor);
    return DefaultPlatformVersion;
}

DWORD LoadValidationLibrary(const wchar_t* fileName, HMODULE module, HMODULE* library)
{
    if (library == nullptr || fileName == nullptr)
        return ERROR_INVALID_PARAMETER;
    *library = nullptr;
    try
    {
        return LoadVerifiedLibrary(fileName, module, library);
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

DWORD LoadValidationInterface(const wchar_t* fileName, const char* interfaceName, void** out, HMODULE module)
{
    if (out == nullptr)
        return ERROR_INVALID_PARAMETER;
    HMODULE loadedLibrary = nullptr;
    const DWORD loaded = LoadValidationLibrary(fileName, module, &loadedLibrary);
    if (loaded != ERROR_SUCCESS)
        return loaded;
    // Freed right away, whatever the export answers: the component keeps itself loaded for the
    // interfaces it has handed out.
    const Vantic::UniqueModule library(loadedLibrary);
    *out = nullptr;
    if (!library)
        return Vantic::LastErrorOr(ERROR_FILE_NOT_FOUND);
    const auto getInterface =
        Vantic::GetProcAddressAs<NotComDllGetInterfaceFunction>(library.get(), ExportName);
    if (getInterface == nullptr)
        return Vantic::LastErrorOr(ERROR_PROC_NOT_FOUND);
    const DWORD result = static_cast<DWORD>(getInterface(interfaceName, out));
    if (result != ERROR_SUCCESS)
        *out = nullptr;
    return result;
}

void CValidationControl::Initialize()
{
    {
        Vantic::CRegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, SettingsKey, SettingsAccess) != ERROR_SUCCESS)
            return;
        m_platformVersion = DefaultPlatformVersion;
        wchar_t text[VersionBytes / sizeof(wchar_t)] = {};
        ULONG size = VersionBytes;
        DWORD type = 0;
        if (key.QueryValue(VersionValue, &type, text, &size) == ERROR_SUCCESS && type == REG_SZ)
            m_platformVersion = ParsePlatformVersion(text, size);
    }

    void* validation = nullptr;
    if (LoadValidationInterface(ComponentFile, InterfaceName2, &validation, nullptr) != ERROR_SUCCESS &&
        LoadValidationInterface(ComponentFile, InterfaceName1, &validation, nullptr) != ERROR_SUCCESS)
        validation = nullptr;
    m_interface = static_cast<IHwaValidationControl*>(validation);
}

DWORD CValidationControl::Validate(const wchar_t* path) const
{
    if (m_interface == nullptr)
        return TRUST_ANSWER_NOT_TRUSTED;
    const bool newFlags = m_platformVersion >= NewFlagsVersion;
    ValidationResult result = {};
    // Its own result is not looked at: the filled record answers.
    static_cast<void>(
        m_interface->ValidateFile(path, newFlags ? ValidateFlagsFrom1505 : ValidateFlagsBefore1505, &result));
    const DWORD trustedBit = newFlags ? ValidationTrustedFrom1505 : ValidationTrustedBefore1505;
    const bool trusted =
        (result.status & ValidationStatusAnswered) != 0 && (result.trustFlags & trustedBit) != 0;
    return trusted ? TRUST_ANSWER_TRUSTED : TRUST_ANSWER_NOT_TRUSTED;
}

DWORD CValidationControl::CheckTrust(const wchar_t* path) const
{
    if (path == nullptr || path[0] == L'\0')
        return TRUST_ANSWER_NO_FILE;
    if (Validate(path) == TRUST_ANSWER_TRUSTED)
        return TRUST_ANSWER_TRUSTED;
    return CheckOwnSignerTrust(path) ? TRUST_ANSWER_TRUSTED : TRUST_ANSWER_NOT_TRUSTED;
}

CValidationControl* GetValidationControl()
{
    g_once.Call([] {
        auto* control = new (g_storage) CValidationControl();
        try
        {
            control->Initialize();
        }
        catch (...)
        {
            // Nothing is kept: the next call tries again.
            control->~CValidationControl();
            throw;
        }
        g_control.store(control, std::memory_order_release);
        Vantic::PushDestroyCallback(g_destroyNode, &DestroyValidationControl);
    });
    return g_control.load(std::memory_order_acquire);
}

} // namespace CodeTrust
