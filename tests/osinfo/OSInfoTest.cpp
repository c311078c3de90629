/*
 * Tests OSInfoProxy's OS classification by plugging in ScriptedVersionTest, which answers version
 * questions from a shared Scenario, and FakeKernelFile, whose ProductVersion text feeds the kernel
 * version. Each Fixture builds a fresh proxy over one scenario and one fake file. The tests keep
 * handles to both, so they can change the scenario afterwards and count loads and questions. The
 * counters show when the proxy evaluates: once after a success, again after a failure or an
 * exception, and once when two threads race. SpinOnce and SearchMinorVersion are also checked on
 * their own, and the last test runs the proxy against the real system.
 */
#include "foundation/OSInfo.h"

#include "foundation/FileVersionInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using Vantic::FileVersionInfo;
using Vantic::KernelFileVersion;
using Vantic::OsPlatformCode;
using Vantic::OsVersionKind;
using Vantic::OsVersionNumbers;
using Vantic::internal::OSInfoProxy;

namespace
{

// What the scripted version test answers.
struct Scenario
{
    // platformId, minor9x and servicePack are the true values that each question is compared
    // against.
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    // The minor version a Win9x search should find; each asked minor is compared against it with
    // VER_LESS or VER_EQUAL.
    DWORD minor9x = 0;
    // The only service pack that an equality probe answers yes to.
    WORD servicePack = 0;
    // Returned for a true answer; a test sets it to 2 to show that only a result of 1 counts as
    // yes.
    BOOL yes = 1;
    // Counts every VerifyVersionInfo call, so tests can see whether the proxy asked again.
    std::atomic<int> questions{0};
    // Counts calls with an unexpected record size or an unhandled type; the classification tests
    // expect zero.
    std::atomic<int> badRecords{0};
    // The largest service pack any probe asked about, updated on each VER_SERVICEPACKMAJOR
    // question.
    std::atomic<WORD> highestServicePackAsked{0};
};

// The version test as a template parameter: answers from a scenario instead of the system.
class ScriptedVersionTest
{
public:
    // Without an argument each instance gets its own scenario; tests pass a shared one so they can
    // read its counters.
    ScriptedVersionTest() : m_scenario(std::make_shared<Scenario>()) {}
    explicit ScriptedVersionTest(std::shared_ptr<Scenario> scenario) : m_scenario(std::move(scenario)) {}

    // Answers one type bit per call: it reads the condition the mask holds for that type and
    // compares the record's field with the scenario.
    BOOL VerifyVersionInfo(OSVERSIONINFOEXW* info, DWORD type, DWORDLONG mask)
    {
        Scenario& s = *m_scenario;
        ++s.questions;
        if (info->dwOSVersionInfoSize != 284)
            ++s.badRecords;
        // The mask holds three condition bits per type, at three times the index of the type's
        // lowest set bit: for VER_PLATFORMID (0x8) the index is 3, so its condition sits in bits 9
        // to 11.
        const int index = __builtin_ctz(type);
        const BYTE condition = static_cast<BYTE>((mask >> (3 * index)) & 7);
        bool answer = false;
        switch (type)
        {
        case VER_PLATFORMID:
            // Only an equality question can match the platform.
            answer = condition == VER_EQUAL && info->dwPlatformId == s.platformId;
            break;
        case VER_MINORVERSION:
            // VER_LESS asks whether the true minor is below the asked one, which lets a search
            // narrow its range; any other condition answers no.
            answer = condition == VER_LESS    ? s.minor9x < info->dwMinorVersion
                     : condition == VER_EQUAL ? s.minor9x == info->dwMinorVersion
                                              : false;
            break;
        case VER_SERVICEPACKMAJOR:
            if (info->wServicePackMajor > s.highestServicePackAsked)
                s.highestServicePackAsked = info->wServicePackMajor;
            answer = condition == VER_EQUAL && info->wServicePackMajor == s.servicePack;
            break;
        // A type with more than one bit set, or any other type, lands here and counts as bad.
        default:
            ++s.badRecords;
        }
        // A true answer returns the scenario's yes value, and a false one returns zero.
        return answer ? s.yes : 0;
    }

private:
    std::shared_ptr<Scenario> m_scenario;
};

// Stands in for kernel32.dll's version resource.
class FakeKernelFile : public FileVersionInfo
{
public:
    explicit FakeKernelFile(std::wstring productVersion, bool loads = true)
        : productVersion(std::move(productVersion)), loads(loads)
    {
    }

