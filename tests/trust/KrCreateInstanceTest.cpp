// Creation through the suite's factory interfaces against real in-process servers: server A is
// signed by a suite signer, server B is unsigned.
#include "trust/KrCreateInstance.h"
#include "trust/KrClassFactory.h"
#include "trust/ModuleLookup.h"

#include "tests/fakes/krserver/KrTestServer.h"
#include "tests/support/LoadedExport.h"
#include "tests/support/MultithreadedApartment.h"
#include "tests/trust/TrustCheckSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace CodeTrust;

using namespace KrTest;
using namespace TrustTest;

namespace
{

// Without validation settings the own signer check alone decides.
class Apartment : public ZodTest::MultithreadedApartment
{
public:
    // Removes any stored validation settings before entering the apartment, so every test in this
    // program is decided by the signer check alone; the settings object is kept until TearDown.
    void SetUp() override
    {
        settings = std::make_unique<BrivaneSettings>();
        settings->Remove();
        MultithreadedApartment::SetUp();
    }
    void TearDown() override
    {
        // Leaves the apartment first, the reverse of SetUp, and only then drops the settings
        // object.
        MultithreadedApartment::TearDown();
        settings.reset();
    }
    std::unique_ptr<BrivaneSettings> settings;
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Apartment);

// The state of the server at that path, loaded the way COM loads it.
ServerState& State(const std::wstring& path)
{
    // Loads the server's KrTestServerState export; when the module or the export cannot be found,
    // one shared static fallback holding -1, -1 and null is returned instead.
    const auto get = ZodTest::LoadedExport<KrTestServerStateFunction>(path, "KrTestServerState");
    static ServerState none = {-1, -1, nullptr};
    return get ? *get() : none;
}

// An outer object that notices any use.
class Outer final : public IUnknown
{
public:
    // Every method bumps uses, so a test can prove the outer object was never touched by checking
    // that uses is still 0; QueryInterface always refuses.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        ++uses;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The returned counts are fixed, not a real reference count; only the increment of uses
    // matters.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++uses, 2; }
    ULONG STDMETHODCALLTYPE Release() override { return ++uses, 1; }
    int uses = 0;
};

// Asks the object how the test server created it; gives 0 when the object is null or lacks
// IKrTestObject.
DWORD Through(IUnknown* object)
{
    IKrTestObject* probe = nullptr;
    if (object == nullptr ||
        FAILED(object->QueryInterface(IID_IKrTestObject, reinterpret_cast<void**>(&probe))))
        return 0;
    DWORD through = 0;
    probe->GetCreatedThrough(&through);
    probe->Release();
    return through;
}

constexpr DWORD Inproc = CLSCTX_INPROC_SERVER;

} // namespace

// A null out pointer is refused with E_POINTER whether the last argument is 0 or 1, and also by
// the NoAuth form.
TEST(KrCreateInstance, NullOutPointer)
{
    const CLSID clsid = ClassId(ServerA, FactoryKind::Both);
    EXPECT_EQ(E_POINTER, KrCreateInstance(clsid, nullptr, Inproc, IID_IUnknown, nullptr, 0));
    EXPECT_EQ(E_POINTER, KrCreateInstance(clsid, nullptr, Inproc, IID_IUnknown, nullptr, 1));
    EXPECT_EQ(E_POINTER, KrCreateInstanceNoAuth(clsid, nullptr, Inproc, IID_IUnknown, nullptr));
}

// With a last argument of 0 the call behaves like plain creation: the outer object reaches the
// class object, which refuses aggregation, and a failed call must null the out pointer.
TEST(KrCreateInstance, VerifyZeroIsPlainCoCreateInstanceWithTheOuterObject)
{
    ServerState& state = State(SignedServerPath());
    const CLSID plain = ClassId(ServerA, FactoryKind::ClassFactory);
    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, KrCreateInstance(plain, nullptr, Inproc, IID_IKrTestObject,
                                     reinterpret_cast<void**>(&object), 0));
    EXPECT_EQ(static_cast<DWORD>(CreatedThrough::ClassFactory), Through(object));
    object->Release();

    Outer outer;
    // Preset to a non-null value so the test proves the failing call clears it.
    object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              KrCreateInstance(plain, &outer, Inproc, IID_IUnknown, reinterpret_cast<void**>(&object), 0));
    EXPECT_EQ(&outer, state.lastOuter) << "the outer object reaches the class object";
    EXPECT_EQ(nullptr, object);

    // A suite class object offers no IClassFactory, so plain creation cannot reach it.
    EXPECT_EQ(E_NOINTERFACE, KrCreateInstance(ClassId(ServerA, FactoryKind::Both), nullptr, Inproc,
                                              IID_IUnknown, reinterpret_cast<void**>(&object), 0));
}

