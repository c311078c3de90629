// Stand-in for the platform validation component: answers what the test stored for each path.
#include "tests/fakes/tqehwaa/FakeValidation.h"
#include "trust/ValidationControl.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

using CodeTrust::IHwaValidationControl;
using CodeTrust::ValidationResult;

namespace
{

// size stays one character short of the zeroed buffer, so the result is always terminated. A
// missing value, a value that is not REG_SZ or one too large for the buffer yields an empty
// string.
std::wstring ReadString(HKEY key, const wchar_t* name)
{
    wchar_t buffer[4096] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return buffer;
}

// The byte count includes the terminator; failures are ignored.
void WriteString(HKEY key, const wchar_t* name, const std::wstring& text)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Only ValidateFile does work; the reserved slots refuse with E_NOTIMPL.
class FakeValidationControl final : public IHwaValidationControl
{
public:
    HRESULT STDMETHODCALLTYPE Reserved0() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }

    // Records the flags and the path (empty for a null path) under FAKE_VALIDATION_KEY. Then looks
    // under FAKE_VALIDATION_ANSWERS for a binary value named by the full path. It always returns
    // S_OK, and when no matching answer exists *result is left as the caller set it.
    HRESULT STDMETHODCALLTYPE ValidateFile(const wchar_t* path, DWORD flags,
                                           ValidationResult* result) override
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, FAKE_VALIDATION_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) == ERROR_SUCCESS)
        {
            RegSetValueExW(key, FAKE_VALIDATION_LAST_FLAGS, 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&flags), sizeof(flags));
            WriteString(key, FAKE_VALIDATION_LAST_PATH, path != nullptr ? path : L"");
            RegCloseKey(key);
        }
        BYTE answer[sizeof(ValidationResult)] = {};
        DWORD size = sizeof(answer);
        // The stored answer must be exactly sizeof(ValidationResult) bytes; a shorter one is
        // ignored, and a longer one makes RegGetValueW fail.
        if (path != nullptr &&
            RegGetValueW(HKEY_CURRENT_USER, FAKE_VALIDATION_ANSWERS, path, RRF_RT_REG_BINARY, nullptr, answer,
                         &size) == ERROR_SUCCESS &&
            size == sizeof(answer))
            std::memcpy(result, answer, sizeof(answer));
        return S_OK;
    }
};

// One static object is handed to every caller; it has no reference count and is never freed.
FakeValidationControl g_control;

} // namespace

extern "C" LONG WINAPI NotComDllGetInterface(const char* interfaceName, void** out)
{
    if (interfaceName == nullptr || out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // A missing offer value leaves 3. Bit 1 offers HwaValidationControl2 and bit 2 offers
    // HwaValidationControl, so the default offers both; with offer 2, only HwaValidationControl is
    // given.
    DWORD offer = 3;
    DWORD size = sizeof(offer);
    RegGetValueW(HKEY_CURRENT_USER, FAKE_VALIDATION_KEY, FAKE_VALIDATION_OFFER, RRF_RT_REG_DWORD, nullptr,
                 &offer, &size);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FAKE_VALIDATION_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
    {
        // Every asked name is appended with a trailing semicolon, refused ones included, so the
        // test sees the order of requests.
        std::wstring asked = ReadString(key, FAKE_VALIDATION_ASKED);
        // Each byte is widened to one wide character, unsigned, so bytes above 127 do not turn
        // negative.
        for (const char* c = interfaceName; *c != '\0'; ++c)
            asked += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        asked += L';';
        WriteString(key, FAKE_VALIDATION_ASKED, asked);
        RegCloseKey(key);
    }
    const bool wanted = (std::strcmp(interfaceName, "HwaValidationControl2") == 0 && (offer & 1) != 0) ||
                        (std::strcmp(interfaceName, "HwaValidationControl") == 0 && (offer & 2) != 0);
    if (!wanted)
        return E_NOINTERFACE;
    // Like the real component: once an interface is out, the DLL keeps itself loaded.
    HMODULE self = nullptr;
    // Without the unchanged-refcount flag this adds a reference to the DLL that is never released,
    // which keeps the DLL loaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&g_control), &self);
    *out = static_cast<IHwaValidationControl*>(&g_control);
    // 0 is S_OK.
    return 0;
}
