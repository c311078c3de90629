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

// {0F94C2B7-3D6E-4A18-B5C0-7E29A1D83F46}
inline constexpr IID IID_IZelUserCollection = {
    0x0F94C2B7, 0x3D6E, 0x4A18, {0xB5, 0xC0, 0x7E, 0x29, 0xA1, 0xD8, 0x3F, 0x46}};

// {E7B3062A-51F9-4C7D-8A64-2C0B9E3D17F5}
inline constexpr IID IID_IZelUserItem = {
    0xE7B3062A, 0x51F9, 0x4C7D, {0x8A, 0x64, 0x2C, 0x0B, 0x9E, 0x3D, 0x17, 0xF5}};

// The users of the configuration (its property 102): their enumerator hands out one user item per
// VARIANT through IEnumVARIANT.
struct IZelUserCollection : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetEnumerator(IUnknown** enumerator) = 0;
};

// One user, or the administrator (property 109 of the configuration). Codes as for IZelConfig.
struct IZelUserItem : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetProperty(LONG id, VARIANT* value, long* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE PutProperty(LONG id, VARIANT value, long* code) = 0;
};
