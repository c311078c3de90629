// Loading and unloading the DLL: the load and unload lines in the file log and their order, a
// failed load, unloading through COM, and process exit with live objects. Changes the server's
// file log and registers the server (both put back).
#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/AppInfoInterfaces.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/ChildScenario.h"
#include "tests/support/Concurrently.h"
#include "trust/KrClassFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using ServerTest::LogEntry;
using ServerTest::ServerFileLog;

namespace
{

struct Expected
{
    const wchar_t* source;
    int line;
    const wchar_t* text;
};
const Expected LoadLine = {L"zodarazu", 38, L"ZodAraZu Loaded (Version 20.1.145.0)"};
const Expected UnloadLine = {L"zodarazu", 42, L"RarAdezOd Unloaded"};
const Expected AppIdLine = {L"ApplImpl", 62, L"IKrApplicationInfo->GetAppID() returning appid = [ZEL]"};

void ExpectEntries(const std::vector<Expected>& expected, const std::vector<LogEntry>& entries)
{
    ASSERT_EQ(expected.size(), entries.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(L"Normal", entries[i].level) << i;
        EXPECT_EQ(expected[i].source, entries[i].source) << i;
        EXPECT_EQ(expected[i].line, entries[i].line) << i;
        EXPECT_EQ(expected[i].text, entries[i].text) << i;
    }
}

// Asks for the id, which logs one line, and frees it.
void AskAppId(IKrApplicationInfo* info)
{
    wchar_t* id = nullptr;
    long lResult = -1;
    EXPECT_EQ(S_OK, info->GetAppID(&id, &lResult));
    CoTaskMemFree(id);
}

ATL::CComPtr<IKrApplicationInfo> CreateThroughFactory(const ServerTest::Server& server)
{
    ATL::CComPtr<IKrClassFactory> factory;
    ATL::CComPtr<IKrApplicationInfo> info;
    EXPECT_EQ(S_OK, server.GetClassObject(CLSID_ZelAppImpl, IID_IKrClassFactory, factory.put_void()));
    if (factory)
    {
        EXPECT_EQ(S_OK, factory->CreateInstance(IID_IKrApplicationInfo, info.put_void()));
    }
    return info;
}

class ComApartment
{
public:
    ComApartment() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    ~ComApartment() { CoUninitialize(); }
};

} // namespace

TEST(LoadUnload, LoadLineFirstUnloadLineLastWithTheObjectsLinesBetween)
{
    ServerFileLog log;
    {
        ComApartment com;
        ServerTest::Server server;
        ASSERT_TRUE(server.Loaded());
        ExpectEntries({LoadLine}, log.Entries());
        ATL::CComPtr<IKrApplicationInfo> info = CreateThroughFactory(server);
        ASSERT_TRUE(info);
        AskAppId(info.get());
        info.Release();
    }
    ExpectEntries({LoadLine, AppIdLine, UnloadLine}, log.Entries());
    const ZodTest::LogFile file = ZodTest::ReadLogFile(ServerFileLog::Folder() + L"\\ZodAraZu000.log");
    ASSERT_FALSE(file.lines.empty());
    EXPECT_EQ(L"", file.lines.back()) << "the unload line ends with an empty line";
}

TEST(LoadUnload, AFailedAttachLogsBothLinesAndTheDllDoesNotLoad)
{
    ServerFileLog log;
    const std::wstring path = ZodTest::BuildFolder() + L"\\tests\\server\\lockfail\\ZodAraZu.dll";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
    SetLastError(0);
    const HMODULE module = LoadLibraryW(path.c_str());
    EXPECT_EQ(nullptr, module);
    EXPECT_EQ(static_cast<DWORD>(ERROR_DLL_INIT_FAILED), GetLastError());
    EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));
    if (module != nullptr)
        FreeLibrary(module);
    ExpectEntries({LoadLine, UnloadLine}, log.Entries());
}

