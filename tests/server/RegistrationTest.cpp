// Registration with regsvr32 and the DLL's own exports: the keys of both scripts, the type
// library, unregistration and a registration that fails midway. Registers the test-trusting DLL
// in HKEY_CLASSES_ROOT (removed again).
#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/AppInfoInterfaces.h"
#include "tests/registry/RegistryTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/MallocSpyBase.h"
#include "tests/support/RegistryDump.h"
#include "trust/KrClassFactory.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <atomic>
#include <string>
#include <vector>

using registry_test::KeyExists;
using ServerTest::Regsvr32;
using ZodTest::DumpTree;

namespace
{

const std::wstring ClassKey = L"CLSID\\{5B1D0C72-3E9A-4F06-B2C4-91D7E05A6F38}";
const std::wstring OlderClassKey = L"CLSID\\{9D4E27C3-B08F-4e15-A93B-5C71F06E28D4}";
const std::wstring AppIdKey = L"AppID\\{A9D04C61-27B5-4c8a-8E1D-6B30F92A7C15}";
const std::wstring TypeLibKey = L"TypeLib\\{C7E2A918-6B3D-4d51-A0F4-3E85B27C19D6}";
const std::wstring InterfaceKey = L"Interface\\{95C7E1A6-3F0B-4D82-BE49-D0A63C57F1E8}";
const std::vector<std::wstring> ScriptKeys = {
    L"ZodAraZup.ZelAppImpl.1", L"ZodAraZup.ZelAppImpl", ClassKey, OlderClassKey, AppIdKey,
    L"AppID\\zodarazu.DLL"};

std::vector<std::wstring> ScriptTrees()
{
    std::vector<std::wstring> lines;
    for (const std::wstring& key : ScriptKeys)
    {
        const std::vector<std::wstring> tree = DumpTree(HKEY_CLASSES_ROOT, key);
        lines.insert(lines.end(), tree.begin(), tree.end());
    }
    return lines;
}

std::vector<std::wstring> ExpectedTrees(const std::wstring& dll)
{
    const std::wstring c = ClassKey;
    const std::wstring appId = L"{A9D04C61-27B5-4c8a-8E1D-6B30F92A7C15}";
    const std::wstring classId = L"{5B1D0C72-3E9A-4F06-B2C4-91D7E05A6F38}";
    return {
        L"ZodAraZup.ZelAppImpl.1",
        L"ZodAraZup.ZelAppImpl.1: @ = 'ZelAppImpl Class'",
        L"ZodAraZup.ZelAppImpl.1\\CLSID",
        L"ZodAraZup.ZelAppImpl.1\\CLSID: @ = '" + classId + L"'",
        L"ZodAraZup.ZelAppImpl",
        L"ZodAraZup.ZelAppImpl: @ = 'ZelAppImpl Class'",
        L"ZodAraZup.ZelAppImpl\\CLSID",
        L"ZodAraZup.ZelAppImpl\\CLSID: @ = '" + classId + L"'",
        L"ZodAraZup.ZelAppImpl\\CurVer",
        L"ZodAraZup.ZelAppImpl\\CurVer: @ = 'ZodAraZup.ZelAppImpl.1'",
        c,
        c + L": @ = 'ZelAppImpl Class'",
        c + L": AppID = '" + appId + L"'",
        c + L"\\InprocServer32",
        c + L"\\InprocServer32: @ = '" + dll + L"'",
        c + L"\\InprocServer32: ThreadingModel = 'Both'",
        c + L"\\ProgID",
        c + L"\\ProgID: @ = 'ZodAraZup.ZelAppImpl.1'",
        c + L"\\Programmable",
        c + L"\\TypeLib",
        c + L"\\TypeLib: @ = '{C7E2A918-6B3D-4d51-A0F4-3E85B27C19D6}'",
        c + L"\\VersionIndependentProgID",
        c + L"\\VersionIndependentProgID: @ = 'ZodAraZup.ZelAppImpl'",
        OlderClassKey,
        AppIdKey,
        AppIdKey + L": @ = 'zodarazu'",
        L"AppID\\zodarazu.DLL",
        L"AppID\\zodarazu.DLL: AppID = '" + appId + L"'",
    };
}

std::wstring DefaultText(const std::wstring& key)
{
    wchar_t text[MAX_PATH] = {};
    DWORD size = sizeof(text);
    RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &size);
    return text;
}

