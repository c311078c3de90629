// The transports against the telemetry service stand-ins registered in the test prefix.
#include "AnalyticsAPI/Transport.h"
#include "tests/analytics/JsonRecord.h"
#include "tests/analytics/ServiceStandIn.h"
#include "tests/support/MultithreadedApartment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Zarvo::Analytics;
using AnalyticsTest::ServiceStandIn;

namespace
{

const auto* const g_apartment = ::testing::AddGlobalTestEnvironment(new ZodTest::MultithreadedApartment);

// {2F6B0E94-7C1A-4D35-9E80-5A4C3B21D7F6}: registered nowhere.
constexpr CLSID MissingClass = {0x2F6B0E94, 0x7C1A, 0x4D35, {0x9E, 0x80, 0x5A, 0x4C, 0x3B, 0x21, 0xD7, 0xF6}};

// Path holds backslashes, which must survive formatting and parse back unchanged.
const PropertyMap SampleRecord = {
    {L"Event.Category", L"Usage"}, {L"Path", L"C:\\A\\b.exe"}, {L"Count", L"3"}};

std::wstring Formatted(const PropertyMap& record)
{
    CJSONFormatter formatter;
    std::wstring text;
    formatter.Format(record, text);
    return text;
}

// Runs work on a thread of its own that first joins the given apartment (or none).
template <typename Work> void OnThread(DWORD model, bool join, Work&& work)
{
    std::thread thread([&] {
        // S_FALSE stands in for "not joined" so the check below passes when no apartment is
        // requested.
        const HRESULT joined = join ? CoInitializeEx(nullptr, model) : S_FALSE;
        // A failed ASSERT returns only from the lambda and skips the work.
        ASSERT_TRUE(SUCCEEDED(joined));
        work();
        // Leaves the apartment only when it was joined, balancing CoInitializeEx.
        if (join)
            CoUninitialize();
    });
    // Joined before returning, so the references the lambda captured stay valid.
    thread.join();
}

} // namespace

TEST(Transports, NamesAndVersions)
{
    CNullTransport null;
    CLegacyTransport legacy(GUID{});
    EXPECT_EQ(L"NULL-Pattern", null.GetName());
    EXPECT_EQ(1, null.GetVersion());
    EXPECT_EQ(L"Legacy", legacy.GetName());
    EXPECT_EQ(1, legacy.GetVersion());
}

TEST(Transports, TheNullTransportAcceptsAndDropsEverything)
{
    CNullTransport null;
    EXPECT_TRUE(null.Open());
    EXPECT_TRUE(null.Send({}));
    EXPECT_TRUE(null.Send(SampleRecord));
    null.Close();
    EXPECT_TRUE(null.Open());
}

TEST(Transports, TheServiceReceivesTheFormattedTextBetweenTwoEmptyStrings)
{
    ServiceStandIn service(L"Service");
    CLegacyTransport transport(GUID{});
    ASSERT_TRUE(transport.Send(SampleRecord));

    const auto calls = service.Calls();
    ASSERT_EQ(1u, calls.size());
    ASSERT_TRUE(calls[0].channel.has_value()) << "an empty string, not a null one";
    ASSERT_TRUE(calls[0].attributes.has_value());
    EXPECT_EQ(L"", *calls[0].channel);
    EXPECT_EQ(L"", *calls[0].attributes);
    ASSERT_TRUE(calls[0].record.has_value());
    EXPECT_EQ(Formatted(SampleRecord), *calls[0].record);
    EXPECT_EQ((std::map<std::wstring, std::wstring>(SampleRecord.begin(), SampleRecord.end())),
              AnalyticsTest::ParseRecord(*calls[0].record));
    // The same thread id shows that Send called the service synchronously on the caller's thread.
    EXPECT_EQ(GetCurrentThreadId(), calls[0].threadId) << "no thread of its own";
    EXPECT_EQ(1, service.Created());
    EXPECT_EQ(0, service.Live()) << "the service object is released after the call";
}

TEST(Transports, EachCallCreatesTheServiceAnewAndOpenSendsNothing)
{
    ServiceStandIn service(L"Service");
    CLegacyTransport transport(GUID{});
    EXPECT_TRUE(transport.Open());
    EXPECT_TRUE(transport.Open());
    EXPECT_TRUE(service.Calls().empty());
    EXPECT_TRUE(transport.Send(SampleRecord));
    EXPECT_TRUE(transport.Send(SampleRecord));
    EXPECT_EQ(2u, service.Calls().size());
    // Two Opens and two Sends each created the service once, giving 4, yet only the Sends recorded
    // calls.
    EXPECT_EQ(4, service.Created());
    EXPECT_EQ(0, service.Live());
}

