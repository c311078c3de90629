/*
 * Loads the suite's MUI resource DLL once per process and forwards resource calls to it, or to the
 * plain Win32 functions when it is not usable. GetInstance runs CreateRtMuiImpl through a
 * retryable once guard. The constructor picks the override or the common-folder path, and
 * ResolveExports loads the module through Load, looks up each entry point and leaves a Win32 code
 * in m_loadResult. LoadedMui lets a forwarder use the DLL only when that code is 0.
 * DestroyRtMuiImpl, registered at creation, runs the destructor in place.
 */
#include "foundation/RtMuiImpl.h"

#include "foundation/DestroyCallbacks.h"
#include "foundation/DllLoading.h"
#include "foundation/Result.h"
#include "foundation/RetryableOnce.h"

#include <atomic>
#include <cwchar>
#include <iterator>
#include <new>

namespace
{

// Size of both the override buffer and the built path, terminator included; SetMuiDllPath and the
// constructor refuse anything longer rather than cutting it.
constexpr DWORD PathChars = MAX_PATH;
constexpr wchar_t CommonFolderVariable[] = L"CommonProgramFiles";
constexpr wchar_t DllInCommonFolder[] = L"\\Korvel\\Platform\\VoVuZiv.dll";
constexpr wchar_t DllName[] = L"VoVuZiv.dll";
constexpr LCID DefaultLocale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
constexpr DWORD NoFlags = 0;

using DllCountFunction = ULONG(WINAPI*)();

// Read once, when the wrapper is created.
wchar_t g_overridePath[PathChars] = {};

// A creation that threw is made again by the next call instead of blocking it.
constinit Vantic::RetryableOnce g_once;
// Raw storage for the single instance, built with placement new so creation needs no heap and
// destruction is an explicit destructor call.
alignas(RtMuiImpl) unsigned char g_storage[sizeof(RtMuiImpl)];
std::atomic<RtMuiImpl*> g_instance{nullptr};
Vantic::DestroyCallbackNode g_destroyNode;

template <typename Function> Function FindExport(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

template <typename Function> bool Resolve(HMODULE module, Function& slot, const char* name)
{
    slot = FindExport<Function>(module, name);
    return slot != nullptr;
}

// During process termination the loader has detached other DLLs already.
bool ProcessTerminating()
{
    using ShutdownInProgressFunction = BOOLEAN(NTAPI*)();
    const auto inProgress =
        FindExport<ShutdownInProgressFunction>(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress");
    // When ntdll lacks this export the process is treated as not terminating, so the DLL is
    // released normally.
    return inProgress != nullptr && inProgress() != FALSE;
}

// The wrapper when the DLL is usable; null selects the fallbacks.
const RtMuiImpl* LoadedMui()
{
    const RtMuiImpl* mui = RtMuiImpl::GetInstance();
    // A wrapper whose load failed counts as no wrapper, so pointers left from an aborted lookup
    // are never called.
    return mui != nullptr && mui->GetLoadResult() == 0 ? mui : nullptr;
}

} // namespace

namespace Vantic
{

CDllWrapperBase::~CDllWrapperBase()
{
    if (!m_module)
        return;
    if (ProcessTerminating())
    {
        // release() drops ownership, so the member's own destructor does not free the module
        // either.
        static_cast<void>(m_module.release());
        return;
    }
    if (const auto release = FindExport<DllCountFunction>(m_module.get(), "DllRelease"))
        release();
    m_module.reset();
}

DWORD CDllWrapperBase::OnBeforeLoad(const wchar_t*)
{
    return 0;
}

} // namespace Vantic

RtMuiImpl::RtMuiImpl()
{
    // An override is tried alone: when it fails, neither the common folder nor the bare name is
    // attempted.
    if (g_overridePath[0] != L'\0')
    {
        m_loadResult = ResolveExports(g_overridePath);
        return;
    }
    wchar_t path[PathChars] = {};
    // Returns the length without terminator when the value fits, otherwise the size needed, which
    // is above PathChars and so fails the check below.
    const DWORD length = ::GetEnvironmentVariableW(CommonFolderVariable, path, PathChars);
    if (length == 0)
    {
        m_loadResult = Vantic::LastErrorOr(ERROR_ENVVAR_NOT_FOUND);
        return;
    }
    DWORD result = ERROR_FILENAME_EXCED_RANGE;
    // A folder or path that does not fit is never loaded cut: the cut text may name another file.
    constexpr size_t Suffix = std::size(DllInCommonFolder) - 1;
    // Example: a folder of 231 characters plus the 28-character suffix gives 259, so wmemcpy's
    // Suffix + 1 characters end with the terminator at index 259.
    if (length + Suffix < PathChars)
    {
        wmemcpy(path + length, DllInCommonFolder, Suffix + 1);
        result = ResolveExports(path);
    }
    else
    {
        ::SetLastError(result);
    }
    // The bare name is refused, so the DLL never comes through the search path; a DLL loaded above
    // that lacked an entry point is found held and only resolved again.
    if (result != 0)
        result = ResolveExports(DllName);
    m_loadResult = result;
}

DWORD RtMuiImpl::Load(const wchar_t* path)
{
    // The hook is asked even when a module is already held, so it also governs the reuse in the
    // bare-name retry.
    const DWORD before = OnBeforeLoad(path);
    if (before != 0)
        return before;
    // A module kept from an earlier attempt is reused without loading again or calling DllAddRef a
    // second time.
    if (m_module)
        return 0;
    HMODULE module = Vantic::LoadLibraryIfFullPath(path, NoFlags);
    if (module == nullptr)
        return Vantic::LastErrorOr(ERROR_MOD_NOT_FOUND);
    m_module.reset(module);
    // Looking up the optional DllAddRef sets its own error when the export is absent; restoring
    // the saved value keeps that from showing as the thread's last error.
    const DWORD lastError = ::GetLastError();
    const auto addRef = FindExport<DllCountFunction>(module, "DllAddRef");
    ::SetLastError(lastError);
    if (addRef != nullptr)
        addRef();
    return 0;
}

DWORD RtMuiImpl::ResolveExports(const wchar_t* path)
{
    // Load's non-zero code passes through unchanged, so m_loadResult tells a refused or missing
    // file apart from a missing export.
    const DWORD loaded = Load(path);
    if (loaded != 0)
        return loaded;
    const HMODULE m = m_module.get();
    // The first missing name ends the lookup; "RtMUILoadLibraryImpl" is required though unused.
    const bool all =
        Resolve(m, pfnGetMappedLocale, "RtMUIGetMappedLocale") &&
        Resolve(m, pfnLoadLibrary, "RtMUILoadLibrary") &&
        Resolve(m, pfnLoadLibraryEx, "RtMUILoadLibraryEx") &&
        Resolve(m, pfnLoadLibraryImpl, "RtMUILoadLibraryImpl") &&
        Resolve(m, pfnLoadString, "RtMUILoadString") && Resolve(m, pfnLoadStringEx, "RtMUILoadStringEx") &&
        Resolve(m, pfnFindResource, "RtMUIFindResource") &&
        Resolve(m, pfnFindResourceEx, "RtMUIFindResourceEx") && Resolve(m, pfnLoadImage, "RtMUILoadImage") &&
        Resolve(m, pfnLoadImageEx, "RtMUILoadImageEx") && Resolve(m, pfnLoadBitmap, "RtMUILoadBitmap") &&
        Resolve(m, pfnLoadBitmapEx, "RtMUILoadBitmapEx") && Resolve(m, pfnLoadIcon, "RtMUILoadIcon") &&
        Resolve(m, pfnLoadIconEx, "RtMUILoadIconEx");
    // GetProcAddress sets the last error for the missing name; pointers found before it stay set,
    // but the non-zero result keeps LoadedMui from using them.
    return all ? 0 : Vantic::LastErrorOr(ERROR_PROC_NOT_FOUND);
}

RtMuiImpl* RtMuiImpl::GetInstance(bool* created)
{
    bool made = false;
    // If construction throws, g_instance stays null, g_once stays open and the exception passes to
    // this caller; the next call tries again.
    g_once.Call([&made] { CreateRtMuiImpl(&made); });
    if (created != nullptr)
        *created = made;
    return g_instance.load(std::memory_order_acquire);
}

void RtMuiImpl::CreateRtMuiImpl(bool* created)
{
    RtMuiImpl* instance = new (g_storage) RtMuiImpl();
    // The instance is published before its destroy callback is registered, so the callback finds
    // it through g_instance.
    g_instance.store(instance, std::memory_order_release);
    Vantic::PushDestroyCallback(g_destroyNode, &DestroyRtMuiImpl);
    *created = true;
}

void RtMuiImpl::DestroyRtMuiImpl()
{
    // exchange clears the pointer first, so a second run finds null and does nothing.
    RtMuiImpl* instance = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (instance != nullptr)
        instance->~RtMuiImpl();
}

bool SetMuiDllPath(const wchar_t* path)
{
    // A null path counts as too long and takes the same branch; wcsnlen stops at PathChars, so no
    // more than that is read from path.
    const size_t length = path != nullptr ? wcsnlen(path, PathChars) : PathChars;
    if (length >= PathChars)
    {
        g_overridePath[0] = L'\0';
        return false;
    }
    wmemcpy(g_overridePath, path, length + 1);
    return true;
}

bool IsMuiDllLoaded()
{
    return LoadedMui() != nullptr;
}

bool LoadMuiString(std::wstring& text, HMODULE module, UINT id, LANGID language)
{
    // A size of 0 asks for a read-only pointer to the resource text, which is not terminated.
    const wchar_t* resource = nullptr;
    const int length = MuiLoadString(module, id, reinterpret_cast<wchar_t*>(&resource), 0, language);
    if (length > 0 && resource != nullptr)
    {
        text.assign(resource, static_cast<size_t>(length));
        return true;
    }
    text.clear();
    return false;
}

// LoadedMui is checked on every call, so once the instance is destroyed these forwarders switch to
// their fallbacks; here that is US English with default sort.
LCID MuiGetMappedLocale()
{
    if (const RtMuiImpl* mui = LoadedMui())
        return mui->pfnGetMappedLocale();
    return DefaultLocale;
}

HMODULE MuiLoadLibrary(const wchar_t* fileName)
{
    if (const RtMuiImpl* mui = LoadedMui())
        return mui->pfnLoadLibrary(fileName, NoFlags);
    return ::LoadLibraryW(fileName);
}

HMODULE MuiLoadLibraryEx(const wchar_t* fileName, HANDLE file, DWORD flags)
{
    if (const RtMuiImpl* mui = LoadedMui())
        return mui->pfnLoadLibraryEx(fileName, file, flags, NoFlags);
    return ::LoadLibraryExW(fileName, file, flags);
}

int MuiLoadString(HINSTANCE module, UINT id, wchar_t* buffer, int size, LANGID language)
{
    if (const RtMuiImpl* mui = LoadedMui())
        return language == 0 ? mui->pfnLoadString(module, id, buffer, size, NoFlags)
                             : mui->pfnLoadStringEx(module, id, buffer, size, language, NoFlags);
    return ::LoadStringW(module, id, buffer, size);
}

HRSRC MuiFindResource(HMODULE module, const wchar_t* name, const wchar_t* type, LANGID language)
{
    if (const RtMuiImpl* mui = LoadedMui())
        return language == 0 ? mui->pfnFindResource(module, name, type, NoFlags)
                             : mui->pfnFindResourceEx(module, name, type, language, NoFlags);
    return ::FindResourceW(module, name, type);
}

HANDLE MuiLoadImage(HINSTANCE module, const wchar_t* name, UINT type, int width, int height, UINT loadFlags,
                    LANGID language)
{
    if (const RtMuiImpl* mui = LoadedMui())
        return language == 0
                   ? mui->pfnLoadImage(module, name, type, width, height, loadFlags, NoFlags)
                   : mui->pfnLoadImageEx(module, name, type, width, height, loadFlags, language, NoFlags);
    return ::LoadImageW(module, name, type, width, height, loadFlags);
}

HBITMAP MuiLoadBitmap(HINSTANCE module, const wchar_t* name, LANGID language)
{
    if (const RtMuiImpl* mui = LoadedMui())
        return language == 0 ? mui->pfnLoadBitmap(module, name, NoFlags)
                             : mui->pfnLoadBitmapEx(module, name, language, NoFlags);
    return ::LoadBitmapW(module, name);
}

HICON MuiLoadIcon(HINSTANCE module, const wchar_t* name, LANGID language)
{
    if (const RtMuiImpl* mui = LoadedMui())
        return language == 0 ? mui->pfnLoadIcon(module, name, NoFlags)
                             : mui->pfnLoadIconEx(module, name, language, NoFlags);
    return ::LoadIconW(module, name);
}
