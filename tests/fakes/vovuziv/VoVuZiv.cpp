/*
 * Exports the RtMUI functions of the MUI resource DLL, and each one forwards to its plain Win32
 * counterpart and logs the call through Record into one process-wide Calls block. The forms that
 * take a language only record it, except FindResourceEx, which passes it on; their loads are
 * otherwise those of the plain forms. DllAddRef and DllRelease only count their calls. Tests fetch
 * the block through VoVuZivCalls, and can also follow call names through the optional log file.
 */
#include "tests/fakes/vovuziv/VoVuZivStandIn.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

using MuiTest::Call;
using MuiTest::Calls;

namespace
{

// Zero-initialised static storage, so every name buffer already ends in NUL. Record's strncpy
// relies on that, since it copies at most 23 characters and never writes the last byte.
Calls g_calls = {};

template <typename Result>
Result Record(const char* name, std::initializer_list<UINT_PTR> args, DWORD language, DWORD reserved,
              Result result)
{
    // The interlocked increment gives each call its own slot even when threads call at once. The
    // count keeps growing past MaxCalls, but only the first 256 calls are stored, so a test still
    // learns how many calls happened.
    const LONG slot = InterlockedIncrement(&g_calls.count) - 1;
    if (slot < Calls::MaxCalls)
    {
        Call& call = g_calls.calls[slot];
        strncpy(call.name, name, sizeof(call.name) - 1);
        size_t i = 0;
        // args holds six entries; the longest list passed, by the LoadImage forms, has exactly
        // six.
        for (UINT_PTR arg : args)
            call.args[i++] = arg;
        call.language = language;
        call.reserved = reserved;
        // The Win32 call has already run as an argument of Record, so its result is what gets
        // stored. LCIDs, handles and ints all fit in UINT_PTR.
        call.result = (UINT_PTR)(result);
    }
    // Logged whether or not the call still fitted into the table.
    MuiTest::AppendToCallLog(name);
    return result;
}

// Shortens the pointer-to-integer casts in the argument lists below.
UINT_PTR U(const void* p)
{
    return reinterpret_cast<UINT_PTR>(p);
}

constexpr LCID MappedLocale = 0x0407; // not the wrapper's own default, so a test sees whose it is

} // namespace