void RemoveVersionedProgId()
{
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ZodAraZup.ZelAppImpl.1");
    RegDeleteKeyW(HKEY_CLASSES_ROOT, L"ZodAraZup.ZelAppImpl.1");
}

void RemoveEverything()
{
    // First what the unregistration cannot remove, such as a key a stopped case left in its way.
    RemoveVersionedProgId();
    ServerTest::Server server;
    if (server.Loaded())
        server.Unregister();
    RemoveVersionedProgId();
}

// Counts the task-memory allocations of one thread while armed, by whether that thread's locale was
// the expected one. The type library's registration and unregistration allocate task memory, so their
// allocations show the locale they ran in. It stays registered for the rest of the process: the type
// library's caches keep blocks allocated under it, so revoking it would only be pending.
class LocaleSpy final : public ZodTest::MallocSpyBase
{
public:
    static LocaleSpy& Instance()
    {
        static LocaleSpy spy;
        return spy;
    }

    bool Registered()
    {
        if (!m_registered)
        {
            m_registered = SUCCEEDED(CoRegisterMallocSpy(this));
            // Wine looks for a spied block on a size query without checking that it keeps any yet.
            CoTaskMemFree(CoTaskMemAlloc(1));
        }
        return m_registered;
    }
    void Arm(LCID expected)
    {
        m_expected = expected;
        m_matching = 0;
        m_other = 0;
        m_thread = GetCurrentThreadId();
    }
    void Disarm() { m_thread = 0; }
    int Matching() const { return m_matching; }
    int Other() const { return m_other; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override
    {
        if (m_thread != 0 && GetCurrentThreadId() == m_thread)
            ++(GetThreadLocale() == m_expected ? m_matching : m_other);
        return request;
    }

private:
    LocaleSpy() = default;

    bool m_registered = false;
    std::atomic<DWORD> m_thread{0};
    LCID m_expected = 0;
    std::atomic<int> m_matching{0};
    std::atomic<int> m_other{0};
};

class Registration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        RemoveEverything();
    }
    void TearDown() override
    {
        RemoveEverything();
        CoUninitialize();
    }
};

} // namespace

TEST_F(Registration, Regsvr32TwiceLeavesOneSetOfKeysAsTheScriptsSay)
{
    // What an older registration left under the older class id goes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, (OlderClassKey + L"\\InprocServer32").c_str(),
                                             nullptr, REG_SZ, L"old.dll", 16));
    const std::wstring dll = ServerTest::TestPkiDll();
    ASSERT_EQ(0u, Regsvr32(dll));
    ASSERT_EQ(0u, Regsvr32(dll));
    EXPECT_EQ(ExpectedTrees(dll), ScriptTrees());

    // The type library, under its id and the interface it describes.
    EXPECT_EQ(L"ZelApp 1.0 Type Library", DefaultText(TypeLibKey + L"\\1.0"));
    EXPECT_EQ(dll, DefaultText(TypeLibKey + L"\\1.0\\0\\win64"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, InterfaceKey));
    ATL::CComPtr<ITypeLib> typeLib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_ZelAppLib, 1, 0, 0, typeLib.put()));
    EXPECT_EQ(2u, typeLib->GetTypeInfoCount());
    ATL::CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, typeLib->GetTypeInfoOfGuid(CLSID_ZelAppImpl, coclass.put()));
    BSTR name = nullptr;
    BSTR help = nullptr;
    ASSERT_EQ(S_OK, coclass->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr));
    EXPECT_STREQ(L"ZelAppImpl", name);
    EXPECT_STREQ(L"ZelOrbiImpl Class", help);
    SysFreeString(name);
    SysFreeString(help);

    // Plain COM creation finds no IClassFactory; the suite's factory interface works.
    ATL::CComPtr<IKrApplicationInfo> info;
    EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_ZelAppImpl, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IKrApplicationInfo, info.put_void()));
    ATL::CComPtr<IKrClassFactory> factory;
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_ZelAppImpl, CLSCTX_INPROC_SERVER, nullptr, IID_IKrClassFactory,
                                     factory.put_void()));
    EXPECT_EQ(S_OK, factory->CreateInstance(IID_IKrApplicationInfo, info.put_void()));
}

