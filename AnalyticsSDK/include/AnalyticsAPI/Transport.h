// Where a record goes: the suite's telemetry service, or nowhere.
#pragma once

#include "AnalyticsAPI/Formatter.h"
#include "AnalyticsAPI/PropertyMap.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace Zarvo::Analytics
{

namespace internal
{

class ITransport
{
public:
    virtual ~ITransport() = default;
    virtual bool Open() = 0;
    virtual bool Send(const PropertyMap& record) = 0;
    virtual void Close() = 0;
    virtual std::wstring GetName() const = 0;
    virtual int32_t GetVersion() const = 0;
};

class CBaseTransport : public ITransport
{
public:
    CBaseTransport(std::wstring name, int32_t version) : m_name(std::move(name)), m_version(version) {}
    std::wstring GetName() const override { return m_name; }
    int32_t GetVersion() const override { return m_version; }

private:
    std::wstring m_name;
    int32_t m_version;
};

} // namespace internal

// Accepts every record and drops it.
class CNullTransport : public internal::CBaseTransport
{
public:
    CNullTransport() : CBaseTransport(L"NULL-Pattern", 1) {}
    bool Open() override { return true; }
    bool Send(const PropertyMap&) override { return true; }
    void Close() override {}
};

// Hands each record's JSON text to the telemetry service object, created anew for every call
// through the verified creation (the module that serves it must pass the trust check) and
// released again. Each call joins the multithreaded apartment for its own length.
class CLegacyTransport : public internal::CBaseTransport
{
public:
    // The null GUID selects the service's default class id. Calls no COM function.
    explicit CLegacyTransport(const GUID& classId);

    // True when the service object can be created now; nothing is sent.
    bool Open() override;
    // True when the service accepted the record's text; false for an empty record, without a
    // service or when the service refuses. Raises OutOfMemoryError when no string can be made.
    bool Send(const PropertyMap& record) override;
    void Close() override {}

private:
    GUID m_classId;
    std::unique_ptr<CJSONFormatter> m_formatter;
};

// An allocation of the COM runtime failed; carries the runtime's code.
class OutOfMemoryError : public std::bad_alloc
{
public:
    HRESULT Code() const noexcept { return E_OUTOFMEMORY; }
    const char* what() const noexcept override { return "COM allocation failed"; }
};

} // namespace Zarvo::Analytics
