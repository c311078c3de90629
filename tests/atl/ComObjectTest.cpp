// Object roots, creators, the cached class object, the object map and the value owners.
#include "platform/atl/AtlCom.h"
#include "platform/atl/AtlComBSTR.h"
#include "platform/atl/AtlComPtr.h"
#include "platform/atl/AtlModule.h"
#include "tests/support/Concurrently.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace
{

// A module object for these tests: its lock count is what the fixture and most tests check, and
// its app-id replacement hook does nothing and reports success.
class TestModule : public ATL::CAtlModule
{
public:
    TestModule() : CAtlModule(GUID_NULL) {}
    HRESULT AddAppIdReplacement(ATL::CRegistrar&) override { return S_OK; }
};
// One module for the whole test program; every test must start and end with its lock count at
// zero.
TestModule g_testModule;

// {4A7E0C11-9B2D-4F63-8E15-7C0D2B9A6E31} and {4A7E0C12-...}
constexpr IID IID_IFirst = {0x4A7E0C11, 0x9B2D, 0x4F63, {0x8E, 0x15, 0x7C, 0x0D, 0x2B, 0x9A, 0x6E, 0x31}};
constexpr IID IID_ISecond = {0x4A7E0C12, 0x9B2D, 0x4F63, {0x8E, 0x15, 0x7C, 0x0D, 0x2B, 0x9A, 0x6E, 0x31}};
constexpr IID IID_IUnoffered = {0x4A7E0C13, 0x9B2D, 0x4F63, {0x8E, 0x15, 0x7C, 0x0D, 0x2B, 0x9A, 0x6E, 0x31}};

// Two interfaces whose methods return different numbers (Which gives 1, Other gives 2), so a test
// can tell which interface a pointer reached.
struct IFirst : public IUnknown
{
    virtual int STDMETHODCALLTYPE Which() = 0;
};
struct ISecond : public IUnknown
{
    virtual int STDMETHODCALLTYPE Other() = 0;
};

// These counters are bumped by the test objects' hooks; SetUp resets them so each test counts only
// its own objects.
std::atomic<int> g_finalConstructs{0};
std::atomic<int> g_finalReleases{0};
// Every Thing's FinalConstruct returns this value, and tests set it to make creation fail or only
// partly succeed.
HRESULT g_finalConstructResult = S_OK;

// An object with two interfaces on the multithreaded root, counting its construct and release
// hooks through the globals above.
class Thing : public IFirst, public ISecond, public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>
{
public:
    static const ATL::InterfaceEntry* Interfaces()
    {
        // The table ends with a null entry, and IFirst is listed first; the first test shows that
        // a query for IUnknown yields that same pointer.
        static const ATL::InterfaceEntry entries[] = {
            ATL::EntryOf<Thing, IFirst>(IID_IFirst), ATL::EntryOf<Thing, ISecond>(IID_ISecond), {nullptr, 0}};
        return entries;
    }
    HRESULT FinalConstruct()
    {
        ++g_finalConstructs;
        return g_finalConstructResult;
    }
    void FinalRelease() { ++g_finalReleases; }
    int STDMETHODCALLTYPE Which() override { return 1; }
    int STDMETHODCALLTYPE Other() override { return 2; }
    void SetInstanceCreator(ATL::CreatorFunction creator) { m_creator = creator; }
    ATL::CreatorFunction m_creator = nullptr;
};

using ThingCreator = ATL::CComCreator<ATL::CComObject<Thing>>;

class ComObjects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_finalConstructs = 0;
        g_finalReleases = 0;
        g_finalConstructResult = S_OK;
        // This is an ASSERT, so a lock leaked by an earlier test stops this one at once instead of
        // skewing its counts.
        ASSERT_EQ(0, g_testModule.GetLockCount());
    }
    void TearDown() override { EXPECT_EQ(0, g_testModule.GetLockCount()); }
};

} // namespace

