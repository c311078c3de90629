#include "src/appinfo/ProductStrings.h"

#include "foundation/DllLoading.h"
#include "foundation/RtMuiImpl.h"
#include "foundation/StaticOrder.h"
#include "foundation/UniqueHandle.h"

#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <string_view>

namespace
{

constexpr unsigned PathChars = MAX_PATH;
constexpr wchar_t ProductKey[] = L"Software\\Korvel\\Zel";
constexpr wchar_t InstallDirValue[] = L"Install Dir";
constexpr std::wstring_view ResourceDllName = L"\\ZelRes2.dll";

void FreeLocale(_locale_t locale) noexcept
{
    ::_free_locale(locale);
}
using UniqueLocale = Vantic::UniqueResource<Vantic::internal::NullHandleTraits<_locale_t, &FreeLocale>>;

// The resource-string DLL: loaded on the first lookup of the process, at most once even when two
// threads look up their first string at the same time, and freed at unload.
class ResourceStringDll
{
public:
    ResourceStringDll() noexcept {}
    ResourceStringDll(const ResourceStringDll&) = delete;
    ResourceStringDll& operator=(const ResourceStringDll&) = delete;
    ~ResourceStringDll() { Free(); }

    void Load()
    {
        if (m_attempted.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_attempted.load(std::memory_order_relaxed))
            return;
        wchar_t path[PathChars] = {};
        // A folder that is not fully qualified would let the search path pick the DLL.
        if (BuildResourceDllPath(path, PathChars) && Vantic::IsFullyQualifiedPath(path))
            m_module.reset(MuiLoadLibrary(path));
        // The server's own locale: the process's global one belongs to the host.
        m_locale.reset(::_create_locale(LC_ALL, ".ACP"));
        m_attempted.store(true, std::memory_order_release);
    }

    // Valid once Load has returned; nothing writes it again until unload.
    HMODULE Module() const { return m_module.get(); }
    _locale_t Locale() const
    {
        return m_attempted.load(std::memory_order_acquire) ? m_locale.get() : nullptr;
    }

    void Free() { m_module.reset(); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_attempted{false};
    Vantic::UniqueModule m_module;
    UniqueLocale m_locale;
};

ZOD_STATIC_ORDER(ResourceStringDll) ResourceStringDll g_resourceDll;

} // namespace

std::wstring ReadRegString(HKEY root, const wchar_t* subkey, const wchar_t* value)
{
    wchar_t buffer[PathChars] = {};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof(buffer);
    if (::SHGetValueW(root, subkey, value, &type, buffer, &bytes) != ERROR_SUCCESS)
        return std::wstring();
    // A number or any other value is no text; of a list, the first string is read.
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return std::wstring();
    // A value that fills the buffer without a terminator does not fit either.
    const size_t length = wcsnlen(buffer, PathChars);
    if (length == PathChars)
        return std::wstring();
    return std::wstring(buffer, length);
}

DWORD ReadRegDword(HKEY root, const wchar_t* subkey, const wchar_t* value)
{
    DWORD number = 0;
    DWORD bytes = sizeof(number);
    if (::SHGetValueW(root, subkey, value, nullptr, &number, &bytes) != ERROR_SUCCESS)
        return 0;
    return number;
}

bool GetInstallDir(wchar_t* buffer, unsigned size)
{
    if (buffer == nullptr || size == 0)
        return false;
    buffer[0] = L'\0';
    Vantic::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    wchar_t text[InstallDirReadChars] = {};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof(text);
    if (::RegQueryValueExW(key.get(), InstallDirValue, nullptr, &type, reinterpret_cast<BYTE*>(text),
                           &bytes) != ERROR_SUCCESS)
        return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(wchar_t) != 0)
        return false;
    const size_t chars = bytes / sizeof(wchar_t);
    if (chars == 0)
        return true;
    if (text[chars - 1] != L'\0')
        return false;
    // A folder cut to the buffer would name another folder.
    const size_t length = wcsnlen(text, chars);
    if (length >= size)
        return false;
    wmemcpy(buffer, text, length);
    buffer[length] = L'\0';
    return true;
}

bool BuildResourceDllPath(wchar_t* buffer, unsigned size)
{
    if (buffer == nullptr || size == 0)
        return false;
    buffer[0] = L'\0';
    if (!GetInstallDir(buffer, size))
        return false;
    const size_t folder = wcsnlen(buffer, size);
    if (folder + ResourceDllName.size() >= size)
    {
        buffer[0] = L'\0';
        return false;
    }
    wmemcpy(buffer + folder, ResourceDllName.data(), ResourceDllName.size());
    buffer[folder + ResourceDllName.size()] = L'\0';
    return true;
}

void LoadResourceDll()
{
    g_resourceDll.Load();
}

void FreeResourceDll()
{
    g_resourceDll.Free();
}

bool LoadResourceString(unsigned id, std::wstring& text)
{
    LoadResourceDll();
    const HMODULE module = g_resourceDll.Module();
    if (module == nullptr)
    {
        text.clear();
        return false;
    }
    return LoadMuiString(text, module, id, 0);
}

bool GetResourceString(unsigned id, CCoMemAlloc<wchar_t>& holder)
{
    std::wstring text;
    try
    {
        if (!LoadResourceString(id, text))
            return false;
    }
    catch (const std::bad_alloc&)
    {
        // Found, but no memory to take it: as when the copy finds none.
        holder = CCoMemAlloc<wchar_t>();
        return true;
    }
    holder._CopyString(text.c_str());
    return true;
}

_locale_t GetServerLocale()
{
    return g_resourceDll.Locale();
}