TEST(LoadUnload, COMUnloadsTheDllOnlyWhenNoObjectIsLeft)
{
    ServerFileLog log;
    ASSERT_EQ(0u, ServerTest::Regsvr32(ServerTest::TestPkiDll()));
    {
        ComApartment com;
        ATL::CComPtr<IKrClassFactory> factory;
        ASSERT_EQ(S_OK, CoGetClassObject(CLSID_ZelAppImpl, CLSCTX_INPROC_SERVER, nullptr, IID_IKrClassFactory,
                                         factory.put_void()));
        ATL::CComPtr<IKrApplicationInfo> info;
        ASSERT_EQ(S_OK, factory->CreateInstance(IID_IKrApplicationInfo, info.put_void()));
        factory.Release();
        CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_NE(nullptr, GetModuleHandleW(ServerTest::TestPkiDll().c_str())) << "a live object keeps it";
        AskAppId(info.get());
        info.Release();
        CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_EQ(nullptr, GetModuleHandleW(ServerTest::TestPkiDll().c_str())) << "unloaded";
        // regsvr32 loaded and unloaded it first, in its own process.
        ExpectEntries({LoadLine, UnloadLine, LoadLine, AppIdLine, UnloadLine}, log.Entries());
    }
    EXPECT_EQ(0u, ServerTest::Regsvr32(ServerTest::TestPkiDll(), true));
}

// Shared while a worker goes through the COM runtime to a class object and while it gives back a
// reference that may be the last; exclusive while the DLL may be freed. Only these two moments are
// kept apart from a free: the runtime calls DllGetClassObject after leaving its own lock, and the last
// Release still runs code of the DLL after the lock count has reached 0. No in-process server can
// cover either against a free without delay (which is why the runtime's default delay for such DLLs is
// ten minutes). Everything else, objects and class objects held and used included, overlaps the frees.
class FreeGate
{
public:
    template <typename Body> void Pass(Body body)
    {
        AcquireSRWLockShared(&m_lock);
        body();
        ReleaseSRWLockShared(&m_lock);
    }
    template <typename Body> void Free(Body body)
    {
        AcquireSRWLockExclusive(&m_lock);
        body();
        ReleaseSRWLockExclusive(&m_lock);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};

// Run by the next case in a process of its own: ends with a live object and class object.
class Scenario : public ZodTest::ChildScenario
{
};

TEST_F(Scenario, ExitWithLiveObjects)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    auto* server = new ServerTest::Server; // never freed: the process ends with the DLL loaded
    ASSERT_TRUE(server->Loaded());
    IKrClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, server->GetClassObject(CLSID_ZelAppImpl, IID_IKrClassFactory,
                                           reinterpret_cast<void**>(&factory)));
    IKrApplicationInfo* info = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(IID_IKrApplicationInfo, reinterpret_cast<void**>(&info)));
    AskAppId(info);
}