TEST_F(Registration, UnregistrationRemovesTheKeysAndTheTypeLibraryButKeepsTheRoots)
{
    const std::wstring dll = ServerTest::TestPkiDll();
    ASSERT_EQ(0u, Regsvr32(dll));
    ASSERT_EQ(0u, Regsvr32(dll, true));
    EXPECT_EQ(std::vector<std::wstring>{}, ScriptTrees());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, InterfaceKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    ATL::CComPtr<ITypeLib> typeLib;
    EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_ZelAppLib, 1, 0, 0, typeLib.put()));
}

TEST_F(Registration, AFailingStepReturnsItsErrorRunsNoLaterStepAndRestoresTheLocale)
{
    // The class script's first key is volatile, so its lasting subkey cannot be made.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, L"ZodAraZup.ZelAppImpl.1", 0, nullptr,
                                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
    {
        ServerTest::Server server;
        ASSERT_TRUE(server.Loaded());
        const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
        ASSERT_TRUE(SetThreadLocale(german));
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE), server.Register());
        EXPECT_EQ(german, GetThreadLocale());
        SetThreadLocale(LOCALE_USER_DEFAULT);
    }
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, AppIdKey)) << "the AppID script ran first";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"ZodAraZup.ZelAppImpl")) << "the script stopped";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey)) << "the script stopped";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey)) << "the type library is a later step";
    EXPECT_EQ(5u, Regsvr32(ServerTest::TestPkiDll())) << "regsvr32: the function failed";
}

// The class script's unregistration fails at its first key: Wine takes a key name of 256 characters,
// which the registrar's enumeration of subkeys cannot hold, so the key is not emptied and its deletion
// is refused.
TEST_F(Registration, AFailingUnregistrationStepReturnsItsErrorAndRunsNoLaterStep)
{
    const std::wstring blocker = L"ZodAraZup.ZelAppImpl.1\\" + std::wstring(256, L'k');
    {
        ServerTest::Server server;
        ASSERT_TRUE(server.Loaded());
        ASSERT_EQ(S_OK, server.Register());
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, blocker.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegCloseKey(key);
        EXPECT_EQ(E_ACCESSDENIED, server.Unregister());
    }
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"ZodAraZup.ZelAppImpl")) << "the class script stopped";
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey)) << "the class script stopped";
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey)) << "the type library is a later step";
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, AppIdKey)) << "the AppID script is the last step";
    EXPECT_EQ(5u, Regsvr32(ServerTest::TestPkiDll(), true)) << "regsvr32: the function failed";

    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, blocker.c_str()));
    EXPECT_EQ(0u, Regsvr32(ServerTest::TestPkiDll(), true));
    EXPECT_EQ(std::vector<std::wstring>{}, ScriptTrees());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibKey));
}

// Both run in the system's default locale whatever the caller's thread locale, and give the caller's
// back.
TEST_F(Registration, RegistrationAndUnregistrationRunInTheSystemDefaultLocale)
{
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    const LCID system = GetSystemDefaultLCID();
    ASSERT_NE(system, german) << "the test needs a caller's locale of its own";
    LocaleSpy& spy = LocaleSpy::Instance();
    ASSERT_TRUE(spy.Registered());
    ServerTest::Server server;
    ASSERT_TRUE(server.Loaded());
    for (const bool doRegister : {true, false})
    {
        SCOPED_TRACE(doRegister ? "registration" : "unregistration");
        ASSERT_TRUE(SetThreadLocale(german));
        spy.Arm(system);
        const HRESULT hr = doRegister ? server.Register() : server.Unregister();
        spy.Disarm();
        EXPECT_EQ(S_OK, hr);
        EXPECT_LT(0, spy.Matching()) << "the type library's work ran in the system's locale";
        EXPECT_EQ(0, spy.Other()) << "and nothing of it in the caller's";
        EXPECT_EQ(german, GetThreadLocale()) << "the caller's locale comes back";
    }
    SetThreadLocale(LOCALE_USER_DEFAULT);
}