// With a last argument of 1, a signed server creates through either suite factory interface, the
// outer object is never forwarded, and exactly one object is made per call.
TEST(KrCreateInstance, TrustedServerThroughEitherFactoryInterface)
{
    ServerState& state = State(SignedServerPath());
    struct Case
    {
        FactoryKind kind;
        CreatedThrough through;
    } cases[] = {
        {FactoryKind::Both, CreatedThrough::KrClassFactory}, // asked first
        {FactoryKind::PreComponentization, CreatedThrough::PreComponentization},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Outer outer;
        IUnknown* object = nullptr;
        // Snapshot of the server's creation counter, compared after the call to show exactly one
        // new object.
        const LONG created = state.created;
        ASSERT_EQ(S_OK, KrCreateInstance(ClassId(ServerA, c.kind), &outer, Inproc, IID_IKrTestObject,
                                         reinterpret_cast<void**>(&object), 1));
        EXPECT_EQ(static_cast<DWORD>(c.through), Through(object));
        EXPECT_EQ(created + 1, state.created);
        EXPECT_EQ(0, outer.uses) << "the outer object is not passed on";
        object->Release();
    }
}

// Each factory kind on the unsigned server is refused with E_ACCESSDENIED before anything is made:
// the counter is unchanged and the out pointer is nulled.
TEST(KrCreateInstance, UntrustedServerCreatesNothing)
{
    ServerState& state = State(UnsignedServerPath());
    // Rejects the fallback state, whose counter is -1, which would make the unchanged-counter
    // check meaningless.
    ASSERT_GE(state.created, 0);
    for (FactoryKind kind : {FactoryKind::Both, FactoryKind::PreComponentization})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        const LONG created = state.created;
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_ACCESSDENIED,
                  KrCreateInstance(ClassId(ServerB, kind), nullptr, Inproc, IID_IUnknown, &object, 1));
        EXPECT_EQ(nullptr, object);
        EXPECT_EQ(created, state.created);
    }
}

// A class object that offers only IClassFactory yields E_NOINTERFACE with and without the check
// and creates nothing; an unregistered class id gives REGDB_E_CLASSNOTREG from both forms.
TEST(KrCreateInstance, ClassObjectWithoutSuiteInterfaces)
{
    ServerState& state = State(SignedServerPath());
    const LONG created = state.created;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, KrCreateInstance(ClassId(ServerA, FactoryKind::ClassFactory), nullptr, Inproc,
                                              IID_IUnknown, &object, 1));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(E_NOINTERFACE, KrCreateInstanceNoAuth(ClassId(ServerA, FactoryKind::ClassFactory), nullptr,
                                                    Inproc, IID_IUnknown, &object));
    EXPECT_EQ(created, state.created);

    const CLSID unknown = ClassId(0xF0, FactoryKind::Both);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, KrCreateInstance(unknown, nullptr, Inproc, IID_IUnknown, &object, 1));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, KrCreateInstanceNoAuth(unknown, nullptr, Inproc, IID_IUnknown, &object));
}

// The object is made but lacks the interface asked for, so the call fails; an unchanged live count
// shows the object was released inside the call.
TEST(KrCreateInstance, ObjectWithoutTheInterfaceAsked)
{
    ServerState& state = State(SignedServerPath());
    const LONG live = state.live;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, KrCreateInstance(ClassId(ServerA, FactoryKind::Both), nullptr, Inproc,
                                              IID_IClassFactory, &object, 1));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(live, state.live) << "the object made for the call is gone again";
}

