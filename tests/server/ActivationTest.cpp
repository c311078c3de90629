// The class object: the interfaces it offers, its cache, the module lock and the caller check.
// This program is signed by a trusted signer; refused callers are an unsigned module and code
// that lies in no module.
#include "src/appinfo/AppInfoInterfaces.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/Concurrently.h"
#include "tests/support/MultithreadedApartment.h"
#include "trust/KrClassFactory.h"

#include <gtest/gtest.h>

#include <oaidl.h>

#include <atomic>
#include <cstring>
#include <vector>

using ServerTest::Server;

namespace
{

// {95C7E1A6-3F0B-4D82-BE49-D0A63C57F1E8}: described by the type library only.
constexpr IID IID_IZelAppImpl = {
    0x95C7E1A6, 0x3F0B, 0x4D82, {0xBE, 0x49, 0xD0, 0xA6, 0x3C, 0x57, 0xF1, 0xE8}};

// Registers a global environment, so each test here runs with COM set up in a multithreaded
// apartment. The pointer is kept only so that registration happens during static initialization.
const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ZodTest::MultithreadedApartment);

// A function-local static: the server loads on first use and is shared by every test. This is why
// each test must leave CanUnloadNow at S_OK.
Server& TheServer()
{
    static Server server;
    return server;
}

// Records a failure and returns null when GetClassObject does not answer S_OK.
template <typename T> T* ClassObject(REFIID iid)
{
    T* object = nullptr;
    EXPECT_EQ(S_OK, TheServer().GetClassObject(CLSID_ZelAppImpl, iid, reinterpret_cast<void**>(&object)));
    return object;
}

// The reference is released at once, so the pointer returned is fit only for comparison, and only
// while the caller holds another reference to the object.
IUnknown* Identity(IUnknown* object)
{
    IUnknown* unknown = nullptr;
    EXPECT_EQ(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    unknown->Release();
    return unknown;
}

using CreateInstanceSlot = HRESULT(STDMETHODCALLTYPE*)(void* self, REFIID riid, void** ppv);

CreateInstanceSlot SlotOf(void* factory)
{
    // The object's first field points at its method table. Index 3 is the entry after IUnknown's
    // three methods; the tests call it as CreateInstance.
    return (*static_cast<CreateInstanceSlot**>(factory))[3];
}

// Code made at run time, in memory that belongs to no module: calls the function given as the
// fourth argument with the first three.
class RuntimeThunk
{
public:
    RuntimeThunk()
    {
        static const unsigned char code[] = {
            0x48, 0x83, 0xEC, 0x28, // sub rsp, 0x28
            0x41, 0xFF, 0xD1,       // call r9
            0x48, 0x83, 0xC4, 0x28, // add rsp, 0x28
            0xC3,                   // ret
        };
        // A private VirtualAlloc page belongs to no loaded image, so code copied here calls the
        // factory from an address outside every module. If allocation fails, m_page stays null and
        // Ready is false.
        m_page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        if (m_page != nullptr)
            std::memcpy(m_page, code, sizeof(code));
    }
    // Releases the whole page; it is skipped when allocation failed.
    ~RuntimeThunk()
    {
        if (m_page != nullptr)
            VirtualFree(m_page, 0, MEM_RELEASE);
    }
    // Not copyable, so two objects never free the same page.
    RuntimeThunk(const RuntimeThunk&) = delete;
    RuntimeThunk& operator=(const RuntimeThunk&) = delete;

    HRESULT Call(void* factory, REFIID riid, void** ppv) const
    {
        using Thunk = HRESULT(STDMETHODCALLTYPE*)(void*, REFIID, void**, CreateInstanceSlot);
        // The real slot goes in as the fourth argument, which the x64 convention puts in r9. The
        // factory method then runs with a return address inside the page.
        return reinterpret_cast<Thunk>(m_page)(factory, riid, ppv, SlotOf(factory));
    }
    bool Ready() const { return m_page != nullptr; }

private:
    void* m_page = nullptr;
};

class Activation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test at once if the DLL did not load. It also demands S_OK first, so a
        // reference leaked by an earlier test is not blamed on this one.
        ASSERT_TRUE(TheServer().Loaded()) << "server DLL missing";
        ASSERT_EQ(S_OK, TheServer().CanUnloadNow()) << "a test before left a reference";
    }
    // Names the test that left a reference; the next SetUp would otherwise report it under the
    // wrong test.
    void TearDown() override { EXPECT_EQ(S_OK, TheServer().CanUnloadNow()) << "a reference is left"; }
};

} // namespace

