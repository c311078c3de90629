#include "foundation/DirectoryTree.h"

#include "foundation/StringUtils.h"

#include <cwchar>
#include <string_view>
#include <vector>

namespace Vantic
{

namespace
{

constexpr std::wstring_view LongPathPrefix = L"\\\\?\\";

bool StartsWithLongPathPrefix(const std::wstring& path)
{
    return std::wstring_view(path).substr(0, LongPathPrefix.size()) == LongPathPrefix;
}

} // namespace

bool DirectoryExists(const wchar_t* path)
{
    if (path == nullptr || *path == L'\0')
        return false;
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace internal
{

std::wstring DirectoryTreeFullPath(const std::wstring& path, const std::wstring& currentDirectory)
{
    if (StartsWithLongPathPrefix(path))
        return path;
    // A bare name such as "logs" with current directory "C:\work" becomes "C:\work\logs".
    if (path.find(L'\\') == std::wstring::npos)
        return FormatWString(L"%s\\%s", currentDirectory.c_str(), path.c_str());
    // The first two characters of the current directory: "C:" for "C:\work", so "\a" becomes
    // "C:\a".
    const std::wstring drive = currentDirectory.substr(0, 2);
    if (path[0] == L'\\')
        return FormatWString(L"%s%s", drive.c_str(), path.c_str());
    if (path.size() > 1 && path[1] == L':')
        return path;
    // A relative path with folders is taken from the current drive's root.
    return FormatWString(L"%s\\%s", drive.c_str(), path.c_str());
}

} // namespace internal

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
        code = CreateDirectoryRecursive(internal::DirectoryTreeFullPath(path, GetCurrentDirectoryString()));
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
        // The prefix is cut off before searching, so its own backslashes are never taken as
        // separators, and it is put back on each parent.
        const std::wstring work = prefixed ? current.substr(LongPathPrefix.size()) : current;
        const size_t last = work.rfind(L'\\');
        // No backslash at all: nothing can be made from it, and with nothing pushed the result is
        // 0.
        if (last == std::wstring::npos)
            break;
        missing.push_back(current);
        // Stops once only the backslash after the root is left, so the root is never pushed. For
        // "C:\a\b" missing holds "C:\a\b", then "C:\a".
        if (work.find(L'\\') == last)
            break;
        current = prefix + work.substr(0, last);
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (!::CreateDirectoryW(it->c_str(), nullptr))
        {
            const DWORD code = ::GetLastError();
            // A folder made meanwhile, or a file at that name, does not stop the walk.
            if (code != ERROR_ALREADY_EXISTS)
                return code;
        }
    }
    return 0;
}

std::wstring GetCurrentDirectoryString()
{
    // One character to start: the first call then reports the size it needs, and the loop retries
    // with that.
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

} // namespace Vantic
