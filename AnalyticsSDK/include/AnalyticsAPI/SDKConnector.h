// Chooses a transport and stamps each record with the caller and transport fields.
#pragma once

#include "AnalyticsAPI/PropertyMap.h"
#include "AnalyticsAPI/Transport.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zarvo::Analytics
{

class CSDKConnector
{
public:
    CSDKConnector();
    // Drops the transport without closing it.
    virtual ~CSDKConnector();

    // Drops the transport held, then holds the one GetTransport chooses.
    virtual bool Initialize();
    // Adds "__caller.name" and "__transport.name" to the record (they stay in it) and hands it to
    // the transport; false, the record untouched, without a transport.
    virtual bool Send(PropertyMap& record);
    // Closes and drops the transport held.
    virtual void Close();
    // The first transport that opens, from the registered list, then the default list, else a new
    // null transport; chosen under the process's transport-selection mutex, which is not recursive:
    // a transport's Open or Close must not come back here. Not kept.
    virtual std::shared_ptr<internal::ITransport> GetTransport();

    // The transport Initialize chose; empty before it and after Close.
    const std::shared_ptr<internal::ITransport>& HeldTransport() const { return m_transport; }

private:
    std::shared_ptr<internal::ITransport> m_transport;
};

// Replaces every occurrence of search, scanning on after each inserted replacement. With ignoreCase
// characters compare by their lower-case forms in the classic locale. An empty search changes
// nothing.
void ReplaceAll(std::wstring& text, const wchar_t* search, const wchar_t* replacement, bool ignoreCase);

// A copy with every backslash doubled.
std::wstring EscapeBackslashes(const std::wstring& text);

namespace internal
{

using TransportList = std::vector<std::shared_ptr<ITransport>>;

// Searched first; nothing in the library adds to it.
TransportList& RegisteredTransports();
// The service transport with the default class id, then a null transport.
TransportList& DefaultTransports();
std::mutex& TransportSelectionMutex();

} // namespace internal

} // namespace Zarvo::Analytics
