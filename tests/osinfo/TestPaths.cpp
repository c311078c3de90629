/*
 * Finds the running test program's folder and a module beside it. Manages a scratch folder under
 * the user's temporary folder and the saved current directory, and each destructor undoes what its
 * constructor set up.
 */
#include "TestPaths.h"

#include <atomic>
#include <stdexcept>
#include <vector>

namespace TestPaths
{

std::wstring ProgramFolder()
{
    // GetModuleFileNameW with a null module gives the running program's path; if there were no
    // backslash, rfind gives npos and the whole path is returned.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), length);
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring VersionedModulePath()
{
    return ProgramFolder() + L"\\zod_versioned.dll";
}

ScratchFolder::ScratchFolder()
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns the needed size when the buffer is too small, so MAX_PATH or more
    // counts as a failure.
    if (length == 0 || length >= MAX_PATH)
        throw std::runtime_error("no temporary folder");
    // The process id keeps names apart across processes and the counter keeps folders apart within
    // one. RemoveTree first clears any leftover with the same name.
    m_path = std::wstring(temp, length) + L"zodos-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter);
    RemoveTree(m_path);
    if (!CreateDirectoryW(m_path.c_str(), nullptr))
        throw std::runtime_error("cannot create the scratch folder");
}

ScratchFolder::~ScratchFolder()
{
    RemoveTree(m_path);
}

CurrentDirectoryGuard::CurrentDirectoryGuard()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    m_saved.assign(buffer.data(), length);
}

CurrentDirectoryGuard::~CurrentDirectoryGuard()
{
    // The result is ignored, since a destructor has no way to report it.
    SetCurrentDirectoryW(m_saved.c_str());
}

} // namespace TestPaths
