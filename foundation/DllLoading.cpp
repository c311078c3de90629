#include "foundation/DllLoading.h"

#include "foundation/KnownFolders.h"
#include "foundation/Result.h"
#include "foundation/StringUtils.h"

#include <cwchar>
#include <string_view>

namespace Vantic
{

namespace
{

constexpr DWORD PathGrowth = 255;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

} // namespace

DWORD GetModuleFileNameString(HMODULE module, std::wstring& path)
{
    std::wstring buffer;
    DWORD capacity = PathGrowth;
    for (;;)
    {
        buffer.assign(capacity, L'\0');
        ::SetLastError(ERROR_SUCCESS);
        const DWORD written = ::GetModuleFileNameW(module, buffer.data(), capacity);
        if (written == 0)
            return LastErrorOr(ERROR_MOD_NOT_FOUND);
        buffer.resize(wcsnlen(buffer.data(), capacity));
        // A result filling the whole buffer may be a cut path.
        if (written < capacity)
        {
            path = std::move(buffer);
            return ERROR_SUCCESS;
        }
        capacity += PathGrowth;
    }
}

std::wstring GetModuleFileNameString(HMODULE module)
{
    std::wstring path;
    return GetModuleFileNameString(module, path) == ERROR_SUCCESS ? path : std::wstring();
}

HMODULE LoadSystemLibrary(const wchar_t* name, DWORD flags)
{
    if (name == nullptr)
        return nullptr;
    std::wstring folder;
    if (FAILED(GetSystemFolderPath(folder)))
        return nullptr;
    const std::wstring path = FormatWString(L"%s\\%s", folder.c_str(), name);
    return ::LoadLibraryExW(path.c_str(), nullptr,
                            flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

bool IsFullyQualifiedPath(const wchar_t* path)
{
    if (path == nullptr)
        return false;
    const std::wstring_view p(path);

    // Root name: a server or device prefix (\\server), else a drive (D:).
    size_t rootNameEnd = 0;
    bool serverPrefix = false;
    if (p.size() > 2 && IsSeparator(p[0]) && IsSeparator(p[1]) && !IsSeparator(p[2]))
    {
        const size_t next = p.find_first_of(L"\\/", 2);
        rootNameEnd = next == std::wstring_view::npos ? p.size() : next;
        serverPrefix = true;
    }
    else
    {
        const size_t colon = p.find(L':');
        rootNameEnd = colon == std::wstring_view::npos ? 0 : colon + 1;
    }
    if (rootNameEnd == 0)
        return false;
    // Only "X:" is a drive; any other text before a colon is relative to the current directory.
    if (!serverPrefix && rootNameEnd != 2)
        return false;
    // Without a separator after the root name ("C:name.dll") the path is relative to the current
    // directory of that drive: such a path could load a DLL planted there.
    if (rootNameEnd >= p.size() || !IsSeparator(p[rootNameEnd]))
        return false;

    const std::wstring_view rest = p.substr(rootNameEnd + 1);
    const size_t lastSeparator = rest.find_last_of(L"\\/");
    const std::wstring_view fileName =
        lastSeparator == std::wstring_view::npos ? rest : rest.substr(lastSeparator + 1);
    const size_t dot = fileName.rfind(L'.');
    return !fileName.empty() && dot != std::wstring_view::npos;
}

HMODULE LoadLibraryIfFullPath(const wchar_t* path, DWORD flags)
{
    if (!IsFullyQualifiedPath(path))
        return nullptr;
    return ::LoadLibraryExW(path, nullptr, flags);
}

bool GetModuleFolderAndName(HMODULE module, std::wstring& folder, bool keepSeparator, std::wstring& name)
{
    const std::wstring path = GetModuleFileNameString(module);
    if (path.empty())
        return false;
    const size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos)
        return false;
    const size_t split = keepSeparator ? last + 1 : last;
    std::wstring newFolder = path.substr(0, split);
    std::wstring newName = path.substr(keepSeparator ? last : last + 1);
    folder = std::move(newFolder);
    name = std::move(newName);
    return true;
}

} // namespace Vantic
