#include "foundation/DllLoading.h"

#include "foundation/StringUtils.h"

#include <shlobj.h>

#include <cwchar>
#include <string_view>
#include <vector>

namespace
{

constexpr std::wstring_view LongPathPrefix = L"\\\\?\\";
constexpr DWORD PathGrowth = 255;

// {1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}
constexpr KNOWNFOLDERID SystemFolderId = {
    0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool StartsWithLongPathPrefix(const std::wstring& path)
{
    return std::wstring_view(path).substr(0, LongPathPrefix.size()) == LongPathPrefix;
}

} // namespace

std::wstring GetModuleFileNameString(HMODULE module)
{
    std::wstring buffer;
    DWORD capacity = PathGrowth;
    for (;;)
    {
        buffer.assign(capacity, L'\0');
        const DWORD written = ::GetModuleFileNameW(module, buffer.data(), capacity);
        if (written == 0)
            return std::wstring();
        buffer.resize(wcsnlen(buffer.data(), capacity));
        // A result filling the whole buffer may be a cut path.
        if (written < capacity)
            return buffer;
        capacity += PathGrowth;
    }
}

HMODULE LoadSystemLibrary(const wchar_t* name, DWORD flags)
{
    if (name == nullptr)
        return nullptr;
    PWSTR folder = nullptr;
    HMODULE module = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(SystemFolderId, 0, nullptr, &folder)) && folder != nullptr)
    {
        try
        {
            const std::wstring path = FormatWString(L"%s\\%s", folder, name);
            module = ::LoadLibraryExW(path.c_str(), nullptr,
                                      flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
        }
        catch (...)
        {
            ::CoTaskMemFree(folder);
            throw;
        }
    }
    ::CoTaskMemFree(folder);
    return module;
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

bool DirectoryExists(const wchar_t* path)
{
    if (path == nullptr || *path == L'\0')
        return false;
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace Vantic::internal
{

std::wstring DirectoryTreeFullPath(const std::wstring& path, const std::wstring& currentDirectory)
{
    if (StartsWithLongPathPrefix(path))
        return path;
    if (path.find(L'\\') == std::wstring::npos)
        return FormatWString(L"%s\\%s", currentDirectory.c_str(), path.c_str());
    const std::wstring drive = currentDirectory.substr(0, 2);
    if (path[0] == L'\\')
        return FormatWString(L"%s%s", drive.c_str(), path.c_str());
    if (path.size() > 1 && path[1] == L':')
        return path;
    // A relative path with folders is taken from the current drive's root.
    return FormatWString(L"%s\\%s", drive.c_str(), path.c_str());
}

} // namespace Vantic::internal

bool CreateDirectoryTree(const wchar_t* path, DWORD* error)
{
    DWORD code = 0;
    bool made = false;
    if (path == nullptr || *path == L'\0')
    {
        code = ERROR_INVALID_PARAMETER;
    }
    else if (DirectoryExists(path))
    {
        code = ERROR_ALREADY_EXISTS;
        made = true;
    }
    else
    {
        code = CreateDirectoryRecursive(
            Vantic::internal::DirectoryTreeFullPath(path, GetCurrentDirectoryString()));
        made = code == 0;
    }
    if (error != nullptr)
        *error = code;
    return made;
}

DWORD CreateDirectoryRecursive(const std::wstring& path)
{
    // Walk up to the first existing ancestor, then create downwards: the same order as creating
    // each parent first, without recursion that a path of many separators could drive deep.
    const bool prefixed = StartsWithLongPathPrefix(path);
    const std::wstring prefix = prefixed ? std::wstring(LongPathPrefix) : std::wstring();
    std::vector<std::wstring> missing;
    std::wstring current = path;
    for (;;)
    {
        if (DirectoryExists(current.c_str()))
            break;
        const std::wstring work = prefixed ? current.substr(LongPathPrefix.size()) : current;
        const size_t last = work.rfind(L'\\');
        if (last == std::wstring::npos)
            break;
        missing.push_back(current);
        if (work.find(L'\\') == last)
            break;
        current = prefix + work.substr(0, last);
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (!::CreateDirectoryW(it->c_str(), nullptr))
        {
            const DWORD code = ::GetLastError();
            if (code != ERROR_ALREADY_EXISTS)
                return code;
        }
    }
    return 0;
}

std::wstring GetCurrentDirectoryString()
{
    std::wstring buffer(1, L'\0');
    for (;;)
    {
        const DWORD count = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (count == 0)
            return std::wstring();
        const size_t length = wcsnlen(buffer.data(), buffer.size());
        // A count beyond the text is the size the call needs.
        if (count > length)
        {
            buffer.assign(static_cast<size_t>(count) + 1, L'\0');
            continue;
        }
        buffer.resize(length);
        return buffer;
    }
}