extern "C"
{

    ULONG WINAPI DllAddRef()
    {
        MuiTest::AppendToCallLog("DllAddRef");
        // Counts calls upward and returns that count; it tracks no reference count.
        return static_cast<ULONG>(InterlockedIncrement(&g_calls.addRefs));
    }

    ULONG WINAPI DllRelease()
    {
        MuiTest::AppendToCallLog("DllRelease");
        // Also counts upward: releases is the number of DllRelease calls, not a reference count
        // going down.
        return static_cast<ULONG>(InterlockedIncrement(&g_calls.releases));
    }

    Calls* WINAPI VoVuZivCalls()
    {
        return &g_calls;
    }

    LCID WINAPI RtMUIGetMappedLocale()
    {
        // Returns a fixed locale without calling Windows, and records it with no arguments.
        return Record("RtMUIGetMappedLocale", {}, 0, 0, MappedLocale);
    }

    HMODULE WINAPI RtMUILoadLibrary(const wchar_t* fileName, DWORD reserved)
    {
        return Record("RtMUILoadLibrary", {U(fileName)}, 0, reserved, LoadLibraryW(fileName));
    }

    HMODULE WINAPI RtMUILoadLibraryEx(const wchar_t* fileName, HANDLE file, DWORD flags, DWORD reserved)
    {
        return Record("RtMUILoadLibraryEx", {U(fileName), U(file), flags}, 0, reserved,
                      LoadLibraryExW(fileName, file, flags));
    }

    HMODULE WINAPI RtMUILoadLibraryImpl(const wchar_t* fileName, HANDLE file, DWORD flags, LANGID language,
                                        DWORD reserved)
    {
        // The language is only recorded: LoadLibraryExW takes none, so this loads exactly as
        // RtMUILoadLibraryEx does.
        return Record("RtMUILoadLibraryImpl", {U(fileName), U(file), flags}, language, reserved,
                      LoadLibraryExW(fileName, file, flags));
    }

    int WINAPI RtMUILoadString(HINSTANCE module, UINT id, wchar_t* buffer, int size, DWORD reserved)
    {
        return Record("RtMUILoadString", {U(module), id, U(buffer), static_cast<UINT_PTR>(size)}, 0, reserved,
                      LoadStringW(module, id, buffer, size));
    }

    int WINAPI RtMUILoadStringEx(HINSTANCE module, UINT id, wchar_t* buffer, int size, LANGID language,
                                 DWORD reserved)
    {
        // LoadStringW has no language parameter, so the recorded language has no effect on which
        // string is loaded.
        return Record("RtMUILoadStringEx", {U(module), id, U(buffer), static_cast<UINT_PTR>(size)}, language,
                      reserved, LoadStringW(module, id, buffer, size));
    }

    HRSRC WINAPI RtMUIFindResource(HMODULE module, const wchar_t* name, const wchar_t* type, DWORD reserved)
    {
        return Record("RtMUIFindResource", {U(module), U(name), U(type)}, 0, reserved,
                      FindResourceW(module, name, type));
    }

    HRSRC WINAPI RtMUIFindResourceEx(HMODULE module, const wchar_t* name, const wchar_t* type,
                                     LANGID language, DWORD reserved)
    {
        // FindResourceExW takes the type before the name, so the recorded order (name, type)
        // differs from the call's. This is the one Ex form whose language reaches Windows.
        return Record("RtMUIFindResourceEx", {U(module), U(name), U(type)}, language, reserved,
                      FindResourceExW(module, type, name, language));
    }

    HANDLE WINAPI RtMUILoadImage(HINSTANCE module, const wchar_t* name, UINT type, int width, int height,
                                 UINT loadFlags, DWORD reserved)
    {
        return Record("RtMUILoadImage",
                      {U(module), U(name), type, static_cast<UINT_PTR>(width), static_cast<UINT_PTR>(height),
                       loadFlags},
                      0, reserved, LoadImageW(module, name, type, width, height, loadFlags));
    }

    HANDLE WINAPI RtMUILoadImageEx(HINSTANCE module, const wchar_t* name, UINT type, int width, int height,
                                   UINT loadFlags, LANGID language, DWORD reserved)
    {
        // Same load as RtMUILoadImage; the language is only recorded.
        return Record("RtMUILoadImageEx",
                      {U(module), U(name), type, static_cast<UINT_PTR>(width), static_cast<UINT_PTR>(height),
                       loadFlags},
                      language, reserved, LoadImageW(module, name, type, width, height, loadFlags));
    }

    HBITMAP WINAPI RtMUILoadBitmap(HINSTANCE module, const wchar_t* name, DWORD reserved)
    {
        return Record("RtMUILoadBitmap", {U(module), U(name)}, 0, reserved, LoadBitmapW(module, name));
    }

    HBITMAP WINAPI RtMUILoadBitmapEx(HINSTANCE module, const wchar_t* name, LANGID language, DWORD reserved)
    {
        // Same load as RtMUILoadBitmap; the language is only recorded.
        return Record("RtMUILoadBitmapEx", {U(module), U(name)}, language, reserved,
                      LoadBitmapW(module, name));
    }

    HICON WINAPI RtMUILoadIcon(HINSTANCE module, const wchar_t* name, DWORD reserved)
    {
        return Record("RtMUILoadIcon", {U(module), U(name)}, 0, reserved, LoadIconW(module, name));
    }

    HICON WINAPI RtMUILoadIconEx(HINSTANCE module, const wchar_t* name, LANGID language, DWORD reserved)
    {
        // Same load as RtMUILoadIcon; the language is only recorded.
        return Record("RtMUILoadIconEx", {U(module), U(name)}, language, reserved, LoadIconW(module, name));
    }

} // extern "C"
