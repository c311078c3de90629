// Transport choice and the connector's record fields.
#include "AnalyticsAPI/SDKConnector.h"
#include "tests/analytics/JsonRecord.h"
#include "tests/analytics/RecordingTransport.h"
#include "tests/analytics/ServiceStandIn.h"
#include "tests/support/MultithreadedApartment.h"
#include "trust/KrClassFactory.h"

#include <gtest/gtest.h>

using namespace Zarvo::Analytics;
using AnalyticsTest::RecordingTransport;
using AnalyticsTest::RegisteredForScope;
using AnalyticsTest::ServiceStandIn;

namespace
{

// Registered once for the whole program, so every test runs inside a multithreaded COM apartment.
const auto* const g_apartment = ::testing::AddGlobalTestEnvironment(new ZodTest::MultithreadedApartment);

std::wstring ProgramPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Each backslash becomes two characters. For example, C:\a.exe becomes C:\\a.exe.
std::wstring Doubled(const std::wstring& text)
{
    std::wstring doubled;
    for (wchar_t c : text)
        doubled += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    return doubled;
}

// Stands in for the service's class inside this process, from this unsigned program: the trust
// check refuses it, so the service cannot be created while it is registered.
class UntrustedServiceClass final : public IKrClassFactory
{
public:
    // REGCLS_MULTIPLEUSE lets every in-process creation of the service class reach this object
    // until the destructor revokes it.
    UntrustedServiceClass()
    {
        EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_TelemetryService, this, CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &m_cookie));
    }
    ~UntrustedServiceClass() { CoRevokeClassObject(m_cookie); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IKrClassFactory))
            return E_NOINTERFACE;
        // Counts each request for the factory interface, which shows how often a creation of the
        // service was attempted.
        ++asked;
        *ppv = static_cast<IKrClassFactory*>(this);
        return S_OK;
    }
    // Fixed counts are enough here because the object lives on the test's stack and is never freed
    // through Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID, void** ppv) override
    {
        ++created;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    int asked = 0;
    int created = 0;

private:
    DWORD m_cookie = 0;
};

} // namespace

TEST(Connector, WithTheServiceTheServiceTransportIsChosenAndStampsTheRecord)
{
    ServiceStandIn service(L"Service");
    CSDKConnector connector;
    ASSERT_TRUE(connector.Initialize());
    const auto held = connector.HeldTransport();
    // The service transport is the first entry in the default list.
    EXPECT_EQ(internal::DefaultTransports()[0], held);
    EXPECT_EQ(L"Legacy", held->GetName());

    PropertyMap record = {
        {L"Event.Category", L"Usage"}, {L"__caller.name", L"old"}, {L"__transport.name", L"old"}};
    ASSERT_TRUE(connector.Send(record));
    // The stale caller and transport names are replaced: the caller becomes the program path with
    // doubled backslashes.
    EXPECT_EQ(Doubled(ProgramPath()), record.at(L"__caller.name"));
    EXPECT_EQ(L"Legacy v1", record.at(L"__transport.name"));
    // Stamping replaces the two fields without adding any, so the record still holds three
    // entries.
    EXPECT_EQ(3u, record.size());

    const auto calls = service.Calls();
    ASSERT_EQ(1u, calls.size());
    const std::wstring& json = *calls[0].record;
    // JSON escaping doubles the already doubled backslashes again, so one backslash in the path
    // becomes four in the text.
    EXPECT_NE(std::wstring::npos, json.find(Doubled(Doubled(ProgramPath()))))
        << "each backslash is four in the text";
    EXPECT_EQ((std::map<std::wstring, std::wstring>(record.begin(), record.end())),
              AnalyticsTest::ParseRecord(json));
    connector.Close();
}

TEST(Connector, WithoutTheServiceTheDefaultNullTransportIsChosenAndTheServiceAskedAgainLater)
{
    ServiceStandIn service(L"Service");
    {
        UntrustedServiceClass untrusted;
        CSDKConnector connector;
        ASSERT_TRUE(connector.Initialize());
        EXPECT_EQ(internal::DefaultTransports()[1], connector.HeldTransport());
        EXPECT_EQ(L"NULL-Pattern", connector.HeldTransport()->GetName());
        PropertyMap record = {{L"k", L"v"}};
        EXPECT_TRUE(connector.Send(record));
        EXPECT_EQ(L"NULL-Pattern v1", record.at(L"__transport.name"));
        // The trust check refuses the class before CreateInstance is ever reached.
        EXPECT_EQ(0, untrusted.created);
        const int asked = untrusted.asked;
        EXPECT_GE(asked, 1);
        ASSERT_TRUE(connector.Initialize());
        // A new Initialize tries the service again instead of keeping the earlier refusal.
        EXPECT_GT(untrusted.asked, asked) << "the refused transport is asked to open again";
    }
    CSDKConnector connector;
    ASSERT_TRUE(connector.Initialize());
    EXPECT_EQ(L"Legacy", connector.HeldTransport()->GetName()) << "the service is back";
    // The new connector never sends, so the service records no calls.
    EXPECT_TRUE(service.Calls().empty());
}

