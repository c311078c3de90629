// The suite's class-factory interfaces. Suite class objects offer these instead of IClassFactory so
// that only callers that know them (and pass the caller check behind them) create objects.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {B4E06A39-8D17-4F25-A6C8-1E937D02F5C4}
inline constexpr IID IID_IKrClassFactory = {
    0xB4E06A39, 0x8D17, 0x4F25, {0xA6, 0xC8, 0x1E, 0x93, 0x7D, 0x02, 0xF5, 0xC4}};

// {D91F3C86-A254-4B7E-8E0D-47C1B6A39E52}
inline constexpr IID IID_IKrClassFactory_PreComponentization = {
    0xD91F3C86, 0xA254, 0x4B7E, {0x8E, 0x0D, 0x47, 0xC1, 0xB6, 0xA3, 0x9E, 0x52}};

// No outer object and no LockServer: suite objects are never aggregated.
struct IKrClassFactory : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) = 0;
};

// The same single operation under the interface id that older suite components ask for.
struct IKrClassFactory_PreComponentization : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) = 0;
};
