/*
 * Builds an in-process COM server with three classes whose class objects offer different factory
 * interfaces, so tests can see which creation path was taken. DllGetClassObject maps the requested
 * class id to a FactoryKind and makes a ClassObject. That object holds three embedded parts, each
 * with its own vtable, that forward IUnknown to it and stamp their CreatedThrough value on each
 * TestObject they make. GetCreatedThrough reads the stamp back. Created and live counts and the
 * last aggregation outer go into g_state, which KrTestServerState exposes.
 */
#include "tests/fakes/krserver/KrTestServer.h"
#include "tests/fakes/common/InprocServer.h"

#include <windows.h>

#include <iterator>

#ifndef KR_TEST_SERVER
#error "KR_TEST_SERVER selects the server's class ids"
#endif

using namespace KrTest;

namespace
{

// g_state is shared by every object in the DLL. The counts change through Interlocked calls, and
// lastOuter through a plain write.
ServerState g_state = {};

class TestObject final : public StandIn::SimpleObject<IKrTestObject>
{
public:
    // created only grows while live falls in the destructor, so created minus live is the number
    // destroyed.
    explicit TestObject(CreatedThrough through) : SimpleObject(IID_IKrTestObject), m_through(through)
    {
        InterlockedIncrement(&g_state.created);
        InterlockedIncrement(&g_state.live);
    }
    ~TestObject() override { InterlockedDecrement(&g_state.live); }

    HRESULT STDMETHODCALLTYPE GetCreatedThrough(DWORD* through) override
    {
        if (through == nullptr)
            return E_POINTER;
        *through = static_cast<DWORD>(m_through);
        return S_OK;
    }

private:
    CreatedThrough m_through;
};

// A class object whose interfaces are separate parts, so each CreateInstance knows which
// interface it was called through; IUnknown is the first part the kind offers.
class ClassObject
{
public:
    // Every part is built for every kind; Query alone decides which parts can be reached. Each
    // part gets this so its calls land on the one reference count.
    explicit ClassObject(FactoryKind kind) : m_kind(kind), m_kr(this), m_pre(this), m_cf(this) {}

    HRESULT QueryInterface(REFIID riid, void** ppv)
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return Query(riid, ppv);
    }
    // Both answers IUnknown with m_kr and accepts both suite factory interfaces.
    // PreComponentization answers with m_pre and accepts only the older one. ClassFactory answers
    // with m_cf and accepts only IClassFactory. So asking a Both object for IID_IClassFactory
    // gives E_NOINTERFACE.
    HRESULT Query(REFIID riid, void** ppv)
    {
        const bool both = m_kind == FactoryKind::Both;
        const bool pre = both || m_kind == FactoryKind::PreComponentization;
        const bool cf = m_kind == FactoryKind::ClassFactory;
        if (IsEqualIID(riid, IID_IUnknown))
            *ppv = both ? static_cast<IUnknown*>(&m_kr) : pre ? static_cast<IUnknown*>(&m_pre) : &m_cf;
        else if (both && IsEqualIID(riid, IID_IKrClassFactory))
            *ppv = &m_kr;
        else if (pre && IsEqualIID(riid, IID_IKrClassFactory_PreComponentization))
            *ppv = &m_pre;
        else if (cf && IsEqualIID(riid, IID_IClassFactory))
            *ppv = &m_cf;
        else
            return E_NOINTERFACE;
        // A single AddRef covers whichever part was handed out, since all parts share m_refs.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() { return InterlockedIncrement(&m_refs); }
    ULONG Release()
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        // The parts are members, so they are destroyed with the object; no part pointer may be
        // used after the last Release.
        if (refs == 0)
            delete this;
        return refs;
    }

private:
    // One template serves both suite factory interfaces; the interface type and the stamp are
    // fixed per member. Their CreateInstance has no outer parameter.
    template <class Interface, CreatedThrough Through> struct KrPart final : public Interface
    {
        explicit KrPart(ClassObject* owner) : owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return owner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
        HRESULT STDMETHODCALLTYPE CreateInstance(REFIID riid, void** ppv) override
        {
            return StandIn::MakeObject<TestObject>(riid, ppv, Through);
        }
        ClassObject* owner;
    };

    struct ClassFactoryPart final : public IClassFactory
    {
        explicit ClassFactoryPart(ClassObject* owner) : owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return owner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
        {
            // The outer is recorded before creation, so it is kept even when creation then fails.
            g_state.lastOuter = outer;
            return StandIn::MakeUnaggregated<TestObject>(outer, riid, ppv, CreatedThrough::ClassFactory);
        }
        // LockServer keeps no count and always reports success.
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
        ClassObject* owner;
    };

    LONG m_refs = 1;
    FactoryKind m_kind;
    KrPart<IKrClassFactory, CreatedThrough::KrClassFactory> m_kr;
    KrPart<IKrClassFactory_PreComponentization, CreatedThrough::PreComponentization> m_pre;
    ClassFactoryPart m_cf;
};

// Kinds and Served are parallel arrays: the class at index i serves the kind at index i, and the
// static_assert catches a length mismatch.
constexpr FactoryKind Kinds[] = {FactoryKind::Both, FactoryKind::PreComponentization,
                                 FactoryKind::ClassFactory};
// The class of each kind, in the order of Kinds.
constexpr CLSID Served[] = {ClassId(KR_TEST_SERVER, Kinds[0]), ClassId(KR_TEST_SERVER, Kinds[1]),
                            ClassId(KR_TEST_SERVER, Kinds[2])};
static_assert(std::size(Served) == std::size(Kinds));

} // namespace

std::span<const CLSID> StandIn::ServedClasses()
{
    return Served;
}

// A class id not in Served gets CLASS_E_CLASSNOTAVAILABLE with *ppv left null.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < std::size(Kinds); ++i)
    {
        if (IsEqualCLSID(clsid, Served[i]))
            return StandIn::MakeObject<ClassObject>(riid, ppv, Kinds[i]);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The returned pointer refers to this DLL's own state and is valid only while the DLL stays
// loaded.
extern "C" ServerState* WINAPI KrTestServerState()
{
    return &g_state;
}
