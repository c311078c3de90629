#include "trust/ValidationControl.h"

#include "foundation/DestroyCallbacks.h"
#include "foundation/StringUtils.h"

#include <softpub.h>
#include <wintrust.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace
{

constexpr wchar_t SettingsKey[] = L"Software\\Korvel\\Brivane";
constexpr wchar_t VersionValue[] = L"brivane_version";
constexpr wchar_t InstallDirValue[] = L"szInstallDir64";
constexpr wchar_t ComponentFile[] = L"tqehwaa.dll";
constexpr char ExportName[] = "NotComDllGetInterface";
constexpr char InterfaceName2[] = "HwaValidationControl2";
constexpr char InterfaceName1[] = "HwaValidationControl";
constexpr DWORD DefaultPlatformVersion = 1504;
constexpr DWORD NewFlagsVersion = 1505;
constexpr DWORD VersionBytes = 128;
constexpr DWORD InstallDirChars = 262;
constexpr DWORD HostPathChars = 1024;
constexpr DWORD LongestPath = 32768;
constexpr LONG CryptFileError = static_cast<LONG>(0x80092003);
// A refusal of the component by the own signer check is reported like a failed verification.
constexpr LONG SignerNotAccepted = static_cast<LONG>(0x800B0004); // TRUST_E_SUBJECT_NOT_TRUSTED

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
    wchar_t buffer[HostPathChars + 1] = {};
    GetModuleFileNameW(nullptr, buffer, HostPathChars);
    buffer[HostPathChars] = L'\0';
    return buffer;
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

bool CountsAsVerified(LONG result)
{
    switch (static_cast<DWORD>(result))
    {
    case 0:
    case 0x80092026: // CRYPT_E_SECURITY_SETTINGS
    case 0x800B0101: // CERT_E_EXPIRED
    case 0x800B010E: // CERT_E_REVOCATION_FAILURE
        return true;
    default:
        return false;
    }
}

// The install folder from the settings; false when it cannot be read.
bool ReadInstallFolder(std::wstring& folder)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[InstallDirChars + 1] = {};
    DWORD size = InstallDirChars * sizeof(wchar_t);
    DWORD type = 0;
    const LONG read =
        RegQueryValueExW(key, InstallDirValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The stored text need not be terminated.
    buffer[size / sizeof(wchar_t) < InstallDirChars ? size / sizeof(wchar_t) : InstallDirChars] = L'\0';
    folder = buffer;
    return true;
}

// The module's file path (null: the host program); 0, 8 when it stays cut, or the error of
// reading it.
DWORD ReadModulePath(HMODULE module, std::wstring& path)
{
    for (DWORD size = MAX_PATH + 2; size <= LongestPath; size *= 2)
    {
        path.assign(size, L'\0');
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetModuleFileNameW(module, path.data(), size);
        if (length == 0)
        {
            const DWORD error = GetLastError();
            return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
        }
        if (length < size)
        {
            path.resize(length);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

// The file name beside the module: everything after the module path's last backslash replaced.
DWORD PathBesideModule(HMODULE module, const wchar_t* fileName, std::wstring& path)
{
    const DWORD result = ReadModulePath(module, path);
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
        if (ReadInstallFolder(folder))
        {
            path = folder + L'\\' + fileName;
        }
        else
        {
            // Never the current directory: whoever controls it would choose the component. The
            // host program's folder is where the retry below looks as well.
            const DWORD result = PathBesideModule(nullptr, fileName, path);
            if (result != ERROR_SUCCESS)
                return result;
        }
    }

    LONG result = VerifyComponentSignature(path);
    if ((result == ERROR_FILE_NOT_FOUND || result == CryptFileError) && relative)
    {
        OutputDebugStringW(
            L"NotComDllGetInterface: DLL not found in install location, looking in current directory\n");
        std::wstring beside;
        const DWORD found = PathBesideModule(module, fileName, beside);
        if (found == ERROR_SUCCESS)
        {
            path = beside;
            result = VerifyComponentSignature(path);
        }
        else if (found == ERROR_NOT_ENOUGH_MEMORY)
        {
            result = ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    // Every later trust decision defers to this component, so any valid signature is not enough:
    // its signer must be one of ours.
    if (CountsAsVerified(result) && !VerifyBuiltInSigner(path.c_str()))
        result = SignerNotAccepted;

    if (!CountsAsVerified(result))
    {
        DebugPrintFailure(path.empty() ? std::wstring(fileName) : path, result);
        return static_cast<DWORD>(result);
    }
    *library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return ERROR_SUCCESS;
}

std::once_flag g_once;
std::atomic<CValidationControl*> g_control{nullptr};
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
    HMODULE library = nullptr;
    const DWORD loaded = LoadValidationLibrary(fileName, module, &library);
    if (loaded != ERROR_SUCCESS)
        return loaded;
    *out = nullptr;
    if (library == nullptr)
    {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
    }
    DWORD result;
    auto getInterface = reinterpret_cast<NotComDllGetInterfaceFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, ExportName)));
    if (getInterface == nullptr)
    {
        result = GetLastError();
        if (result == ERROR_SUCCESS)
            result = ERROR_PROC_NOT_FOUND;
    }
    else
    {
        result = static_cast<DWORD>(getInterface(interfaceName, out));
        if (result != ERROR_SUCCESS)
            *out = nullptr;
    }
    // The component keeps itself loaded for the interfaces it has handed out.
    FreeLibrary(library);
    return result;
}

void CValidationControl::Initialize()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingsKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return;
    m_platformVersion = DefaultPlatformVersion;
    wchar_t text[VersionBytes / sizeof(wchar_t)] = {};
    DWORD size = VersionBytes;
    DWORD type = 0;
    if (RegQueryValueExW(key, VersionValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        m_platformVersion = ParsePlatformVersion(text, size);
    RegCloseKey(key);

    void* validation = nullptr;
    if (LoadValidationInterface(ComponentFile, InterfaceName2, &validation, nullptr) != ERROR_SUCCESS &&
        LoadValidationInterface(ComponentFile, InterfaceName1, &validation, nullptr) != ERROR_SUCCESS)
        validation = nullptr;
    m_interface = static_cast<IHwaValidationControl*>(validation);
}

DWORD CValidationControl::Validate(const wchar_t* path) const
{
    if (m_interface == nullptr)
        return ERROR_ACCESS_DENIED;
    const bool newFlags = m_platformVersion >= NewFlagsVersion;
    ValidationResult result = {};
    m_interface->ValidateFile(path, newFlags ? 0x200 : 0x4, &result);
    const bool trusted = (result.status & 0x02) != 0 && (result.trustFlags & (newFlags ? 0x08u : 0x01u)) != 0;
    return trusted ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD CValidationControl::CheckTrust(const wchar_t* path) const
{
    if (path == nullptr || path[0] == L'\0')
        return ERROR_INVALID_PARAMETER;
    if (Validate(path) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return CheckOwnSignerTrust(path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

CValidationControl* GetValidationControl()
{
    std::call_once(g_once, [] {
        auto* control = new (g_storage) CValidationControl();
        control->Initialize();
        g_control.store(control);
        Vantic::PushDestroyCallback(g_destroyNode, &DestroyValidationControl);
    });
    return g_control.load();
}