TEST_F(ComObjects, AnObjectAnswersItsInterfacesAndHoldsOneModuleLock)
{
    ISecond* second = nullptr;
    // A fresh object is asked for its second interface: FinalConstruct runs once, and the live
    // object holds exactly one module lock.
    ASSERT_EQ(S_OK, ThingCreator::CreateInstance(nullptr, IID_ISecond, reinterpret_cast<void**>(&second)));
    EXPECT_EQ(1, g_finalConstructs);
    EXPECT_EQ(1, g_testModule.GetLockCount());
    EXPECT_EQ(2, second->Other());

    void* unknown = nullptr;
    ASSERT_EQ(S_OK, second->QueryInterface(IID_IUnknown, &unknown));
    void* first = nullptr;
    ASSERT_EQ(S_OK, second->QueryInterface(IID_IFirst, &first));
    EXPECT_EQ(first, unknown) << "IUnknown is the first interface";
    EXPECT_EQ(1, static_cast<IFirst*>(first)->Which());
    // The out slot gets a non-null value first, so the check below proves that a failed query
    // writes nullptr over it.
    void* none = &unknown;
    EXPECT_EQ(E_NOINTERFACE, second->QueryInterface(IID_IUnoffered, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, second->QueryInterface(IID_IFirst, nullptr));

    // Dropping the two extra references keeps the lock at one, because the lock follows the object
    // and not each reference. The last Release returns 0 and runs FinalRelease once.
    static_cast<IUnknown*>(unknown)->Release();
    static_cast<IUnknown*>(first)->Release();
    EXPECT_EQ(1, g_testModule.GetLockCount());
    EXPECT_EQ(0u, second->Release());
    EXPECT_EQ(1, g_finalReleases);
}

TEST_F(ComObjects, ACreationThatDoesNotFullySucceedLeavesNoObject)
{
    const struct
    {
        HRESULT finalConstruct;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {E_OUTOFMEMORY, &IID_IFirst, E_OUTOFMEMORY},
        {S_FALSE, &IID_IFirst, S_FALSE},
        {S_OK, &IID_IUnoffered, E_NOINTERFACE},
    };
    // The three cases are a FinalConstruct error, S_FALSE, and an interface the object lacks. Each
    // returns its result unchanged, clears out, destroys the object so that FinalRelease runs, and
    // leaves no lock.
    for (const auto& c : cases)
    {
        g_finalConstructResult = c.finalConstruct;
        const int releases = g_finalReleases;
        // Preset to a non-null address so that a missing write to out would show.
        void* out = &g_finalReleases;
        EXPECT_EQ(c.expected, ThingCreator::CreateInstance(nullptr, *c.iid, &out));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(releases + 1, g_finalReleases) << "destroyed";
        EXPECT_EQ(0, g_testModule.GetLockCount());
    }
    void* out = nullptr;
    // Any non-null outer asks for aggregation, which this creator refuses.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&out);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, ThingCreator::CreateInstance(outer, IID_IFirst, &out));
    EXPECT_EQ(E_POINTER, ThingCreator::CreateInstance(nullptr, IID_IFirst, nullptr));
}

TEST_F(ComObjects, ACachedObjectLocksTheModuleOnlyForReferencesBeyondTheFirst)
{
    IUnknown* cached = nullptr;
    // The class-object wrapper builds one cached object, and its first reference belongs to the
    // cache, so it takes no module lock.
    ASSERT_EQ(S_OK, ATL::CComClassObjectCreator<Thing>::CreateInstance(
                        &ThingCreator::CreateInstance, IID_IUnknown, reinterpret_cast<void**>(&cached)));
    EXPECT_EQ(0, g_testModule.GetLockCount());
    // Going from count 1 to 2 takes one lock, 2 to 3 takes none, 3 to 2 keeps it, and 2 to 1 gives
    // it back. The object lives until the count reaches 0, and only then does FinalRelease run.
    EXPECT_EQ(2u, cached->AddRef());
    EXPECT_EQ(1, g_testModule.GetLockCount());
    EXPECT_EQ(3u, cached->AddRef());
    EXPECT_EQ(1, g_testModule.GetLockCount());
    EXPECT_EQ(2u, cached->Release());
    EXPECT_EQ(1, g_testModule.GetLockCount());
    EXPECT_EQ(1u, cached->Release());
    EXPECT_EQ(0, g_testModule.GetLockCount());
    EXPECT_EQ(0, g_finalReleases);
    EXPECT_EQ(0u, cached->Release());
    EXPECT_EQ(1, g_finalReleases);
}

namespace
{

std::atomic<int> g_classObjectsMade{0};

// Counts each class object the map asks for and sleeps 30 ms, so that concurrent first requests
// overlap inside creation.
HRESULT SlowClassObjectCreator(ATL::CreatorFunction creator, REFIID riid, void** ppv)
{
    ++g_classObjectsMade;
    Sleep(30);
    return ATL::CComClassObjectCreator<Thing>::CreateInstance(creator, riid, ppv);
}

// {4A7E0C20-9B2D-4F63-8E15-7C0D2B9A6E31}
constexpr CLSID CLSID_Thing = {0x4A7E0C20, 0x9B2D, 0x4F63, {0x8E, 0x15, 0x7C, 0x0D, 0x2B, 0x9A, 0x6E, 0x31}};

} // namespace

TEST_F(ComObjects, TheObjectMapMakesOneClassObjectForConcurrentFirstRequests)
{
    g_classObjectsMade = 0;
    // One entry holds the class id, the slow class-object creator and Thing's instance creator;
    // the two remaining fields are left null here.
    ATL::ObjectMapEntry map[] = {
        {&CLSID_Thing, nullptr, &SlowClassObjectCreator, &ThingCreator::CreateInstance, nullptr}};
    {
        // The COM module holds the map's cached class objects for as long as this scope lasts.
        ATL::CAtlComModule comModule(map, g_testModule);
        void* out = &out;
        // An interface id is passed as the class id, so the map has no match: the result is
        // CLASS_E_CLASSNOTAVAILABLE and out is cleared.
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, comModule.GetClassObject(IID_IFirst, IID_IFirst, &out));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(E_POINTER, comModule.GetClassObject(CLSID_Thing, IID_IFirst, nullptr));

        // Sixteen threads ask at once. Results start as E_FAIL, so a thread that never wrote its
        // slot fails the check.
        std::vector<void*> got(16, nullptr);
        std::vector<HRESULT> results(16, E_FAIL);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < got.size(); ++i)
            threads.emplace_back(
                [&, i] { results[i] = comModule.GetClassObject(CLSID_Thing, IID_ISecond, &got[i]); });
        for (std::thread& thread : threads)
            thread.join();
        // There must be exactly one creation, with all 16 results sharing one pointer.
        EXPECT_EQ(1, g_classObjectsMade);
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(S_OK, results[i]);
            EXPECT_EQ(got[0], got[i]);
        }
        // Sixteen outside references still add up to a single lock, which is given back when the
        // last of them goes.
        EXPECT_EQ(1, g_testModule.GetLockCount()) << "outside references hold one lock";
        for (void* p : got)
            static_cast<IUnknown*>(p)->Release();
        EXPECT_EQ(0, g_testModule.GetLockCount());
        EXPECT_EQ(0, g_finalReleases) << "the cache keeps it";
    }
    // Leaving the scope ends the COM module, which releases the cached object and runs its
    // FinalRelease.
    EXPECT_EQ(1, g_finalReleases) << "released when the COM module ends";
}