    // Counts each attempt before sleeping or throwing, so an attempt that throws still counts;
    // loadedName records which file the proxy asked for.
    bool Load(const std::wstring& fileName) override
    {
        const int attempt = ++loadCount;
        loadedName = fileName;
        if (loadDelayMs != 0)
            Sleep(loadDelayMs);
        // Only the first attempt throws, so a later retry by another call or thread goes through.
        if (throwOnFirstLoad && attempt == 1)
            throw std::runtime_error("first read fails");
        return loads;
    }

    std::wstring QueryValue(const std::wstring& key) const override
    {
        // Any other key reads as empty.
        return key == L"ProductVersion" ? productVersion : std::wstring();
    }

    std::wstring productVersion;
    bool loads;
    // Atomic because the threaded tests load from two threads.
    std::atomic<int> loadCount{0};
    std::wstring loadedName;
    DWORD loadDelayMs = 0;
    bool throwOnFirstLoad = false;
};

using Proxy = OSInfoProxy<ScriptedVersionTest>;

// Creates the scenario and the fake file first and then a proxy holding both, so a test keeps
// shared handles it can inspect or change once the proxy exists.
struct Fixture
{
    std::shared_ptr<Scenario> scenario = std::make_shared<Scenario>();
    std::shared_ptr<FakeKernelFile> kernel;
    std::unique_ptr<Proxy> proxy;

