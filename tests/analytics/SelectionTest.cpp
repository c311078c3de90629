// Eight connectors choose their transport at once, making the process's first use of the
// transport-selection mutex.
#include "AnalyticsAPI/SDKConnector.h"
#include "tests/analytics/RecordingTransport.h"
#include "tests/analytics/ServiceStandIn.h"
#include "tests/support/Concurrently.h"
#include "tests/support/MultithreadedApartment.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zarvo::Analytics;

namespace
{

const auto* const g_apartment = ::testing::AddGlobalTestEnvironment(new ZodTest::MultithreadedApartment);

} // namespace

TEST(TransportSelection, ConcurrentFirstUsesChooseOneTransportOneAtATime)
{
    AnalyticsTest::ServiceStandIn service(L"Service");
    // Refuses slowly, so that choices that were not serialised would overlap inside it.
    auto slow = std::make_shared<AnalyticsTest::RecordingTransport>(L"Slow", false);
    slow->openDelay = std::chrono::milliseconds(15);
    AnalyticsTest::RegisteredForScope registered({slow});

    constexpr int Threads = 8;
    std::vector<std::shared_ptr<internal::ITransport>> chosen(Threads);
    ZodTest::RunConcurrently(Threads, [&](int t) {
        CSDKConnector connector;
        if (connector.Initialize())
            chosen[t] = connector.HeldTransport();
    });

    EXPECT_EQ(1, slow->mostInside) << "one choice at a time";
    EXPECT_EQ(Threads, slow->openCalls);
    EXPECT_EQ(Threads, slow->closeCalls);
    for (const auto& transport : chosen)
        EXPECT_EQ(internal::DefaultTransports()[0], transport)
            << "every connector holds the service transport";
    EXPECT_EQ(Threads, service.Created()) << "each choice opened the service once";
    EXPECT_EQ(0, service.Live());
}
