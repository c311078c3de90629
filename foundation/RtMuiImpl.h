// The process-wide wrapper of the suite's MUI resource DLL "VoVuZiv.dll": loaded once, on first
// use, from the suite's common folder; every forwarder falls back to the plain Win32 function
// when the DLL or any of its functions is missing.
#pragma once

#include "foundation/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace Vantic
{

// Base of wrappers of run-time loaded DLLs; owns the loaded module.
class CDllWrapperBase
{
public:
    CDllWrapperBase() = default;
    CDllWrapperBase(const CDllWrapperBase&) = delete;
    CDllWrapperBase& operator=(const CDllWrapperBase&) = delete;
    // Calls the DLL's "DllRelease" when exported, then frees it; while the process is terminating
    // neither, since the DLL may already have been detached.
    virtual ~CDllWrapperBase();

    // Asked before every load of path; a non-zero Win32 code stops the load.
    virtual DWORD OnBeforeLoad(const wchar_t* path);

protected:
    UniqueModule m_module;
};

} // namespace Vantic

// The DLL's fourteen entry points, absent until resolved, in the order they are resolved.
struct RtMuiDllInterface
{
    using GetMappedLocaleFunction = LCID(WINAPI*)();
    using LoadLibraryFunction = HMODULE(WINAPI*)(const wchar_t* fileName, DWORD reserved);
    using LoadLibraryExFunction = HMODULE(WINAPI*)(const wchar_t* fileName, HANDLE file, DWORD flags,
                                                   DWORD reserved);
    using LoadLibraryImplFunction = HMODULE(WINAPI*)(const wchar_t* fileName, HANDLE file, DWORD flags,
                                                     LANGID language, DWORD reserved);
    using LoadStringFunction = int(WINAPI*)(HINSTANCE module, UINT id, wchar_t* buffer, int size,
                                            DWORD reserved);
    using LoadStringExFunction = int(WINAPI*)(HINSTANCE module, UINT id, wchar_t* buffer, int size,
                                              LANGID language, DWORD reserved);
    using FindResourceFunction = HRSRC(WINAPI*)(HMODULE module, const wchar_t* name, const wchar_t* type,
                                                DWORD reserved);
    using FindResourceExFunction = HRSRC(WINAPI*)(HMODULE module, const wchar_t* name, const wchar_t* type,
                                                  LANGID language, DWORD reserved);
    using LoadImageFunction = HANDLE(WINAPI*)(HINSTANCE module, const wchar_t* name, UINT type, int width,
                                              int height, UINT loadFlags, DWORD reserved);
    using LoadImageExFunction = HANDLE(WINAPI*)(HINSTANCE module, const wchar_t* name, UINT type, int width,
                                                int height, UINT loadFlags, LANGID language, DWORD reserved);
    using LoadBitmapFunction = HBITMAP(WINAPI*)(HINSTANCE module, const wchar_t* name, DWORD reserved);
    using LoadBitmapExFunction = HBITMAP(WINAPI*)(HINSTANCE module, const wchar_t* name, LANGID language,
                                                  DWORD reserved);
    using LoadIconFunction = HICON(WINAPI*)(HINSTANCE module, const wchar_t* name, DWORD reserved);
    using LoadIconExFunction = HICON(WINAPI*)(HINSTANCE module, const wchar_t* name, LANGID language,
                                              DWORD reserved);

    GetMappedLocaleFunction pfnGetMappedLocale = nullptr;
    LoadLibraryFunction pfnLoadLibrary = nullptr;
    LoadLibraryExFunction pfnLoadLibraryEx = nullptr;
    LoadLibraryImplFunction pfnLoadLibraryImpl = nullptr;
    LoadStringFunction pfnLoadString = nullptr;
    LoadStringExFunction pfnLoadStringEx = nullptr;
    FindResourceFunction pfnFindResource = nullptr;
    FindResourceExFunction pfnFindResourceEx = nullptr;
    LoadImageFunction pfnLoadImage = nullptr;
    LoadImageExFunction pfnLoadImageEx = nullptr;
    LoadBitmapFunction pfnLoadBitmap = nullptr;
    LoadBitmapExFunction pfnLoadBitmapEx = nullptr;
    LoadIconFunction pfnLoadIcon = nullptr;
    LoadIconExFunction pfnLoadIconEx = nullptr;
};

class RtMuiImpl : public RtMuiDllInterface, public Vantic::CDllWrapperBase
{
public:
    // The one instance, created on the first call; created is set to true only in that call. Null
    // once the exit run of the destroy-callback list has destroyed it.
    static RtMuiImpl* GetInstance(bool* created = nullptr);

    // 0 when the DLL is loaded with all fourteen entry points; any other code selects the
    // fallbacks and tells why.
    DWORD GetLoadResult() const { return m_loadResult; }

private:
    RtMuiImpl();
    static void CreateRtMuiImpl(bool* created);
    static void DestroyRtMuiImpl();

    DWORD Load(const wchar_t* path);
    DWORD ResolveExports(const wchar_t* path);

    DWORD m_loadResult = 0;
};

// The full path of the DLL to load instead of the common folder's; read once, when the wrapper is
// created. False, and no override kept, for an absent path or one that does not fit in 260
// characters with its terminator.
bool SetMuiDllPath(const wchar_t* path);

bool IsMuiDllLoaded();

// The string resource id of module (read in place, without a buffer); false and an empty text
// when there is none or it is empty.
bool LoadMuiString(std::wstring& text, HMODULE module, UINT id, LANGID language);

// Forwarders: the DLL's plain form for language 0, its "Ex" form for any other language, each
// with a last argument 0; the Win32 function when the DLL is missing.
LCID MuiGetMappedLocale();
HMODULE MuiLoadLibrary(const wchar_t* fileName);
HMODULE MuiLoadLibraryEx(const wchar_t* fileName, HANDLE file, DWORD flags);
int MuiLoadString(HINSTANCE module, UINT id, wchar_t* buffer, int size, LANGID language);
HRSRC MuiFindResource(HMODULE module, const wchar_t* name, const wchar_t* type, LANGID language);
HANDLE MuiLoadImage(HINSTANCE module, const wchar_t* name, UINT type, int width, int height, UINT loadFlags,
                    LANGID language);
HBITMAP MuiLoadBitmap(HINSTANCE module, const wchar_t* name, LANGID language);
HICON MuiLoadIcon(HINSTANCE module, const wchar_t* name, LANGID language);