    Fixture(DWORD platformId, const wchar_t* productVersion, WORD servicePack = 0, DWORD minor9x = 0)
    {
        scenario->platformId = platformId;
        scenario->servicePack = servicePack;
        scenario->minor9x = minor9x;
        kernel = std::make_shared<FakeKernelFile>(productVersion);
        proxy = std::make_unique<Proxy>(ScriptedVersionTest(scenario), kernel);
    }
};

// Checks the answers after a failed evaluation: kind 0, platform code 2, false from each bool
// getter, and out values reset to zero.
void ExpectDefaults(Proxy& proxy)
{
    EXPECT_EQ(0, proxy.GetVersionKind());
    EXPECT_EQ(2, proxy.GetPlatformCode());
    // The out values start non-zero, so the zeros below prove that the getter overwrote them.
    OsVersionNumbers numbers = {7, 7, 7};
    EXPECT_FALSE(proxy.GetVersionNumbers(numbers));
    EXPECT_EQ(0u, numbers.major);
    EXPECT_EQ(0u, numbers.minor);
    EXPECT_EQ(0u, numbers.servicePackMajor);
    OsVersionKind kind = Vantic::OsVersionWin10;
    OsPlatformCode code = Vantic::OsPlatformCurrent;
    EXPECT_FALSE(proxy.GetVersionKindAndPlatform(kind, code));
    EXPECT_EQ(0, kind);
    EXPECT_EQ(2, code);
    KernelFileVersion kernel = {7, 7, 7, 7};
    EXPECT_FALSE(proxy.GetKernelFileVersion(kernel));
    EXPECT_EQ(0u, kernel.major + kernel.minor + kernel.build + kernel.revision);
}

// Each row gives a ProductVersion and the true service pack, then the expected kind, platform
// code, version numbers, reported service pack and kernel version.
TEST(OSInfoProxy, NtClassification)
{
    struct Case
    {
        const wchar_t* productVersion;
        WORD servicePack;
        int kind;
        int platformCode;
        uint32_t major, minor;
        uint16_t reportedServicePack;
        bool numbersOk;
        KernelFileVersion kernel;
    };
    const Case cases[] = {
        {L"10.0.2.3", 0, 11, 1, 10, 0, 0, true, {10, 0, 2, 3}},
        {L"6.1.2.3", 1, 8, 1, 6, 1, 1, true, {6, 1, 2, 3}},
        {L"6.1.7601.1", 2, 8, 1, 6, 1, 0, true, {6, 1, 7601, 1}}, // probed from 1 only
        {L"5.0.2.3", 0, 4, 0, 5, 0, 0, true, {5, 0, 2, 3}},
        {L"5.0.2195.0", 4, 4, 0, 5, 0, 4, true, {5, 0, 2195, 0}},
        {L"5.1.2600.0", 3, 6, 1, 5, 1, 3, true, {5, 1, 2600, 0}},
        {L"5.2.3790.0", 2, 6, 1, 5, 2, 2, true, {5, 2, 3790, 0}},
        {L"6.0.6002.0", 2, 7, 1, 6, 0, 2, true, {6, 0, 6002, 0}},
        {L"6.0.6000.0", 3, 7, 1, 6, 0, 0, true, {6, 0, 6000, 0}}, // probed from 2 only
        {L"6.2.9200.0", 1, 9, 1, 6, 2, 0, true, {6, 2, 9200, 0}}, // not probed
        {L"6.3.9600.0", 0, 10, 1, 6, 3, 0, true, {6, 3, 9600, 0}},
        {L"6.4.1.0", 0, 10, 1, 6, 4, 0, true, {6, 4, 1, 0}},
        {L"4.0.1381.0", 6, 3, 0, 4, 0, 0, true, {4, 0, 1381, 0}},
        {L"3.51", 0, 3, 0, 3, 51, 0, true, {3, 51, 0, 0}},
        {L"11.0", 0, 12, 1, 11, 0, 0, false, {11, 0, 0, 0}},
        {L"7.0.1.1", 0, 12, 1, 7, 0, 0, false, {7, 0, 1, 1}},
        {L"9.1.1.1", 0, 12, 1, 9, 1, 0, false, {9, 1, 1, 1}},
        {L"6.1", 0, 8, 1, 6, 1, 0, true, {6, 1, 0, 0}},
        {L"10.0.19041.1.7", 0, 11, 1, 10, 0, 0, true, {10, 0, 19041, 1}},
        {L" 10. 0", 0, 11, 1, 10, 0, 0, true, {10, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.productVersion)));
        Fixture f(VER_PLATFORM_WIN32_NT, c.productVersion, c.servicePack);
        EXPECT_EQ(c.kind, f.proxy->GetVersionKind());
        EXPECT_EQ(c.platformCode, f.proxy->GetPlatformCode());
        OsVersionNumbers numbers = {};
        EXPECT_EQ(c.numbersOk, f.proxy->GetVersionNumbers(numbers));
        EXPECT_EQ(c.major, numbers.major);
        EXPECT_EQ(c.minor, numbers.minor);
        EXPECT_EQ(c.reportedServicePack, numbers.servicePackMajor);
        OsVersionKind kind{};
        OsPlatformCode code{};
        // Succeeds on every row, including those where GetVersionNumbers returns false.
        EXPECT_TRUE(f.proxy->GetVersionKindAndPlatform(kind, code));
        EXPECT_EQ(c.kind, kind);
        EXPECT_EQ(c.platformCode, code);
        KernelFileVersion kernel = {};
        EXPECT_TRUE(f.proxy->GetKernelFileVersion(kernel));
        EXPECT_EQ(c.kernel.major, kernel.major);
        EXPECT_EQ(c.kernel.minor, kernel.minor);
        EXPECT_EQ(c.kernel.build, kernel.build);
        EXPECT_EQ(c.kernel.revision, kernel.revision);
        EXPECT_EQ(L"kernel32.dll", f.kernel->loadedName);
        EXPECT_EQ(0, f.scenario->badRecords);
    }
}

