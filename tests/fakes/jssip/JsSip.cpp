// Test subject interface package for script files signed with a "// SIG //" block:
//
//   // SIG // Begin signature block
//   // SIG // <base64 of the PKCS #7 signature>
//   ...
//   // SIG // End signature block
//
// It only reads signatures (signing happens on the build host). The platform loads the DLL
// around each call, so nothing is kept between calls.
#include <windows.h>
#include <wincrypt.h>
#include <mssip.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// {6B3F0A52-8C1D-4E7B-9A25-3D4C5E6F7081}
const GUID JsSipSubject = {0x6b3f0a52, 0x8c1d, 0x4e7b, {0x9a, 0x25, 0x3d, 0x4c, 0x5e, 0x6f, 0x70, 0x81}};

// Marker lines are compared whole after a trailing CR is removed. LinePrefix is 10 characters
// long, and sizeof(LinePrefix) - 1 drops its terminating null.
const char BeginLine[] = "// SIG // Begin signature block";
const char EndLine[] = "// SIG // End signature block";
const char LinePrefix[] = "// SIG // ";

// Uses the handle the caller put in SIP_SUBJECTINFO when it is valid, and otherwise opens the
// named file itself; only a handle it opened is closed. The seek to the start is needed because a
// passed-in handle may be at any position.
bool ReadWholeFile(const SIP_SUBJECTINFO* subject, std::string& text)
{
    HANDLE file = subject->hFile;
    bool own = false;
    if (file == nullptr || file == INVALID_HANDLE_VALUE)
    {
        file = CreateFileW(subject->pwsFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        own = true;
    }
    LARGE_INTEGER size = {};
    // Files of 16 MiB (16777216 bytes) or more are refused, which also keeps the size within the
    // DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 16 * 1024 * 1024;
    if (ok)
    {
        text.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        LARGE_INTEGER start = {};
        // An empty file skips ReadFile; read then stays 0 and matches the size of 0, so an empty
        // file reads successfully.
        ok = SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
             (text.empty() || ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) &&
             read == text.size();
    }
    if (own)
        CloseHandle(file);
    return ok;
}

// The base64 text of the block, or false when the file holds no complete block.
bool ExtractBlock(const std::string& text, std::string& base64)
{
    // Splits on LF. Lines before the Begin marker are ignored, and only the first block counts.
    // Inside the block every line must carry the prefix, or the whole block is rejected. A Begin
    // marker followed directly by End, or a file that ends before End, yields false.
    size_t pos = 0;
    bool inBlock = false;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // After the last line, pos becomes one past the end of the text, which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!inBlock)
        {
            inBlock = line == BeginLine;
            continue;
        }
        if (line == EndLine)
            return !base64.empty();
        // A line shorter than the prefix compares unequal, so it also fails the block.
        if (line.compare(0, sizeof(LinePrefix) - 1, LinePrefix) != 0)
            return false;
        base64 += line.substr(sizeof(LinePrefix) - 1);
    }
    return false;
}

} // namespace

// Only the text after the last dot is checked, without regard to case: "a.JS" matches and
// "a.js.bak" does not.
extern "C" BOOL WINAPI JsSipIsMyFileType2(WCHAR* fileName, GUID* subject)
{
    if (fileName == nullptr || subject == nullptr)
        return FALSE;
    const WCHAR* dot = wcsrchr(fileName, L'.');
    if (dot == nullptr || _wcsicmp(dot, L".js") != 0)
        return FALSE;
    *subject = JsSipSubject;
    return TRUE;
}

// Offers exactly one signature, at index 0. A bad argument, an unreadable file or a missing block
// is reported as TRUST_E_NOSIGNATURE. Sizing works in two steps: with null data the needed size is
// returned, and a buffer that is too small gets the needed size plus ERROR_INSUFFICIENT_BUFFER.
extern "C" BOOL WINAPI JsSipGetSignedDataMsg(SIP_SUBJECTINFO* subject, DWORD* encodingType, DWORD index,
                                             DWORD* size, BYTE* data)
{
    std::string text;
    std::string base64;
    if (subject == nullptr || encodingType == nullptr || size == nullptr || index != 0 ||
        !ReadWholeFile(subject, text) || !ExtractBlock(text, base64))
    {
        SetLastError(static_cast<DWORD>(TRUST_E_NOSIGNATURE));
        return FALSE;
    }
    DWORD needed = 0;
    // This first decode writes nothing; it only measures the binary length, and text that does not
    // decode as base64 means there is no signature.
    if (!CryptStringToBinaryA(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, nullptr,
                              &needed, nullptr, nullptr))
    {
        SetLastError(static_cast<DWORD>(TRUST_E_NOSIGNATURE));
        return FALSE;
    }
    *encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (data == nullptr)
    {
        *size = needed;
        return TRUE;
    }
    if (*size < needed)
    {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The second decode writes the bytes and sets *size to the number actually written.
    return CryptStringToBinaryA(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, data,
                                size, nullptr, nullptr);
}

// Signing is the build host's job; these are registered because the platform requires all five.
extern "C" BOOL WINAPI JsSipPutSignedDataMsg(SIP_SUBJECTINFO*, DWORD, DWORD*, DWORD, BYTE*)
{
    // Signing is refused with ERROR_NOT_SUPPORTED.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

extern "C" BOOL WINAPI JsSipCreateIndirectData(SIP_SUBJECTINFO*, DWORD*, SIP_INDIRECT_DATA*)
{
    // Computing the content hash is refused with ERROR_NOT_SUPPORTED.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

extern "C" BOOL WINAPI JsSipRemoveSignedDataMsg(SIP_SUBJECTINFO*, DWORD)
{
    // Removing a signature is refused with ERROR_NOT_SUPPORTED.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// The test platform never asks for the content hash of a script (it checks the signature
// only), so this SIP cannot be tested on it: it refuses rather than vouching unchecked.
extern "C" BOOL WINAPI JsSipVerifyIndirectData(SIP_SUBJECTINFO*, SIP_INDIRECT_DATA*)
{
    SetLastError(static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED));
    return FALSE;
}

namespace
{

// Finds this DLL from the address of one of its own functions without adding a reference, so there
// is nothing to release.
HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

} // namespace

extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    // A result of MAX_PATH means the path was cut short, so it is rejected along with failure.
    DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return E_FAIL;
    // A local copy is made because SIP_ADD_NEWPROVIDER takes a non-const GUID pointer.
    GUID subject = JsSipSubject;
    SIP_ADD_NEWPROVIDER provider = {};
    provider.cbStruct = sizeof(provider);
    provider.pgSubject = &subject;
    provider.pwszDLLFileName = path;
    provider.pwszGetFuncName = const_cast<WCHAR*>(L"JsSipGetSignedDataMsg");
    provider.pwszPutFuncName = const_cast<WCHAR*>(L"JsSipPutSignedDataMsg");
    provider.pwszCreateFuncName = const_cast<WCHAR*>(L"JsSipCreateIndirectData");
    provider.pwszVerifyFuncName = const_cast<WCHAR*>(L"JsSipVerifyIndirectData");
    provider.pwszRemoveFuncName = const_cast<WCHAR*>(L"JsSipRemoveSignedDataMsg");
    provider.pwszIsFunctionNameFmt2 = const_cast<WCHAR*>(L"JsSipIsMyFileType2");
    // The provider is registered by export names, which the platform resolves later, so they must
    // match the extern "C" functions above exactly.
    return CryptSIPAddProvider(&provider) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    GUID subject = JsSipSubject;
    // Unregistering needs only the subject GUID.
    return CryptSIPRemoveProvider(&subject) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}