TEST(Transports, AnEmptyRecordIsNotHandedToTheService)
{
    ServiceStandIn service(L"Service");
    CLegacyTransport transport(GUID{});
    // An empty record returns false without any call reaching the service.
    EXPECT_FALSE(transport.Send({}));
    EXPECT_TRUE(service.Calls().empty());
    EXPECT_EQ(0, service.Live());
}

TEST(Transports, WhatTheServiceAnswersDecides)
{
    struct Case
    {
        const wchar_t* variant; // null: no stand-in to read
        CLSID classId;
        bool opens;
        bool accepted;
        size_t calls;
    };
    const Case cases[] = {
        {L"Service", TelemetryFake::ServiceClass, true, true, 1},
        {L"Hesitant", TelemetryFake::HesitantClass, true, true, 1},
        {L"Refusing", TelemetryFake::RefusingClass, true, false, 1},
        {L"Unsigned", TelemetryFake::UnsignedClass, false, false, 0},
        {nullptr, MissingClass, false, false, 0},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<ServiceStandIn> service;
        if (c.variant != nullptr)
            service = std::make_unique<ServiceStandIn>(c.variant);
        CLegacyTransport transport(c.classId);
        EXPECT_EQ(c.opens, transport.Open()) << (c.variant ? c.variant : L"missing");
        EXPECT_EQ(c.accepted, transport.Send(SampleRecord)) << (c.variant ? c.variant : L"missing");
        if (!service)
            continue;
        EXPECT_EQ(c.calls, service->Calls().size()) << c.variant;
        EXPECT_EQ(0, service->Live()) << c.variant;
    }
}

// The unsigned stand-in also offers the standard class factory: nothing of it is created.
TEST(Transports, AnUntrustedServiceIsCreatedByNoOtherRoad)
{
    ServiceStandIn service(L"Unsigned");
    CLegacyTransport transport(TelemetryFake::UnsignedClass);
    EXPECT_FALSE(transport.Open());
    EXPECT_FALSE(transport.Send(SampleRecord));
    // At least two class-object requests while Created stays 0: the factory was obtained but no
    // instance was made.
    EXPECT_GE(service.ClassObjects(), 2) << "its class object was asked for and judged";
    EXPECT_EQ(0, service.Created());
    EXPECT_TRUE(service.Calls().empty());
}

TEST(Transports, TheNullGuidSelectsTheServicesOwnClass)
{
    ServiceStandIn own(L"Service");
    ServiceStandIn other(L"Hesitant");
    EXPECT_TRUE(CLegacyTransport(GUID{}).Send(SampleRecord));
    EXPECT_EQ(1u, own.Calls().size());
    EXPECT_TRUE(other.Calls().empty());
    EXPECT_TRUE(CLegacyTransport(TelemetryFake::HesitantClass).Send(SampleRecord));
    EXPECT_EQ(1u, own.Calls().size());
    EXPECT_EQ(1u, other.Calls().size());
}

TEST(Transports, AThreadInASingleThreadedApartmentStaysInIt)
{
    ServiceStandIn service(L"Service");
    OnThread(COINIT_APARTMENTTHREADED, true, [&] {
        CLegacyTransport transport(GUID{});
        EXPECT_TRUE(transport.Open());
        EXPECT_TRUE(transport.Send(SampleRecord));
        APTTYPE type = APTTYPE_CURRENT;
        APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
        ASSERT_EQ(S_OK, CoGetApartmentType(&type, &qualifier)) << "the apartment was not left";
        EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << "still single-threaded, not " << type;
        // RPC_E_CHANGED_MODE confirms that the thread is still single-threaded after the
        // transport's calls.
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    });
    const auto calls = service.Calls();
    ASSERT_EQ(1u, calls.size());
    // The call was recorded on the worker thread, not on the test's main thread.
    EXPECT_NE(GetCurrentThreadId(), calls[0].threadId);
}

TEST(Transports, AThreadOutsideAnyApartmentIsLeftAsItWas)
{
    ServiceStandIn service(L"Service");
    OnThread(0, false, [&] {
        CLegacyTransport transport(GUID{});
        EXPECT_TRUE(transport.Send(SampleRecord));
        // Joined and left again: the thread's first own entry is a fresh one.
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        CoUninitialize();
    });
    EXPECT_EQ(1u, service.Calls().size());
}
