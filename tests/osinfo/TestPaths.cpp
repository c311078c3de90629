#include "TestPaths.h"

#include <atomic>
#include <stdexcept>
#include <vector>

namespace TestPaths
{

std::wstring ProgramFolder()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), length);
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring VersionedModulePath()
{
    return ProgramFolder() + L"\\zod_versioned.dll";
}

void RemoveTree(const std::wstring& path)
{
    // The long-path form reaches names a plain path would normalise away (trailing dots).
    const std::wstring base = path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((base + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = base + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(base.c_str());
}

ScratchFolder::ScratchFolder()
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH)
        throw std::runtime_error("no temporary folder");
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
    SetCurrentDirectoryW(m_saved.c_str());
}

} // namespace TestPaths
