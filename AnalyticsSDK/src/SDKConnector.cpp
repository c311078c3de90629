/*
 * Keeps the two transport lists and the selection mutex, and builds the connector on them.
 * Initialize asks GetTransport, which under the mutex tries the registered list, then the default
 * list, and otherwise makes a new null transport. Send stamps the caller and transport fields on
 * the record and passes it on, and Close closes and drops what is held. A chosen transport stays
 * in its list as well, so every connector that picks it shares that one object. ReplaceAll and
 * EscapeBackslashes prepare the caller path.
 */
#include "AnalyticsAPI/SDKConnector.h"

#include "foundation/CommonReplacements.h"
#include "foundation/StaticOrder.h"

#include <algorithm>
#include <cwchar>
#include <locale>

namespace Zarvo::Analytics
{

namespace
{

using internal::ITransport;
using internal::TransportList;

// Built at start-up, the registered list first; released at exit without closing their transports.
ZOD_STATIC_ORDER(TransportLists) TransportList g_registeredTransports;
ZOD_STATIC_ORDER(TransportLists)
TransportList g_defaultTransports = {std::make_shared<CLegacyTransport>(GUID{}),
                                     std::make_shared<CNullTransport>()};

// Closes each transport that refuses to open; the one that opens stays shared with its list.
std::shared_ptr<ITransport> FindOpenTransport(const TransportList& list)
{
    // Tried in list order; by default the service transport comes first, so the null transport
    // behind it is chosen only when the service object cannot be created.
    for (const std::shared_ptr<ITransport>& transport : list)
    {
        if (transport->Open())
            return transport;
        transport->Close();
    }
    return nullptr;
}

} // namespace

namespace internal
{

TransportList& RegisteredTransports()
{
    return g_registeredTransports;
}

TransportList& DefaultTransports()
{
    return g_defaultTransports;
}

std::mutex& TransportSelectionMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace internal

CSDKConnector::CSDKConnector() = default;

CSDKConnector::~CSDKConnector() = default;

bool CSDKConnector::Initialize()
{
    // The old holding is released before selection starts, so this connector no longer keeps its
    // previous transport alive while another is chosen.
    m_transport.reset();
    m_transport = GetTransport();
    // GetTransport ends with a new null transport, so this is true whenever it returns.
    return m_transport != nullptr;
}

bool CSDKConnector::Send(PropertyMap& record)
{
    if (!m_transport)
        return false;
    Vantic::CommonReplacements replacements;
    std::wstring caller = L"$(App.Path)";
    // The caller field starts as the "$(App.Path)" token and holds whatever Expand makes of it.
    replacements.Expand(caller);
    const std::wstring version = std::to_wstring(m_transport->GetVersion());
    // For the service transport this gives "Legacy v1", for the null one "NULL-Pattern v1".
    const std::wstring transportName = m_transport->GetName() + L" v" + version;
    record.insert_or_assign(L"__caller.name", EscapeBackslashes(caller));
    record.insert_or_assign(L"__transport.name", transportName);
    return m_transport->Send(record);
}

void CSDKConnector::Close()
{
    if (m_transport)
        m_transport->Close();
    m_transport.reset();
}

std::shared_ptr<ITransport> CSDKConnector::GetTransport()
{
    std::lock_guard<std::mutex> lock(internal::TransportSelectionMutex());
    std::shared_ptr<ITransport> transport = FindOpenTransport(internal::RegisteredTransports());
    if (!transport)
        transport = FindOpenTransport(internal::DefaultTransports());
    if (!transport)
        transport = std::make_shared<CNullTransport>();
    return transport;
}

void ReplaceAll(std::wstring& text, const wchar_t* search, const wchar_t* replacement, bool ignoreCase)
{
    const size_t searchLength = search != nullptr ? wcslen(search) : 0;
    if (searchLength == 0)
        return;
    const std::wstring with = replacement != nullptr ? replacement : L"";
    const std::locale& classic = std::locale::classic();
    const auto same = [&](wchar_t a, wchar_t b) {
        return ignoreCase ? std::tolower(a, classic) == std::tolower(b, classic) : a == b;
    };
    size_t position = 0;
    for (;;)
    {
        const auto found =
            std::search(text.begin() + position, text.end(), search, search + searchLength, same);
        if (found == text.end())
            return;
        const size_t at = static_cast<size_t>(found - text.begin());
        text.replace(at, searchLength, with);
        // Scanning resumes after the inserted text, so a replacement that contains the search is
        // not matched again: with search "\" and replacement "\\", "a\b" becomes "a\\b" after one
        // match.
        position = at + with.size();
    }
}

std::wstring EscapeBackslashes(const std::wstring& text)
{
    std::wstring copy = text;
    ReplaceAll(copy, L"\\", L"\\\\", false);
    return copy;
}

} // namespace Zarvo::Analytics