// With the true pack at 0, highestAsked is the largest pack probed for each release. A 0 means no
// probe above zero, as for 6.2, 10.0 and 4.0.
TEST(OSInfoProxy, ServicePackProbesStartWhereTheReleaseEnds)
{
    struct Case
    {
        const wchar_t* productVersion;
        WORD highestAsked;
    };
    const Case cases[] = {{L"5.0.1.1", 4}, {L"5.1.1.1", 3},  {L"6.0.1.1", 2}, {L"6.1.1.1", 1},
                          {L"6.2.1.1", 0}, {L"10.0.1.1", 0}, {L"4.0.1.1", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.productVersion)));
        Fixture f(VER_PLATFORM_WIN32_NT, c.productVersion, 0);
        // Only the evaluation matters here, not the kind it returns.
        f.proxy->GetVersionKind();
        EXPECT_EQ(c.highestAsked, f.scenario->highestServicePackAsked.load());
    }
}

// The minor found by the search decides the kind: 0 gives 1, 1 to 89 give 2, and 90 to 103 give 5.
// The major is reported as 4, and the kernel build comes from the file text.
TEST(OSInfoProxy, Win9xClassification)
{
    struct Case
    {
        DWORD minor;
        int kind;
    };
    const Case cases[] = {{0, 1}, {1, 2}, {10, 2}, {89, 2}, {90, 5}, {99, 5}, {103, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.minor);
        Fixture f(VER_PLATFORM_WIN32_WINDOWS, L"4.10.1998.0", 0, c.minor);
        EXPECT_EQ(c.kind, f.proxy->GetVersionKind());
        EXPECT_EQ(0, f.proxy->GetPlatformCode());
        OsVersionNumbers numbers = {};
        EXPECT_TRUE(f.proxy->GetVersionNumbers(numbers));
        EXPECT_EQ(4u, numbers.major);
        EXPECT_EQ(c.minor, numbers.minor);
        EXPECT_EQ(0u, numbers.servicePackMajor);
        KernelFileVersion kernel = {};
        EXPECT_TRUE(f.proxy->GetKernelFileVersion(kernel));
        EXPECT_EQ(1998u, kernel.build);
    }
}

