// The suite's user-mode object, which lives outside this system: its class and the one entry of
// its interface that the usage data calls.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {8F3A1C59-E6B2-4D07-A15E-09C7D2B4E63A}
inline constexpr CLSID CLSID_KrUserMode = {
    0x8F3A1C59, 0xE6B2, 0x4D07, {0xA1, 0x5E, 0x09, 0xC7, 0xD2, 0xB4, 0xE6, 0x3A}};

// {3B7D52E0-A4C9-4F61-8D3B-E15A6F07C92D}
inline constexpr IID IID_IKrUserMode = {
    0x3B7D52E0, 0xA4C9, 0x4F61, {0x8D, 0x3B, 0xE1, 0x5A, 0x6F, 0x07, 0xC9, 0x2D}};

// The user mode is mode 2 or another; its code is successful only when its low 17 bits are 0.
struct IKrUserMode : public IUnknown
{
    // Entries 3 to 10 are the object's own; the server never calls them.
    virtual HRESULT STDMETHODCALLTYPE Entry3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry10() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserMode(LONG* mode, long* code) = 0;
};
