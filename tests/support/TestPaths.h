// Paths of the test programs' own files and of the System and ProgramData folders, and a guard of
// the process's current directory.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace ZodTest
{

// The folder of the running test program, without a trailing backslash.
inline std::wstring ProgramFolder()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    const std::wstring path(buffer.data(), length);
    return path.substr(0, path.rfind(L'\\'));
}

// The build tree, as the test's environment names it (ZOD_BUILD_DIR); empty without it.
inline std::wstring BuildFolder()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetEnvironmentVariableW(L"ZOD_BUILD_DIR", buffer.data(), static_cast<DWORD>(buffer.size()));
    return length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

// The module with a version resource of two translations; the programs that use it are built
// beside it, where the DLL search path would find its bare name.
inline std::wstring VersionedModulePath()
{
    return ProgramFolder() + L"\\zod_versioned.dll";
}

// The System folder as the platform reports it, without a trailing backslash.
inline std::wstring SystemDirectory()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

// The ProgramData folder as the shell reports it, without a trailing backslash.
inline std::wstring ProgramDataFolder()
{
    static constexpr GUID programData = {
        0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(programData, 0, nullptr, &path)) && path != nullptr)
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

inline bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A small file for a test to find, or to stand in the way of a folder; false when it cannot be made.
inline bool MakeTextFile(const std::wstring& path, const char* text = "test file")
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
    return ok != FALSE;
}

// Paths compare without regard to case.
inline std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Restores the process's current directory when it goes.
class CurrentDirectoryGuard
{
public:
    CurrentDirectoryGuard()
    {
        std::vector<wchar_t> buffer(32768);
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        m_saved.assign(buffer.data(), length);
    }
    ~CurrentDirectoryGuard() { SetCurrentDirectoryW(m_saved.c_str()); }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    std::wstring m_saved;
};

} // namespace ZodTest