TEST(OSInfoProxy, FailedEvaluationsAnswerDefaultsAndRetry)
{
    struct Case
    {
        const char* what;
        DWORD platformId;
        const wchar_t* productVersion;
        bool loads;
        DWORD minor9x;
        BOOL yes;
    };
    // Each row breaks the evaluation one way: no resource, empty text, an unknown platform, a
    // Win9x minor outside the accepted range, or a yes of 2.
    const Case cases[] = {
        {"no version resource", VER_PLATFORM_WIN32_NT, L"10.0.1.1", false, 0, 1},
        {"empty product version", VER_PLATFORM_WIN32_NT, L"", true, 0, 1},
        {"neither platform", 3, L"10.0.1.1", true, 0, 1},
        {"9x minor 100", VER_PLATFORM_WIN32_WINDOWS, L"4.0.0.0", true, 100, 1},
        {"9x minor 104", VER_PLATFORM_WIN32_WINDOWS, L"4.0.0.0", true, 104, 1},
        {"9x minor 250", VER_PLATFORM_WIN32_WINDOWS, L"4.0.0.0", true, 250, 1},
        // Only a result of exactly 1 is a yes.
        {"yes answered as 2", VER_PLATFORM_WIN32_NT, L"10.0.1.1", true, 0, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f(c.platformId, c.productVersion, 0, c.minor9x);
        // Set after construction because Fixture takes neither value.
        f.kernel->loads = c.loads;
        f.scenario->yes = c.yes;
        ExpectDefaults(*f.proxy);
        // Every one of the five classification getters tried again.
        EXPECT_EQ(5, f.kernel->loadCount);
    }
}

TEST(OSInfoProxy, EvaluatesOnceAfterSuccess)
{
    Fixture f(VER_PLATFORM_WIN32_NT, L"6.1.7601.0", 1);
    EXPECT_EQ(8, f.proxy->GetVersionKind());
    // Snapshot after the first evaluation; the later getters must not ask again.
    const int questions = f.scenario->questions;
    EXPECT_EQ(1, f.proxy->GetPlatformCode());
    OsVersionNumbers numbers = {};
    EXPECT_TRUE(f.proxy->GetVersionNumbers(numbers));
    KernelFileVersion kernel = {};
    EXPECT_TRUE(f.proxy->GetKernelFileVersion(kernel));
    EXPECT_EQ(1, f.kernel->loadCount);
    EXPECT_EQ(questions, f.scenario->questions);

    // A second proxy evaluates on its own.
    Proxy other(ScriptedVersionTest(f.scenario), f.kernel);
    EXPECT_EQ(8, other.GetVersionKind());
    // The second proxy shares the file and the scenario, so its load shows that each proxy keeps
    // its own cache.
    EXPECT_EQ(2, f.kernel->loadCount);
}

// IsNtPlatform and IsPlatformId ask the version test on every call instead of using the cached
// evaluation, so a changed scenario shows at once. They never load the kernel file.
TEST(OSInfoProxy, PlatformTestsAskEveryTime)
{
    Fixture f(VER_PLATFORM_WIN32_NT, L"10.0.1.1");
    EXPECT_TRUE(f.proxy->IsNtPlatform());
    EXPECT_TRUE(f.proxy->IsPlatformId(VER_PLATFORM_WIN32_NT));
    EXPECT_FALSE(f.proxy->IsPlatformId(VER_PLATFORM_WIN32_WINDOWS));
    f.scenario->platformId = VER_PLATFORM_WIN32_WINDOWS;
    EXPECT_FALSE(f.proxy->IsNtPlatform());
    EXPECT_EQ(0, f.kernel->loadCount);
}

// Malformed or out-of-range text makes the standard conversion exceptions escape the getter
// instead of falling back to defaults.
TEST(OSInfoProxy, NumberConversionErrorsReachTheCaller)
{
    struct Case
    {
        const wchar_t* productVersion;
        bool outOfRange;
    };
    // 4294967296 is one past the largest 32-bit value.
    const Case cases[] = {{L"abc.1", false}, {L"10.x", false}, {L"10..1", false}, {L"4294967296.0", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.productVersion)));
        Fixture f(VER_PLATFORM_WIN32_NT, c.productVersion);
        if (c.outOfRange)
            EXPECT_THROW(f.proxy->GetVersionKind(), std::out_of_range);
        else
            EXPECT_THROW(f.proxy->GetVersionKind(), std::invalid_argument);
        // The once word went back to idle: the next call evaluates again instead of waiting.
        EXPECT_ANY_THROW(f.proxy->GetPlatformCode());
        // One load per call, because a throw leaves nothing cached.
        EXPECT_EQ(2, f.kernel->loadCount);
    }
}

// The boundary value 4294967295 still converts without an out_of_range error.
TEST(OSInfoProxy, LargestThirtyTwoBitNumberConverts)
{
    Fixture f(VER_PLATFORM_WIN32_NT, L"10.0.4294967295.0");
    KernelFileVersion kernel = {};
    EXPECT_TRUE(f.proxy->GetKernelFileVersion(kernel));
    EXPECT_EQ(4294967295u, kernel.build);
}