TEST(Connector, RegisteredTransportsComeFirstAndRefusersAreClosed)
{
    auto refusing = std::make_shared<RecordingTransport>(L"Refusing", false);
    // The third argument appears as the version in __transport.name, as the check on "Opening v-3"
    // below shows.
    auto opening = std::make_shared<RecordingTransport>(L"Opening", true, -3);
    auto unasked = std::make_shared<RecordingTransport>(L"Unasked", true);
    RegisteredForScope registered({refusing, opening, unasked});

    CSDKConnector connector;
    ASSERT_TRUE(connector.Initialize());
    EXPECT_EQ(opening, connector.HeldTransport());
    EXPECT_EQ(1, refusing->openCalls);
    // A transport that refuses to open is closed at once.
    EXPECT_EQ(1, refusing->closeCalls);
    EXPECT_EQ(0, opening->closeCalls);
    // The search stops at the first transport that opens, so later entries are never asked.
    EXPECT_EQ(0, unasked->openCalls);

    PropertyMap record = {{L"k", L"v"}};
    opening->sendResult = false;
    EXPECT_FALSE(connector.Send(record)) << "the transport's answer, not retried elsewhere";
    EXPECT_EQ(1, opening->sendCalls);
    EXPECT_EQ(0, unasked->sendCalls);
    EXPECT_EQ(L"Opening v-3", opening->lastRecord.at(L"__transport.name"));

    connector.Close();
    EXPECT_EQ(1, opening->closeCalls);
    // After Close, Send fails without reaching the closed transport, and its send count stays at
    // 1.
    EXPECT_FALSE(connector.Send(record));
    EXPECT_EQ(1, opening->sendCalls);
}

TEST(Connector, WhenNoListedTransportOpensANewNullTransportIsTaken)
{
    auto refusing = std::make_shared<RecordingTransport>(L"Refusing", false);
    RegisteredForScope registered({refusing});
    internal::TransportList defaults;
    // The default list is swapped out for one whose only transport refuses. It is swapped back
    // before the asserts, because a failing ASSERT leaves the test at once and would otherwise
    // leave the list replaced.
    defaults.swap(internal::DefaultTransports());
    internal::DefaultTransports() = {std::make_shared<RecordingTransport>(L"AlsoRefusing", false)};

    CSDKConnector connector;
    const bool initialized = connector.Initialize();
    const auto held = connector.HeldTransport();
    internal::DefaultTransports().swap(defaults);

    ASSERT_TRUE(initialized);
    EXPECT_EQ(L"NULL-Pattern", held->GetName());
    // The null transport is a fresh one, not the entry at index 1 of the saved default list.
    EXPECT_NE(defaults[1], held) << "not the default list's null transport";
    EXPECT_EQ(1, refusing->closeCalls);
}

TEST(Connector, SendWithoutATransportLeavesTheRecordAlone)
{
    auto opening = std::make_shared<RecordingTransport>(L"Opening", true);
    RegisteredForScope registered({opening});
    CSDKConnector connector;
    PropertyMap record = {{L"k", L"v"}};
    // Before Initialize there is no transport, so Send fails and stamps nothing into the record.
    EXPECT_FALSE(connector.Send(record));
    EXPECT_EQ((PropertyMap{{L"k", L"v"}}), record);
    ASSERT_TRUE(connector.Initialize());
    connector.Close();
    EXPECT_FALSE(connector.Send(record));
    EXPECT_EQ((PropertyMap{{L"k", L"v"}}), record);
    EXPECT_EQ(0, opening->sendCalls);
}

TEST(Connector, DestructionDropsTheTransportWithoutClosingIt)
{
    auto opening = std::make_shared<RecordingTransport>(L"Opening", true);
    RegisteredForScope registered({opening});
    {
        CSDKConnector connector;
        ASSERT_TRUE(connector.Initialize());
        // Each Initialize chooses and opens a transport again, which makes two opens in all.
        ASSERT_TRUE(connector.Initialize()) << "chooses anew";
        EXPECT_EQ(2, opening->openCalls);
    }
    EXPECT_EQ(0, opening->closeCalls);
    // The count leaves out the local variable, so the registered list is the only other owner, and
    // the connector kept nothing.
    EXPECT_EQ(1, opening.use_count() - 1) << "only the list holds it";
}