// A suite class object of this program whose function table is a copy in memory of no module, its
// first entry a jump there to the real QueryInterface: the lookup finds no module for its code.
class ThunkedClassObject final : public IKrClassFactory
{
public:
    // Copies four table entries (the three IUnknown methods and CreateInstance overridden here)
    // into a fresh executable page, puts a thunk at offset 64 as the first entry, and points this
    // object at the copy. Calls still reach the real methods. When VirtualAlloc fails, the object
    // keeps its own table and Ready reports false.
    ThunkedClassObject()
        : m_memory(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))
    {
        if (m_memory == nullptr)
            return;
        auto** table = static_cast<void**>(m_memory);
        void* const* original = *reinterpret_cast<void* const* const*>(this);
        for (int i = 0; i < 4; ++i)
            table[i] = original[i];
        // movabs rax, <QueryInterface>; jmp rax
        auto* thunk = static_cast<unsigned char*>(m_memory) + 64;
        thunk[0] = 0x48;
        thunk[1] = 0xB8;
        std::memcpy(thunk + 2, &original[0], sizeof(void*));
        thunk[10] = 0xFF;
        thunk[11] = 0xE0;
        // Makes sure the bytes just written are the ones the processor executes.
        FlushInstructionCache(GetCurrentProcess(), thunk, 12);
        table[0] = thunk;
        *reinterpret_cast<void***>(this) = table;
    }
    // Frees the page that holds both the copied table and the thunk, so the object must not be
    // called after this.
    ~ThunkedClassObject()
    {
        if (m_memory != nullptr)
            VirtualFree(m_memory, 0, MEM_RELEASE);
    }
    ThunkedClassObject(const ThunkedClassObject&) = delete;
    ThunkedClassObject& operator=(const ThunkedClassObject&) = delete;

    bool Ready() const { return m_memory != nullptr; }
    const void* Thunk() const { return static_cast<const unsigned char*>(m_memory) + 64; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IKrClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IKrClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    // Never deletes: the object lives on the test's stack, and the count only balances AddRef.
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&m_refs); }
    // Counts the call before anything else, so a test can prove that the check stopped creation
    // before reaching this method; the new object is the factory itself.
    HRESULT STDMETHODCALLTYPE CreateInstance(REFIID, void** ppv) override
    {
        ++created;
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }

    int created = 0;

private:
    void* m_memory;
    LONG m_refs = 1;
};

// The check refuses creation because the class object's code address resolves to no module; the
// NoAuth call then succeeds with the same object.
TEST(KrCreateInstance, ClassObjectWhoseCodeLiesInNoModuleIsRefused)
{
    ThunkedClassObject factory;
    ASSERT_TRUE(factory.Ready());
    // Confirms that the lookup sees the thunk, not the real QueryInterface, before the class is
    // registered.
    ASSERT_EQ(factory.Thunk(), GetClassObjectCodeAddress(&factory));
    // {6A1C0DF1-4E2B-4F7A-9C35-D80E1B2A7F64}, registered by this program only.
    const CLSID clsid = ClassId(0xF0, FactoryKind::Both);
    DWORD cookie = 0;
    // Registered for in-process use under a class id no server claims, and revoked at the end of
    // the test.
    ASSERT_EQ(S_OK, CoRegisterClassObject(clsid, &factory, Inproc, REGCLS_MULTIPLEUSE, &cookie));

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_ACCESSDENIED, KrCreateInstance(clsid, nullptr, Inproc, IID_IUnknown, &object, 1));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(0, factory.created) << "its CreateInstance must not be called";

    // The same class object creates without the check: the refusal was the check's.
    ASSERT_EQ(S_OK, KrCreateInstanceNoAuth(clsid, nullptr, Inproc, IID_IUnknown, &object));
    EXPECT_EQ(1, factory.created);
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
}

// NoAuth creates even from the unsigned server, never touches the outer object, and the way of
// creation reported differs by factory kind.
TEST(KrCreateInstanceNoAuth, CreatesFromAnyServerAndIgnoresTheOuterObject)
{
    ServerState& state = State(UnsignedServerPath());
    for (FactoryKind kind : {FactoryKind::Both, FactoryKind::PreComponentization})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        Outer outer;
        IUnknown* object = nullptr;
        const LONG created = state.created;
        ASSERT_EQ(S_OK, KrCreateInstanceNoAuth(ClassId(ServerB, kind), &outer, Inproc, IID_IKrTestObject,
                                               reinterpret_cast<void**>(&object)));
        EXPECT_EQ(kind == FactoryKind::Both ? 1u : 2u, Through(object));
        EXPECT_EQ(created + 1, state.created);
        EXPECT_EQ(0, outer.uses);
        object->Release();
    }
}