TEST(OSInfoProxy, TwoThreadsOnAFreshProxyEvaluateOnce)
{
    Fixture f(VER_PLATFORM_WIN32_NT, L"10.0.2.3");
    f.kernel->loadDelayMs = 100; // keeps the first evaluation running while the second thread arrives
    std::atomic<int> ready{0};
    int kinds[2] = {-1, -1};
    // Each thread spins until both have arrived, so their calls overlap.
    auto worker = [&](int i) {
        ++ready;
        while (ready < 2)
            YieldProcessor();
        kinds[i] = f.proxy->GetVersionKind();
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(11, kinds[0]);
    EXPECT_EQ(11, kinds[1]);
    EXPECT_EQ(1, f.kernel->loadCount);
    // Platform 1, then platform 2; no service-pack probe for 10.
    EXPECT_EQ(2, f.scenario->questions);
}

TEST(OSInfoProxy, WaitingThreadTakesOverWhenTheEvaluationThrows)
{
    Fixture f(VER_PLATFORM_WIN32_NT, L"10.0.2.3");
    f.kernel->loadDelayMs = 100;
    f.kernel->throwOnFirstLoad = true;
    std::atomic<bool> firstThrew{false};
    int secondKind = -1;
    std::thread first([&] {
        try
        {
            f.proxy->GetVersionKind();
        }
        catch (const std::runtime_error&)
        {
            firstThrew = true;
        }
    });
    // Waits until the first thread is inside Load, where it sleeps before throwing, so the second
    // thread arrives while evaluation is in progress.
    while (f.kernel->loadCount == 0)
        Sleep(1);
    // Finds the word taken and spins until the first thread gives it back.
    std::thread second([&] { secondKind = f.proxy->GetVersionKind(); });
    first.join();
    second.join();
    EXPECT_TRUE(firstThrew);
    EXPECT_EQ(11, secondKind);
    // One load by the first thread that threw, and one by the second thread after it takes over.
    EXPECT_EQ(2, f.kernel->loadCount);
}

// The word stays 0 while the function returns false and becomes 2 after it returns true; from then
// on the function doesn't run. A throw leaves the word at 0 and reaches the caller.
TEST(SpinOnce, ResultsDecideTheWord)
{
    volatile LONG word = 0;
    int runs = 0;
    Vantic::internal::SpinOnce(&word, [&] { return ++runs, false; });
    EXPECT_EQ(0, word);
    Vantic::internal::SpinOnce(&word, [&] { return ++runs, true; });
    EXPECT_EQ(2, word);
    Vantic::internal::SpinOnce(&word, [&] { return ++runs, true; });
    EXPECT_EQ(2, runs);

    volatile LONG thrown = 0;
    EXPECT_THROW(Vantic::internal::SpinOnce(&thrown, []() -> bool { throw std::logic_error("x"); }),
                 std::logic_error);
    EXPECT_EQ(0, thrown);
}

// The first callback answers whether the true minor is below the guess, the second whether it
// equals it. With a limit of 100, every minor up to 103 is found and anything higher reports 100,
// in at most 17 questions.
TEST(SearchMinorVersion, FindsEveryMinorUpToTheRoundedLimit)
{
    for (uint32_t actual = 0; actual <= 130; ++actual)
    {
        // Starts away from any valid answer, so the check proves the search wrote the result.
        uint32_t found = 12345;
        int questions = 0;
        Vantic::internal::SearchMinorVersion(
            found, 100, [&](uint32_t v) { return ++questions, actual < v; },
            [&](uint32_t v) { return ++questions, actual == v; });
        EXPECT_EQ(actual <= 103 ? actual : 100u, found) << "minor " << actual;
        EXPECT_LE(questions, 17) << "minor " << actual;
    }
}

TEST(OSInfoProxy, RealSystem)
{
    OSInfoProxy<Vantic::WinOSVersionAPI> proxy;
    EXPECT_TRUE(proxy.IsNtPlatform());
    EXPECT_FALSE(proxy.IsPlatformId(VER_PLATFORM_WIN32_WINDOWS));
    // A 64-bit process never runs under WOW64.
    EXPECT_FALSE(proxy.IsWow64());

    Vantic::SystemFileVersionInfo file;
    ASSERT_TRUE(file.Load(L"kernel32.dll"));
    unsigned parts[4] = {};
    // Reads kernel32.dll's ProductVersion separately to compare with the proxy; at least major and
    // minor must parse, and unparsed parts stay zero.
    ASSERT_GE(swscanf(file.QueryValue(L"ProductVersion").c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1],
                      &parts[2], &parts[3]),
              2);
    KernelFileVersion kernel = {};
    ASSERT_TRUE(proxy.GetKernelFileVersion(kernel));
    EXPECT_EQ(parts[0], kernel.major);
    EXPECT_EQ(parts[1], kernel.minor);
    EXPECT_EQ(parts[2], kernel.build);
    EXPECT_EQ(parts[3], kernel.revision);
    EXPECT_EQ(1, proxy.GetPlatformCode());
    // Major 10 must classify as 11, and any other system as at least 6.
    if (kernel.major == 10)
        EXPECT_EQ(11, proxy.GetVersionKind());
    else
        EXPECT_GE(proxy.GetVersionKind(), 6);
}

} // namespace