TEST_F(Activation, TheClassObjectOffersTheSuiteFactoriesAndNotIClassFactory)
{
    const struct
    {
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IKrClassFactory, S_OK},
        {&IID_IKrClassFactory_PreComponentization, S_OK},
        {&IID_IClassFactory, E_NOINTERFACE},
        {&IID_IDispatch, E_NOINTERFACE},
        {&IID_IKrApplicationInfo, E_NOINTERFACE},
    };
    for (const auto& c : cases)
    {
        // out starts by pointing at itself, so a failing call that does not null it is caught.
        void* out = &out;
        EXPECT_EQ(c.expected, TheServer().GetClassObject(CLSID_ZelAppImpl, *c.iid, &out));
        if (c.expected == S_OK)
            static_cast<IUnknown*>(out)->Release();
        else
            EXPECT_EQ(nullptr, out);
    }
    void* out = &out;
    // An id that is not the class id, here an interface id, gets CLASS_E_CLASSNOTAVAILABLE, and
    // out is nulled.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, TheServer().GetClassObject(IID_IKrClassFactory, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    // A null out pointer gets E_POINTER.
    EXPECT_EQ(E_POINTER, TheServer().GetClassObject(CLSID_ZelAppImpl, IID_IUnknown, nullptr));
}

TEST_F(Activation, OneCachedClassObjectWhoseOutsideReferencesHoldTheModule)
{
    auto* first = ClassObject<IKrClassFactory>(IID_IKrClassFactory);
    ASSERT_NE(nullptr, first);
    // Holding only the class object is enough for CanUnloadNow to answer S_FALSE.
    EXPECT_EQ(S_FALSE, TheServer().CanUnloadNow());
    auto* second = ClassObject<IKrClassFactory_PreComponentization>(IID_IKrClassFactory_PreComponentization);
    ASSERT_NE(nullptr, second);
    // The IUnknown pointers match, so both factory interfaces come from the same cached object.
    EXPECT_EQ(Identity(first), Identity(second)) << "one class object";
    first->Release();
    EXPECT_EQ(S_FALSE, TheServer().CanUnloadNow());
    second->Release();
    EXPECT_EQ(S_OK, TheServer().CanUnloadNow());

    // A live object holds the module after its class object was released.
    first = ClassObject<IKrClassFactory>(IID_IKrClassFactory);
    IKrApplicationInfo* info = nullptr;
    ASSERT_EQ(S_OK, first->CreateInstance(IID_IKrApplicationInfo, reinterpret_cast<void**>(&info)));
    first->Release();
    // The factory is released, yet the created object alone keeps CanUnloadNow at S_FALSE.
    // Releasing it below returns the count to zero for TearDown.
    EXPECT_EQ(S_FALSE, TheServer().CanUnloadNow());
    info->Release();
}

TEST_F(Activation, BothFactoriesCreateTheObjectWithItsFiveInterfaces)
{
    auto* kr = ClassObject<IKrClassFactory>(IID_IKrClassFactory);
    auto* pre = ClassObject<IKrClassFactory_PreComponentization>(IID_IKrClassFactory_PreComponentization);
    ASSERT_TRUE(kr != nullptr && pre != nullptr);
    IUnknown* objects[2] = {};
    ASSERT_EQ(S_OK, kr->CreateInstance(IID_IKrVersion, reinterpret_cast<void**>(&objects[0])));
    ASSERT_EQ(S_OK, pre->CreateInstance(IID_IKrApplicationInfo, reinterpret_cast<void**>(&objects[1])));
    // Each CreateInstance call makes a new object, whichever factory interface is asked.
    EXPECT_NE(Identity(objects[0]), Identity(objects[1])) << "a new object for each call";
    for (IUnknown* object : objects)
    {
        // IKrApplicationInfo comes first, so first holds that interface's pointer for the identity
        // check below.
        const IID* offered[] = {&IID_IKrApplicationInfo, &IID_IKrRecentEventAction, &IID_IKrLogAction,
                                &IID_IKrVersion, &IID_IKrApplicationInfo5};
        void* first = nullptr;
        for (const IID* iid : offered)
        {
            void* out = nullptr;
            ASSERT_EQ(S_OK, object->QueryInterface(*iid, &out));
            if (first == nullptr)
                first = out;
            static_cast<IUnknown*>(out)->Release();
        }
        EXPECT_EQ(first, Identity(object)) << "IUnknown is IKrApplicationInfo";
        // The object answers E_NOINTERFACE for IZelAppImpl, even though the type library describes
        // it, and also for IDispatch and IClassFactory.
        for (const IID* iid : {&IID_IDispatch, &IID_IZelAppImpl, &IID_IClassFactory})
        {
            void* out = &out;
            EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(*iid, &out));
            EXPECT_EQ(nullptr, out);
        }
        object->Release();
    }
    kr->Release();
    pre->Release();
}

