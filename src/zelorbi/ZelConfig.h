// The suite's parental-control configuration object, which lives outside this system: its class,
// and the interface through which its properties are read.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

// {D25F8E64-1C7A-4E19-93E8-6A1D4C0F7B35}
inline constexpr CLSID CLSID_ZelConfig = {
    0xD25F8E64, 0x1C7A, 0x4E19, {0x93, 0xE8, 0x6A, 0x1D, 0x4C, 0x0F, 0x7B, 0x35}};

// {5C16A0D9-E87F-4B2A-9C43-F02B8D61E7A5}
inline constexpr IID IID_IZelConfig = {
    0x5C16A0D9, 0xE87F, 0x4B2A, {0x9C, 0x43, 0xF0, 0x2B, 0x8D, 0x61, 0xE7, 0xA5}};

struct IZelConfig : public IUnknown
{
    // The property's value; code is the object's own outcome, successful only when its low 17 bits
    // are 0.
    virtual HRESULT STDMETHODCALLTYPE GetProperty(LONG id, VARIANT* value, long* code) = 0;
};
