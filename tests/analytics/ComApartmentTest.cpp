// The apartment scope with scripted runtimes, and the fault guard it runs them under.
#include "AnalyticsAPI/ScopedComApartment.h"

#include <gtest/gtest.h>

using namespace Zarvo::Analytics;
using internal::BasicScopedComApartment;
using internal::CallGuardedAgainstAccessViolation;

namespace
{

// A page whose every access faults.
volatile int* NoAccessPage()
{
    // Reserved and committed once per process because the variable is static. PAGE_NOACCESS makes
    // every read and write of the page fault.
    static void* const page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    return static_cast<volatile int*>(page);
}

// The runtime's methods are static, so the test steers them and counts their calls through the
// global g_script.
struct Script
{
    HRESULT answer = S_OK;
    bool faultOnEntry = false;
    bool faultOnExit = false;
    int entries = 0;
    int exits = 0;
};
Script g_script;

struct ScriptedRuntime
{
    static HRESULT Initialize() noexcept
    {
        ++g_script.entries;
        if (g_script.faultOnEntry)
            *NoAccessPage() = 1;
        return g_script.answer;
    }
    static void Uninitialize() noexcept
    {
        ++g_script.exits;
        if (g_script.faultOnExit)
            *NoAccessPage() = 1;
    }
};
using Scope = BasicScopedComApartment<ScriptedRuntime>;

class ComApartment : public ::testing::Test
{
protected:
    // Each test starts with S_OK answers, no faults and zero counts.
    void SetUp() override { g_script = {}; }
};

} // namespace

TEST_F(ComApartment, EntryResultDecidesWhetherTheScopeLeaves)
{
    struct Case
    {
        HRESULT answer;
        bool fault;
        bool entered;
        HRESULT stored;
        int exits;
    };
    // Only S_OK and S_FALSE count as entered, and only an entered scope calls Uninitialize once on
    // destruction.
    const Case cases[] = {
        {S_OK, false, true, S_OK, 1},
        {S_FALSE, false, true, S_FALSE, 1},
        {RPC_E_CHANGED_MODE, false, false, RPC_E_CHANGED_MODE, 0},
        {E_OUTOFMEMORY, false, false, E_OUTOFMEMORY, 0},
        // A faulted entry counts as not made, whatever it would have answered.
        {S_OK, true, false, Scope::FaultedEntry, 0},
    };
    for (const Case& c : cases)
    {
        g_script = {};
        g_script.answer = c.answer;
        g_script.faultOnEntry = c.fault;
        {
            Scope scope;
            EXPECT_EQ(1, g_script.entries);
            EXPECT_EQ(c.entered, scope.Entered()) << std::hex << c.answer;
            EXPECT_EQ(c.stored, scope.Result()) << std::hex << c.answer;
            // An entered scope ignores Enter. A scope that is not entered calls Initialize again,
            // which brings the entry count to two.
            scope.Enter();
            EXPECT_EQ(c.entered ? 1 : 2, g_script.entries) << "an entered scope does not enter again";
            // The scope is still not entered after the second Enter. Making the script fail again
            // keeps it that way, so the destructor exits nothing and the expected exit count stays
            // 0.
            if (!c.entered)
                g_script.faultOnEntry = false, g_script.answer = RPC_E_CHANGED_MODE;
        }
        EXPECT_EQ(c.exits, g_script.exits) << std::hex << c.answer;
    }
}

TEST_F(ComApartment, LeavingIsOnceAndClearsTheResult)
{
    Scope scope;
    ASSERT_TRUE(scope.Entered());
    scope.Leave();
    EXPECT_FALSE(scope.Entered());
    // Leave resets the stored result to S_OK as well as the entered state. The second Leave below
    // reaches Uninitialize no more.
    EXPECT_EQ(S_OK, scope.Result());
    scope.Leave();
    EXPECT_EQ(1, g_script.exits);
}

TEST_F(ComApartment, AFaultedExitCountsAsLeft)
{
    g_script.faultOnExit = true;
    {
        Scope scope;
        // Uninitialize faults here, yet the scope still counts as left.
        scope.Leave();
        EXPECT_FALSE(scope.Entered());
        EXPECT_EQ(1, g_script.exits);
    }
    EXPECT_EQ(1, g_script.exits) << "the destructor does not try again";
}

TEST(FaultGuard, AnAccessViolationEndsOnlyTheGuardedCall)
{
    int progress = 0;
    EXPECT_FALSE(CallGuardedAgainstAccessViolation(
        [](void* context) {
            int& p = *static_cast<int*>(context);
            p = 1;
            *NoAccessPage() = 2;
            p = 3;
        },
        &progress));
    EXPECT_EQ(1, progress) << "the call ended at the fault";

    EXPECT_TRUE(
        CallGuardedAgainstAccessViolation([](void* context) { *static_cast<int*>(context) = 7; }, &progress));
    EXPECT_EQ(7, progress);
    // Repeated faults show that each guarded call recovers and that the guard keeps working after
    // many caught faults.
    for (int i = 0; i < 200; ++i)
        ASSERT_FALSE(CallGuardedAgainstAccessViolation([](void*) { (void)*NoAccessPage(); }, nullptr));
}

TEST(FaultGuard, TheInnermostGuardTakesTheFault)
{
    struct Nesting
    {
        bool innerReturned = true;
    } nesting;
    // The inner guard catches the fault and answers false, so the outer call completes normally
    // and answers true.
    EXPECT_TRUE(CallGuardedAgainstAccessViolation(
        [](void* context) {
            static_cast<Nesting*>(context)->innerReturned =
                CallGuardedAgainstAccessViolation([](void*) { *NoAccessPage() = 1; }, nullptr);
        },
        &nesting));
    EXPECT_FALSE(nesting.innerReturned);
}