TEST_F(Activation, CallersOutsideTrustedModulesAreRefusedBeforeAnyArgumentIsLookedAt)
{
    HMODULE untrusted =
        LoadLibraryW((ZodTest::BuildFolder() + L"\\tests\\fakes\\caller\\UntrustedCaller.dll").c_str());
    ASSERT_NE(nullptr, untrusted);
    using CallFunction = HRESULT(WINAPI*)(void*, REFIID, void**);
    const auto untrustedCall = Vantic::GetProcAddressAs<CallFunction>(untrusted, "CallCreateInstance");
    ASSERT_NE(nullptr, untrustedCall);
    RuntimeThunk thunk;
    ASSERT_TRUE(thunk.Ready());

    auto* kr = ClassObject<IKrClassFactory>(IID_IKrClassFactory);
    auto* pre = ClassObject<IKrClassFactory_PreComponentization>(IID_IKrClassFactory_PreComponentization);
    ASSERT_TRUE(kr != nullptr && pre != nullptr);
    void* factories[] = {static_cast<void*>(kr), static_cast<void*>(pre)};
    // Both factory interfaces share the same check, so each one is tried.
    for (void* factory : factories)
    {
        // The caller check remembers nothing: a trusted call first changes nothing for the others.
        IUnknown* object = nullptr;
        // A call straight from this test module, which is signed, must succeed.
        ASSERT_EQ(S_OK, SlotOf(factory)(factory, IID_IKrApplicationInfo, reinterpret_cast<void**>(&object)));
        object->Release();

        // Refusal must also come with a null out pointer: a refused caller gets E_ACCESSDENIED,
        // not the E_POINTER a trusted caller would get.
        for (const bool nullOut : {false, true})
        {
            void* sentinel = &sentinel;
            void* out = sentinel;
            void** ppv = nullOut ? nullptr : &out;
            EXPECT_EQ(E_ACCESSDENIED, untrustedCall(factory, IID_IKrApplicationInfo, ppv))
                << "unsigned module";
            EXPECT_EQ(sentinel, out) << "out pointer untouched";
            EXPECT_EQ(E_ACCESSDENIED, thunk.Call(factory, IID_IKrApplicationInfo, ppv))
                << "code in no module";
            EXPECT_EQ(sentinel, out) << "out pointer untouched";
        }
    }
    kr->Release();
    pre->Release();
    // No object was made for the refused calls, so releasing the two factories unlocks the module.
    EXPECT_EQ(S_OK, TheServer().CanUnloadNow()) << "nothing was created for the refused callers";
    FreeLibrary(untrusted);
}

TEST_F(Activation, ATrustedCallerWithBadArgumentsGetsTheirErrorAndNoObjectIsLeft)
{
    auto* kr = ClassObject<IKrClassFactory>(IID_IKrClassFactory);
    ASSERT_NE(nullptr, kr);
    // A trusted caller's null out pointer gets E_POINTER.
    EXPECT_EQ(E_POINTER, kr->CreateInstance(IID_IKrApplicationInfo, nullptr));
    void* out = &out;
    // An interface the object lacks gives E_NOINTERFACE with out nulled. TearDown then confirms
    // that no object survived.
    EXPECT_EQ(E_NOINTERFACE, kr->CreateInstance(IID_IDispatch, &out));
    EXPECT_EQ(nullptr, out);
    kr->Release();
}

TEST_F(Activation, SixteenThreadsCreatingAndReleasingLeaveNoLock)
{
    // Atomic, because all sixteen threads may count failures at once.
    std::atomic<int> failures{0};
    // Each thread takes its own class-object reference and runs 40 rounds of create, query and
    // release. TearDown then demands that the module's count is back at zero.
    ZodTest::RunConcurrently(16, [&](int) {
        IKrClassFactory* factory = nullptr;
        if (TheServer().GetClassObject(CLSID_ZelAppImpl, IID_IKrClassFactory,
                                       reinterpret_cast<void**>(&factory)) != S_OK)
        {
            ++failures;
            return;
        }
        for (int i = 0; i < 40; ++i)
        {
            IKrVersion* version = nullptr;
            if (factory->CreateInstance(IID_IKrVersion, reinterpret_cast<void**>(&version)) != S_OK)
            {
                ++failures;
                // On failure version stays null, so the round is skipped instead of using it.
                continue;
            }
            IKrApplicationInfo* info = nullptr;
            if (version->QueryInterface(IID_IKrApplicationInfo, reinterpret_cast<void**>(&info)) == S_OK)
                info->Release();
            version->Release();
        }
        factory->Release();
    });
    EXPECT_EQ(0, failures);
}
