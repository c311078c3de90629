// Client of the suite's platform validation component ("tqehwaa.dll"), created once per process.
#pragma once

#include <windows.h>

namespace CodeTrust
{

// Filled by the component: status bit 0x02 must be set for a trusted answer; trustFlags bit 0x01
// (platform version below 1505) or 0x08 (1505 and later) marks the file as trusted.
struct ValidationResult
{
    BYTE status;
    BYTE reserved[3];
    DWORD trustFlags;
};
constexpr BYTE ValidationStatusAnswered = 0x02;
constexpr DWORD ValidationTrustedBefore1505 = 0x01;
constexpr DWORD ValidationTrustedFrom1505 = 0x08;
static_assert(sizeof(ValidationResult) == 8, "the component fills exactly 8 bytes");

// The component's interface; only ValidateFile, the sixth entry of its table, is called.
struct IHwaValidationControl
{
    virtual HRESULT STDMETHODCALLTYPE Reserved0() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE ValidateFile(const wchar_t* path, DWORD flags,
                                                   ValidationResult* result) = 0;
};

// The component's export: (narrow interface name, out interface) -> 0 when handed out.
using NotComDllGetInterfaceFunction = LONG(WINAPI*)(const char* interfaceName, void** out);

class CValidationControl
{
public:
    CValidationControl() = default;
    // Releases nothing: the component's interface is kept for the life of the process.
    ~CValidationControl() = default;
    CValidationControl(const CValidationControl&) = delete;
    CValidationControl& operator=(const CValidationControl&) = delete;

    // Reads the component's settings and obtains its interface; without settings or without a
    // verified component the object stays without an interface.
    void Initialize();
    // TRUST_ANSWER_TRUSTED when the component vouches for the file, else TRUST_ANSWER_NOT_TRUSTED.
    [[nodiscard]] DWORD Validate(const wchar_t* path) const;
    // TRUST_ANSWER_TRUSTED by the component or the own signer check; TRUST_ANSWER_NO_FILE for a null
    // or empty path; else TRUST_ANSWER_NOT_TRUSTED.
    [[nodiscard]] DWORD CheckTrust(const wchar_t* path) const;

private:
    DWORD m_platformVersion = 0;
    IHwaValidationControl* m_interface = nullptr;
};

// The process-wide object, created and initialised on first use; null once the exit run of the
// destroy-callback list has destroyed it.
CValidationControl* GetValidationControl();

// Finds, verifies and loads the component, asks its export for the interface and frees the DLL
// again. module: the module beside which the DLL is looked for when the install folder lacks it
// (null: the host program). Returns a Win32 code or the export's result.
[[nodiscard]] DWORD LoadValidationInterface(const wchar_t* fileName, const char* interfaceName, void** out,
                                            HMODULE module);

// The loader behind LoadValidationInterface: *library is the loaded DLL (null when loading it
// failed after a successful verification; the thread's last error tells).
[[nodiscard]] DWORD LoadValidationLibrary(const wchar_t* fileName, HMODULE module, HMODULE* library);

namespace internal
{
// Whether the platform's verdict on the component's signature lets it be loaded: valid, or only
// expired, or its revocation not checkable, or the platform's settings deciding nothing.
[[nodiscard]] bool CountsAsVerified(LONG result);
} // namespace internal

// "brivane_version" as read from the registry (byteCount bytes, not necessarily terminated) to the
// platform version major x 100 + minor; 1504 unless major is at least 15 and minor at least 4.
[[nodiscard]] DWORD ParsePlatformVersion(const wchar_t* text, DWORD byteCount);

} // namespace CodeTrust
