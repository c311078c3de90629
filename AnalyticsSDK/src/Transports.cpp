/*
 * Implements the service transport. Every Open and Send joins the multithreaded apartment, creates
 * the service object through the verified creation and releases it before returning. Open only
 * checks that the creation works; Send formats the record as JSON, wraps it and two empty strings
 * in BSTRs and submits them.
 */
#include "AnalyticsAPI/ScopedComApartment.h"
#include "AnalyticsAPI/TelemetryService.h"
#include "AnalyticsAPI/Transport.h"

#include "foundation/UniqueHandle.h"
#include "trust/KrCreateInstance.h"

#include <wrl/client.h>

namespace Zarvo::Analytics
{

namespace
{

using Microsoft::WRL::ComPtr;

// Only the object the verified creation hands out is used: a refusal is final, with no other
// road to the class.
ComPtr<ITelemetryService> CreateServiceObject(const GUID& classId)
{
    ComPtr<ITelemetryService> service;
    // The HRESULT is discarded; success is judged only by the pointer left in service.
    static_cast<void>(CodeTrust::KrCreateInstance(classId, nullptr, CLSCTX_ALL, IID_ITelemetryService,
                                                  reinterpret_cast<void**>(service.GetAddressOf()), 1));
    return service;
}

Vantic::UniqueBstr MakeBstr(const wchar_t* text)
{
    Vantic::UniqueBstr string(SysAllocString(text));
    if (!string)
        throw OutOfMemoryError();
    return string;
}

} // namespace

CLegacyTransport::CLegacyTransport(const GUID& classId)
    : CBaseTransport(L"Legacy", 1),
      m_classId(IsEqualGUID(classId, GUID{}) ? CLSID_TelemetryService : classId),
      m_formatter(CreateJSONFormatter())
{
}

bool CLegacyTransport::Open()
{
    ScopedComApartment apartment;
    return CreateServiceObject(m_classId).Get() != nullptr;
}

bool CLegacyTransport::Send(const PropertyMap& record)
{
    ScopedComApartment apartment;
    const ComPtr<ITelemetryService> service = CreateServiceObject(m_classId);
    // The object is created before formatting, so an empty record still costs a creation.
    if (!service)
        return false;
    std::wstring text;
    if (!m_formatter->Format(record, text))
        return false;
    // If a later MakeBstr throws, the strings already made, the service object and the apartment
    // are released as the exception unwinds.
    const Vantic::UniqueBstr channel = MakeBstr(L"");
    const Vantic::UniqueBstr json = MakeBstr(text.c_str());
    const Vantic::UniqueBstr attributes = MakeBstr(L"");
    return SUCCEEDED(service->SubmitRecord(channel.get(), json.get(), attributes.get()));
}

} // namespace Zarvo::Analytics
