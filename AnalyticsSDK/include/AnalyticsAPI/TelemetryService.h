// The suite's local telemetry service object, as this library calls it.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

namespace Zarvo::Analytics
{

// {4C19A6E3-B7F2-4D58-A35E-7F02C9B18E64}
inline constexpr CLSID CLSID_TelemetryService = {
    0x4C19A6E3, 0xB7F2, 0x4D58, {0xA3, 0x5E, 0x7F, 0x02, 0xC9, 0xB1, 0x8E, 0x64}};

// {D83F5B1E-29C4-4E97-B6A2-0E5D8C47F13B}
inline constexpr IID IID_ITelemetryService = {
    0xD83F5B1E, 0x29C4, 0x4E97, {0xB6, 0xA2, 0x0E, 0x5D, 0x8C, 0x47, 0xF1, 0x3B}};

struct ITelemetryService : public IUnknown
{
    // Takes one JSON record; the library passes empty strings around it. An HRESULT of 0 or more
    // (S_FALSE included) accepts the record.
    virtual HRESULT STDMETHODCALLTYPE SubmitRecord(BSTR channel, BSTR record, BSTR attributes) = 0;
};

} // namespace Zarvo::Analytics