TEST_F(ComObjects, OwnersReleaseWhatTheyHold)
{
    IFirst* raw = nullptr;
    ASSERT_EQ(S_OK, ThingCreator::CreateInstance(nullptr, IID_IFirst, reinterpret_cast<void**>(&raw)));
    {
        ATL::CComPtr<IFirst> first(raw);
        raw->Release(); // the owner's own reference keeps it alive
        // Copying adds a reference, while moving transfers it and leaves copy empty, so first and
        // moved hold one reference each.
        ATL::CComPtr<IFirst> copy = first;
        ATL::CComPtr<IFirst> moved = std::move(copy);
        EXPECT_FALSE(copy);
        ATL::CComPtr<ISecond> second;
        // QueryInterface fills second with its own reference to the ISecond part of the same
        // object.
        ASSERT_EQ(S_OK, moved.QueryInterface(IID_ISecond, second));
        EXPECT_EQ(2, second->Other());

        ATL::CComVariant value;
        value.vt = VT_UNKNOWN;
        // Detach hands second's reference to the variant without a Release; the variant has to
        // release it on destruction, or FinalRelease would not run at the end of the scope.
        value.punkVal = second.Detach();
        EXPECT_EQ(0, g_finalReleases);
    }
    EXPECT_EQ(1, g_finalReleases) << "pointers and the variant gave back every reference";

    // An empty string is still a real BSTR and not null: the owner tests true and its length is 0.
    ATL::CComBSTR empty(L"");
    ASSERT_TRUE(empty);
    EXPECT_EQ(0u, SysStringLen(empty.get()));
    // Moving into the variant takes over the BSTR and empties the source; Clear frees it and
    // resets the type to VT_EMPTY.
    ATL::CComVariant text(std::move(empty));
    EXPECT_FALSE(empty);
    EXPECT_EQ(VT_BSTR, text.vt);
    EXPECT_EQ(S_OK, text.Clear());
    EXPECT_EQ(VT_EMPTY, text.vt);
}

TEST_F(ComObjects, TheModuleHandsOutTheProcesssInterfaceTable)
{
    // The global interface table needs COM on this thread; the inner scope releases both pointers
    // before CoUninitialize runs.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        ATL::CComPtr<IGlobalInterfaceTable> first;
        ATL::CComPtr<IGlobalInterfaceTable> second;
        ASSERT_EQ(S_OK, g_testModule.GetGITPtr(first.put()));
        ASSERT_EQ(S_OK, g_testModule.GetGITPtr(second.put()));
        EXPECT_EQ(first.get(), second.get()) << "one table per process";
        EXPECT_EQ(E_POINTER, g_testModule.GetGITPtr(nullptr));
    }
    CoUninitialize();
}
