// The application-information class and the interfaces through which the console calls it. Every
// operation but Reserved1 and Reserved2 writes its own outcome into its last argument (lResult);
// strings and records handed out are task memory that the caller frees.
#pragma once

#include <windows.h>
#include <unknwn.h>

struct tagKRPRODUCT_INFO;

// {5B1D0C72-3E9A-4F06-B2C4-91D7E05A6F38}
inline constexpr CLSID CLSID_ZelAppImpl = {
    0x5B1D0C72, 0x3E9A, 0x4F06, {0xB2, 0xC4, 0x91, 0xD7, 0xE0, 0x5A, 0x6F, 0x38}};
// {C7E2A918-6B3D-4d51-A0F4-3E85B27C19D6}
inline constexpr GUID LIBID_ZelAppLib = {
    0xC7E2A918, 0x6B3D, 0x4D51, {0xA0, 0xF4, 0x3E, 0x85, 0xB2, 0x7C, 0x19, 0xD6}};
// {C3A65E1F-72D8-4B95-8C06-3FE0A19D4B27}: the product's user helper component.
inline constexpr CLSID CLSID_ZelUserHelper = {
    0xC3A65E1F, 0x72D8, 0x4B95, {0x8C, 0x06, 0x3F, 0xE0, 0xA1, 0x9D, 0x4B, 0x27}};
// {6E0B4D73-1C85-4F3A-9D2E-A47F50C86B19}: the suite's component-version object (IKrVersion).
inline constexpr CLSID CLSID_KrComponentVersion = {
    0x6E0B4D73, 0x1C85, 0x4F3A, {0x9D, 0x2E, 0xA4, 0x7F, 0x50, 0xC8, 0x6B, 0x19}};

// {2C90B7A4-D16E-4B38-9F05-E8A4C61D70B9}
inline constexpr IID IID_IKrApplicationInfo = {
    0x2C90B7A4, 0xD16E, 0x4B38, {0x9F, 0x05, 0xE8, 0xA4, 0xC6, 0x1D, 0x70, 0xB9}};
// {E03C6D95-7A28-4E1F-B4A6-0C59D83F21E7}
inline constexpr IID IID_IKrRecentEventAction = {
    0xE03C6D95, 0x7A28, 0x4E1F, {0xB4, 0xA6, 0x0C, 0x59, 0xD8, 0x3F, 0x21, 0xE7}};
// {4D7F2E08-C3B1-4A69-9D52-B71E06A48C3F}
inline constexpr IID IID_IKrLogAction = {
    0x4D7F2E08, 0xC3B1, 0x4A69, {0x9D, 0x52, 0xB7, 0x1E, 0x06, 0xA4, 0x8C, 0x3F}};
// {F6A18B27-95C4-4D0E-8B73-2D4E91C05A68}
inline constexpr IID IID_IKrVersion = {
    0xF6A18B27, 0x95C4, 0x4D0E, {0x8B, 0x73, 0x2D, 0x4E, 0x91, 0xC0, 0x5A, 0x68}};
// {1E5C07BD-6F92-4C43-A8D7-5F26E3B94D01}
inline constexpr IID IID_IKrApplicationInfo5 = {
    0x1E5C07BD, 0x6F92, 0x4C43, {0xA8, 0xD7, 0x5F, 0x26, 0xE3, 0xB9, 0x4D, 0x01}};

struct IKrApplicationInfo : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetAppID(wchar_t** id, long* lResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAppName(wchar_t** name, long* lResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAppIcon(wchar_t** icon, long* lResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUninstallProgram(wchar_t** command, long* lResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserHelperCLSID(CLSID* clsid, long* lResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckComponents(long* lResult) = 0;
    // The first argument is never read.
    virtual HRESULT STDMETHODCALLTYPE GetUpdateInformation(void* reserved, wchar_t** pwszPingUrl,
                                                           wchar_t** pwszVersionInfo, long* plResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProductInfo(long* count, tagKRPRODUCT_INFO** records,
                                                     long* plResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUsageData(wchar_t** data, wchar_t** extra, long* lResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtraInfo(void* first, void* second, long* lResult) = 0;
};

struct IKrRecentEventAction : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE DoAction(DWORD action, void* first, void* second, long* lResult) = 0;
};

struct IKrLogAction : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE DoAction(DWORD action, void* first, void* second, long* lResult) = 0;
};

// Also the interface of the suite's component-version object, called through the same two slots.
struct IKrVersion : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetVersionText(wchar_t** text, long* lResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetComponentText(wchar_t** text, long* lResult) = 0;
};

// Both operations ignore whatever they are passed.
struct IKrApplicationInfo5 : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
};