// Workers create, use and release objects in bursts while one thread frees unused libraries without
// delay all along: between bursts nothing holds the DLL and it unloads; the next burst loads it again.
// Objects and class objects that a worker holds keep it loaded across the other threads' frees.
TEST(LoadUnload, UnloadsAndLoadsAgainManyTimesWhileThreadsCreateAndRelease)
{
    constexpr int Workers = 4;
    constexpr int Bursts = 20;
    constexpr int ObjectsPerBurst = 2;
    // The longest the freeing thread waits for the next unload before it gives up, so that a DLL
    // that never unloads fails the case within seconds.
    constexpr auto Patience = std::chrono::seconds(10);
    const std::wstring dll = ServerTest::TestPkiDll();
    ASSERT_EQ(0u, ServerTest::Regsvr32(dll));
    {
        ComApartment com;
        FreeGate gate;
        std::atomic<int> unloads{0};
        std::atomic<bool> freeingGaveUp{false};
        std::atomic<int> workersDone{0};
        std::atomic<int> failures{0};
        std::atomic<int> answers{0};
        auto check = [&failures](bool ok) {
            if (!ok)
                ++failures;
            return ok;
        };
        // Until the freeing thread has seen at least count unloads; false once it gave up.
        auto awaitUnloads = [&](int count) {
            while (unloads < count)
            {
                if (freeingGaveUp)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        };

        ZodTest::RunConcurrently(Workers + 1, [&](int t) {
            ComApartment threadCom;
            if (t == 0)
            {
                // Frees until every worker is done and nothing holds the DLL any more, or until no
                // unload came for too long.
                auto lastUnload = std::chrono::steady_clock::now();
                for (;;)
                {
                    const bool last = workersDone == Workers;
                    bool unloaded = false;
                    gate.Free([&] {
                        const bool loaded = GetModuleHandleW(dll.c_str()) != nullptr;
                        CoFreeUnusedLibrariesEx(0, 0);
                        unloaded = loaded && GetModuleHandleW(dll.c_str()) == nullptr;
                    });
                    if (unloaded)
                    {
                        ++unloads;
                        lastUnload = std::chrono::steady_clock::now();
                    }
                    if (last && GetModuleHandleW(dll.c_str()) == nullptr)
                        return;
                    if (std::chrono::steady_clock::now() - lastUnload > Patience)
                    {
                        freeingGaveUp = true;
                        return;
                    }
                    std::this_thread::yield();
                }
            }
            for (int burst = 0; burst < Bursts && failures == 0; ++burst)
            {
                std::vector<ATL::CComPtr<IKrApplicationInfo>> held;
                ATL::CComPtr<IKrClassFactory> factory;
                gate.Pass([&] {
                    check(CoGetClassObject(CLSID_ZelAppImpl, CLSCTX_INPROC_SERVER, nullptr,
                                           IID_IKrClassFactory, factory.put_void()) == S_OK);
                });
                for (int i = 0; factory && i < ObjectsPerBurst; ++i)
                {
                    ATL::CComPtr<IKrApplicationInfo> info;
                    if (check(factory->CreateInstance(IID_IKrApplicationInfo, info.put_void()) == S_OK))
                        held.push_back(info);
                    std::this_thread::yield();
                }
                gate.Pass([&] { factory.Release(); });
                // The objects alone hold the DLL now, while the freeing thread goes on.
                for (int round = 0; round < 3; ++round)
                {
                    for (const ATL::CComPtr<IKrApplicationInfo>& info : held)
                    {
                        wchar_t* id = nullptr;
                        long lResult = -1;
                        if (check(info->GetAppID(&id, &lResult) == S_OK && lResult == 0 && id != nullptr &&
                                  std::wstring(id) == L"ZEL"))
                            ++answers;
                        CoTaskMemFree(id);
                    }
                    std::this_thread::yield();
                }
                gate.Pass([&] { held.clear(); });
                // Every worker's burst is over before the next starts only once the DLL went in between.
                check(awaitUnloads(burst + 1));
            }
            ++workersDone;
        });

        EXPECT_FALSE(freeingGaveUp) << "no unload for " << Patience.count() << " s after " << unloads.load()
                                    << " unloads";
        EXPECT_EQ(0, failures.load());
        EXPECT_EQ(Workers * Bursts * ObjectsPerBurst * 3, answers.load()) << "every object answered";
        EXPECT_GE(unloads.load(), Bursts) << "the DLL unloaded between the bursts";
        EXPECT_EQ(nullptr, GetModuleHandleW(dll.c_str()));
    }
    EXPECT_EQ(0u, ServerTest::Regsvr32(dll, true));
}

TEST(LoadUnload, ProcessExitWithLiveObjectsEndsCleanlyAfterTheUnloadLine)
{
    ServerFileLog log;
    ZodTest::ExpectChildScenarioPasses(L"ExitWithLiveObjects");
    ExpectEntries({LoadLine, AppIdLine, UnloadLine}, log.Entries());
}

int main(int argc, char** argv)
{
    return ZodTest::ChildScenarioMain(argc, argv);
}
