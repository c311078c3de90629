// The application-information object's operations: answers, outcomes, log lines, null pointers,
// refused task memory and the component-version object's answers. Changes the product's key and
// the server's file log (both put back).
#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/AppInfoInterfaces.h"
#include "src/appinfo/ApplImpl.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/MultithreadedApartment.h"
#include "tests/support/TaskMemorySpy.h"
#include "trust/KrClassFactory.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ServerTest::LogEntry;
using ServerTest::SetAnswer;

namespace
{

// The machine state every case works in: COM, the file log (set before the DLL loads) and the
// product's key; the server DLL is loaded after them and can be loaded afresh.
struct Machine
{
    // Declared before server, so the log and key are set up before the DLL loads. Members are
    // destroyed in reverse order, so the server is unloaded before the log and key are put back.
    ServerTest::ServerFileLog log;
    ServerTest::ProductKey product;
    std::unique_ptr<ServerTest::Server> server;
};
// Set by MachineEnvironment::SetUp and read by every test in this file.
Machine* g_machine = nullptr;

class MachineEnvironment : public ZodTest::MultithreadedApartment
{
public:
    void SetUp() override
    {
        MultithreadedApartment::SetUp();
        // Returns without making the machine if COM setup hit a fatal failure.
        if (::testing::Test::HasFatalFailure())
            return;
        g_machine = new Machine;
        g_machine->server = std::make_unique<ServerTest::Server>();
    }
    void TearDown() override
    {
        // Deleting the machine unloads the server and puts back the key and log, all before COM is
        // torn down.
        delete g_machine;
        g_machine = nullptr;
        MultithreadedApartment::TearDown();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new MachineEnvironment);

std::wstring CommonFilesX86()
{
    wchar_t folder[MAX_PATH] = {};
    // The shell's Common Files (x86) folder; the expected uninstall command is built from it.
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

std::wstring ResourceFolder()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\zelres2\\install";
}

// A string handed out by the object, freed at the end; null stays null.
class Handed
{
public:
    // Freed with CoTaskMemFree, the task allocator the object hands strings out with.
    ~Handed() { CoTaskMemFree(m_text); }
    // Earlier contents are not freed here, so each Handed serves one call only.
    wchar_t** put() { return &m_text; }
    bool IsNull() const { return m_text == nullptr; }
    wchar_t* Get() const { return m_text; }
    // Null shows as "(null)"; a real answer of that text would look the same.
    std::wstring Text() const { return m_text != nullptr ? m_text : L"(null)"; }

private:
    wchar_t* m_text = nullptr;
};

class AppObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_machine->server->Loaded());
        ASSERT_TRUE(m_version.Ready()) << "component-version stand-in missing";
        // Each case starts with no product key; cases set the values they need.
        g_machine->product.RemoveKey();
        m_info = NewObject();
        ASSERT_TRUE(m_info);
        // Marked after the object is made, so lines logged while it was created are not counted.
        m_mark = Log().size();
    }
    void TearDown() override
    {
        // Released before the check, or the test's own object would hold the module.
        m_info.Release();
        // A failed assert in ReloadServer can leave no DLL loaded; then there is nothing to ask.
        if (g_machine->server->Loaded())
        {
            EXPECT_EQ(S_OK, g_machine->server->CanUnloadNow());
        }
    }

    // Returns an empty pointer if either step fails. The factory is released on return, and the
    // object alone then holds the module.
    static ATL::CComPtr<IKrApplicationInfo> NewObject()
    {
        ATL::CComPtr<IKrClassFactory> factory;
        ATL::CComPtr<IKrApplicationInfo> info;
        if (g_machine->server->GetClassObject(CLSID_ZelAppImpl, IID_IKrClassFactory, factory.put_void()) ==
            S_OK)
            factory->CreateInstance(IID_IKrApplicationInfo, info.put_void());
        return info;
    }
    // Loads the server DLL afresh: its once-per-process state starts again.
    void ReloadServer()
    {
        // The object is released first, because its code lives in the DLL that is unloaded next.
        m_info.Release();
        // The old DLL is unloaded before the new one loads, so the new load starts its
        // once-per-process state fresh.
        g_machine->server.reset();
        g_machine->server = std::make_unique<ServerTest::Server>();
        ASSERT_TRUE(g_machine->server->Loaded());
        m_info = NewObject();
        ASSERT_TRUE(m_info);
        m_mark = Log().size();
    }
    template <typename T> ATL::CComPtr<T> As(REFIID iid)
    {
        ATL::CComPtr<T> out;
        // A failed query is recorded and gives an empty pointer.
        EXPECT_EQ(S_OK, m_info.QueryInterface(iid, out));
        return out;
    }

    static std::vector<LogEntry> Log() { return g_machine->log.Entries(); }
    // The entries logged since the case started (or since the last call).
    std::vector<LogEntry> NewEntries()
    {
        std::vector<LogEntry> all = Log();
        // std::min keeps the start inside the vector when the log now has fewer entries than the
        // mark.
        std::vector<LogEntry> added(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_mark, all.size())),
                                    all.end());
        // The mark moves forward, so later calls never report the same entry twice.
        m_mark = all.size();
        return added;
    }
    void ExpectOneEntry(const wchar_t* level, int line, const wchar_t* function, const std::wstring& text)
    {
        const std::vector<LogEntry> entries = NewEntries();
        // Fatal, so entries[0] is never read from an empty list.
        ASSERT_EQ(1u, entries.size()) << "one line logged";
        EXPECT_EQ(level, entries[0].level);
        EXPECT_EQ(L"ApplImpl", entries[0].source);
        EXPECT_EQ(line, entries[0].line);
        EXPECT_EQ(function, entries[0].function);
        EXPECT_EQ(text, entries[0].text);
    }

    // The component-version object the tests control. Its State() sets how it is created and what
    // it answers, and counts calls and live objects.
    ServerTest::ComponentVersionStandIn m_version;
    ATL::CComPtr<IKrApplicationInfo> m_info;
    size_t m_mark = 0;
};

} // namespace

TEST(LResult, CodesMapToTheOutcomeForm)
{
    const struct
    {
        uint32_t code;
        uint32_t expected;
    } cases[] = {
        {0, 0},
        {14, 0x0800000E},
        {8, 0x08000008},
        {2, 0x08000002},
        {50, 0x08000032},
        {0x80004005, 0x08004005}, // E_FAIL: bit 0x10000 clear, low 16 bits
        {0x80070057, 0x08010057}, // E_INVALIDARG: bit 0x10000 set, low 17 bits
        {0x08020000, 0x08000000}, // only bits above the 17 kept ones
        {0x1FFFF, 0x0801FFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, static_cast<uint32_t>(MakeLResult(c.code))) << std::hex << c.code;
}

TEST_F(AppObject, IdIconAndNameAreHandedOutAndLogged)
{
    const std::wstring defaultNameLine =
        L"IKrApplicationInfo->GetAppName() Unable to lookup product name from resource file. Using "
        L"\"Korvel Parental Controls\" by default.";
    const struct
    {
        const char* what;
        std::optional<std::wstring> installDir; // given: the server is loaded afresh with it
        std::function<HRESULT(wchar_t**, long*)> call;
        std::wstring text;
        const wchar_t* level;
        int line;
        const wchar_t* function;
        std::wstring logText;
    } cases[] = {
        {"id", std::nullopt, [&](wchar_t** t, long* l) { return m_info->GetAppID(t, l); }, L"ZEL", L"Normal",
         62, L"CZelAppImpl::GetAppID", L"IKrApplicationInfo->GetAppID() returning appid = [ZEL]"},
        {"icon", std::nullopt, [&](wchar_t** t, long* l) { return m_info->GetAppIcon(t, l); },
         L"orbi://krcobres.dll::icon_m_16x16.gif", L"Normal", 122, L"CZelAppImpl::GetAppIcon",
         L"IKrApplicationInfo->GetAppIcon() returning icon = [orbi://krcobres.dll::icon_m_16x16.gif]"},
        // The resource-string DLL is looked for once per load of the server.
        {"name without the resource DLL", ZodTest::BuildFolder() + L"\\no such folder",
         [&](wchar_t** t, long* l) { return m_info->GetAppName(t, l); }, L"Korvel Parental Controls",
         L"Error", 95, L"CZelAppImpl::GetAppName", defaultNameLine},
        {"name from the resource DLL", ResourceFolder(),
         [&](wchar_t** t, long* l) { return m_info->GetAppName(t, l); }, L"Korvel Parental Controls (test)",
         L"Normal", 88, L"CZelAppImpl::GetAppName",
         L"IKrApplicationInfo->GetAppName() returning appid = [Korvel Parental Controls (test)]"},
    };
    for (const auto& c : cases)
    {
        if (c.installDir)
        {
            // Written before the reload, so the fresh load reads this folder when it looks for the
            // resource DLL.
            g_machine->product.SetString(L"Install Dir", *c.installDir);
            ReloadServer();
        }
        Handed text;
        // Starts at -1, so a call that never writes it fails the check against 0.
        long lResult = -1;
        ASSERT_EQ(S_OK, c.call(text.put(), &lResult)) << c.what;
        EXPECT_EQ(c.text, text.Text()) << c.what;
        EXPECT_EQ(0, lResult) << c.what;
        // Each call logs exactly one line, and its source is always ApplImpl.
        ExpectOneEntry(c.level, c.line, c.function, c.logText);
    }
}

TEST_F(AppObject, GetUninstallProgramBuildsTheInstallerCommand)
{
    // The installer path is quoted and ends in a space, ready for the quoted .inf path that
    // follows.
    const std::wstring installer = L"\"" + CommonFilesX86() + L"\\Korvel\\Installer\\veviva.exe\" ";
    const struct
    {
        const char* what;
        std::optional<std::wstring> installDir;
        std::optional<std::wstring> command; // none: no command handed out
        long lResult;
    } cases[] = {
        {"install folder", L"C:\\Program Files\\Zel",
         installer + L"\"C:\\Program Files\\Zel\\zelli.inf\" /uninstall /longpath", 0},
        {"no install folder", std::nullopt, installer + L"\"\\zelli.inf\" /uninstall /longpath", 0},
        // A quote would let the folder add arguments to the command the console runs.
        {"quote in the folder", L"C:\\Zel\" /quiet \"C:\\Other", std::nullopt, 0x0800000D},
        // A command cut to its buffer would run something else.
        {"command too long", L"C:\\" + std::wstring(240, L'z'), std::nullopt, 0x0800007A},
        // Read, but longer than the command's part can hold: not taken for a folder that is not there.
        {"folder of 260 characters", L"C:\\" + std::wstring(257, L'z'), std::nullopt, 0x0800007A},
    };
    for (const auto& c : cases)
    {
        // The cases share the key, so a missing folder is removed outright rather than left from
        // the case before.
        if (c.installDir)
            g_machine->product.SetString(L"Install Dir", *c.installDir);
        else
            g_machine->product.Remove(L"Install Dir");
        Handed command;
        long lResult = -1;
        ASSERT_EQ(S_OK, m_info->GetUninstallProgram(command.put(), &lResult)) << c.what;
        EXPECT_EQ(c.lResult, lResult) << c.what;
        // A refused command hands out null and logs nothing.
        if (!c.command)
        {
            EXPECT_TRUE(command.IsNull()) << c.what;
            EXPECT_TRUE(NewEntries().empty()) << c.what;
            continue;
        }
        EXPECT_EQ(*c.command, command.Text()) << c.what;
        ExpectOneEntry(L"Normal", 179, L"CZelAppImpl::GetUninstallProgram",
                       L"IKrApplicationInfo->GetUninstallProgram() returning uninstall program = [" +
                           *c.command + L"]");
    }
}

TEST_F(AppObject, GetUserHelperCLSIDWritesTheHelperClassIdIntoTheCallersBuffer)
{
    CLSID helper = {};
    long lResult = -1;
    ASSERT_EQ(S_OK, m_info->GetUserHelperCLSID(&helper, &lResult));
    // {C3A65E1F-72D8-4B95-8C06-3FE0A19D4B27}
    const CLSID expected = {0xC3A65E1F, 0x72D8, 0x4B95, {0x8C, 0x06, 0x3F, 0xE0, 0xA1, 0x9D, 0x4B, 0x27}};
    EXPECT_TRUE(IsEqualCLSID(expected, helper));
    EXPECT_EQ(0, lResult);
    // The log line prints lResult in a padded field, hence the spaces before the 0.
    ExpectOneEntry(L"Normal", 203, L"CZelAppImpl::GetUserHelperCLSID",
                   L"IKrApplicationInfo->GetUserHelperClsID *plResult =        0");
}

TEST_F(AppObject, CheckComponentsReportsWhatTheComponentVersionObjectSays)
{
    const struct
    {
        const char* what;
        HRESULT createResult;
        bool noObject;
        HRESULT callResult;
        long code;
        const wchar_t* text;
        HRESULT expected;
        long lResult;
        // The expected log line differs by outcome: 275 means "Missing" is logged with the peer's
        // text, 279 means "ok".
        int line; // 0: nothing logged
    } cases[] = {
        {"all present", S_OK, false, S_OK, 0, L"zelflt.sys=20.1.0.12", S_OK, 0, 279},
        {"components missing", S_OK, false, S_OK, 0x08020000, L"zelflt.sys", S_OK, 0x08000002, 275},
        {"missing marker without text", S_OK, false, S_OK, 0x08020000, nullptr, S_OK, 0, 279},
        {"other code", S_OK, false, S_OK, 0x08000005, L"x", S_OK, 0, 279},
        {"call fails", S_OK, false, E_FAIL, 0, L"x", E_FAIL, 0x0800000E, 0},
        {"creation refused", E_ACCESSDENIED, false, S_OK, 0, nullptr, E_ACCESSDENIED, 0x08000002, 0},
        // A creation that reports success without an object has failed all the same.
        {"creation without an object", S_OK, true, S_OK, 0, L"x", E_NOINTERFACE, 0x08000002, 0},
    };
    for (const auto& c : cases)
    {
        // The object's state carries from case to case, so each case sets every field it relies
        // on.
        m_version.State().createResult = c.createResult;
        m_version.State().noObject = c.noObject;
        SetAnswer(m_version.State().component, c.callResult, c.code, c.text);
        // Counts outstanding task-memory blocks, to show the object freed the text the peer handed
        // it.
        ZodTest::TaskMemorySpy spy;
        ASSERT_TRUE(spy.Registered());
        long lResult = -1;
        EXPECT_EQ(c.expected, m_info->CheckComponents(&lResult)) << c.what;
        EXPECT_EQ(c.lResult, lResult) << c.what;
        EXPECT_EQ(0u, spy.Outstanding()) << c.what << ": the peer's text is freed";
        // No live peer objects remain: the object released what it created, on every path.
        EXPECT_EQ(0, m_version.State().live) << c.what << ": the peer is released";
        if (c.line == 0)
            EXPECT_TRUE(NewEntries().empty()) << c.what;
        else if (c.line == 275)
            ExpectOneEntry(L"Normal", 275, L"CZelAppImpl::CheckComponents",
                           std::wstring(L"IKrApplicationInfo->CheckComponents() failed. Missing: [") +
                               c.text + L"]");
        else
            ExpectOneEntry(L"Normal", 279, L"CZelAppImpl::CheckComponents",
                           L"IKrApplicationInfo->CheckComponents() ok");
    }

    // With the class unregistered, creation fails with REGDB_E_CLASSNOTREG. CheckComponents
    // returns that error as is and sets lResult to 0x08000002.
    m_version.Unregister();
    long lResult = -1;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, m_info->CheckComponents(&lResult)) << "component-version object missing";
    EXPECT_EQ(0x08000002, lResult);
}

TEST_F(AppObject, ExtraInfoIsNotSupportedAndActionsDoNothing)
{
    int first = 0;
    int second = 0;
    long lResult = -1;
    EXPECT_EQ(S_OK, m_info->GetExtraInfo(&first, &second, &lResult));
    // 0x08000032 is what MakeLResult gives for 50, as the LResult cases show. Only the sum of the
    // two outputs is checked.
    EXPECT_EQ(0x08000032, lResult);
    EXPECT_EQ(0, first + second);

    const ATL::CComPtr<IKrRecentEventAction> recent = As<IKrRecentEventAction>(IID_IKrRecentEventAction);
    const ATL::CComPtr<IKrLogAction> log = As<IKrLogAction>(IID_IKrLogAction);
    // Zero, a small value and the largest DWORD: each action gives S_OK and lResult 0.
    for (DWORD action : {0u, 7u, 0xFFFFFFFFu})
    {
        lResult = -1;
        EXPECT_EQ(S_OK, recent->DoAction(action, &first, &second, &lResult));
        EXPECT_EQ(0, lResult);
        lResult = -1;
        EXPECT_EQ(S_OK, log->DoAction(action, &first, &second, &lResult));
        EXPECT_EQ(0, lResult);
    }
    const ATL::CComPtr<IKrApplicationInfo5> info5 = As<IKrApplicationInfo5>(IID_IKrApplicationInfo5);
    EXPECT_EQ(S_OK, info5->Reserved1());
    EXPECT_EQ(S_OK, info5->Reserved2());
    EXPECT_TRUE(NewEntries().empty()) << "none of these logs";
}

TEST_F(AppObject, GetVersionTextJoinsTheBuildWithTheSuitesVersionText)
{
    const struct
    {
        const char* what;
        const wchar_t* build;
        bool peer;
        const wchar_t* peerText; // null: the peer hands out no text
        std::wstring expected;
    } cases[] = {
        {"four-part build, line feeds cut", L"20.1.145.0", true, L"x\n\n", L"BuildNumber=20.1.145\nx\n"},
        {"two-part build", L"20.1", true, L"x\n\n", L"BuildNumber=20.1\nx\n"},
        {"five parts stay", L"1.2.3.4.5", true, L"x", L"BuildNumber=1.2.3.4.5\nx\n"},
        {"empty build", L"", true, L"x", L"BuildNumber=\nx\n"},
        {"peer missing", L"20.1.145.0", false, nullptr, L"BuildNumber=20.1.145\n"},
        {"peer without text", L"20.1.145.0", true, nullptr, L"BuildNumber=20.1.145\n"},
        {"empty peer text", L"20.1.145.0", true, L"", L"BuildNumber=20.1.145\n"},
        {"peer text of line feeds", L"20.1.145.0", true, L"\n\n", L"BuildNumber=20.1.145\n\n"},
        {"long peer text taken whole", L"20.1.145.0", true, nullptr, L""},
    };
    // Used by the case marked with an empty expected text.
    const std::wstring longText(300, L'v');
    for (const auto& c : cases)
    {
        g_machine->product.SetString(L"Build", c.build);
        // REGDB_E_CLASSNOTREG makes the peer's creation fail, as if it were not installed.
        m_version.State().createResult = c.peer ? S_OK : REGDB_E_CLASSNOTREG;
        const bool isLong = c.expected.empty();
        SetAnswer(m_version.State().version, S_OK, 0, isLong ? longText.c_str() : c.peerText);
        ZodTest::TaskMemorySpy spy;
        Handed text;
        long lResult = -1;
        ASSERT_EQ(S_OK, As<IKrVersion>(IID_IKrVersion)->GetVersionText(text.put(), &lResult)) << c.what;
        EXPECT_EQ(0, lResult) << c.what;
        EXPECT_EQ(isLong ? L"BuildNumber=20.1.145\n" + longText + L"\n" : c.expected, text.Text()) << c.what;
        // text is declared after spy and destroyed first, so the spy sees its free; while the
        // checks run, only that block is outstanding.
        EXPECT_EQ(1u, spy.Outstanding()) << c.what << ": only the text handed out is left";
    }
    EXPECT_TRUE(NewEntries().empty());
}

// The block has room for "BuildNumber=", the build, the peer's text measured up to 127 characters,
// 20 more characters and the terminator; a longer peer text makes it as large as the answer needs.
TEST_F(AppObject, GetVersionTextAllotsRoomForThePeersTextAndTwentyMore)
{
    g_machine->product.SetString(L"Build", L"20.1.145.0"); // reported as its 8 characters "20.1.145"
    const std::wstring v127(127, L'v'), v145(145, L'v'), v146(146, L'v'), v300(300, L'v');
    const struct
    {
        const char* what;
        bool peer;
        std::wstring peerText;
        std::wstring tail; // of the answer, after the build's line
        // The block's size in characters. For 146 characters, the answer needs 12 + 8 + 1 + 146 +
        // 1 + 1 = 169, which is more than the 12 + 8 + 127 + 20 + 1 = 168 allotted, so the block
        // grows to 169. At 145 characters the answer needs exactly 168.
        size_t chars;
    } cases[] = {
        {"no peer", false, L"", L"", 12 + 8 + 0 + 20 + 1},
        {"empty peer text", true, L"", L"", 12 + 8 + 0 + 20 + 1},
        {"short text with its line feeds", true, L"x\n\n", L"x\n", 12 + 8 + 3 + 20 + 1},
        {"127 characters", true, v127, v127 + L"\n", 12 + 8 + 127 + 20 + 1},
        {"145 characters still fit", true, v145, v145 + L"\n", 12 + 8 + 127 + 20 + 1},
        {"146 characters need one more", true, v146, v146 + L"\n", 12 + 8 + 1 + 146 + 1 + 1},
        {"300 characters", true, v300, v300 + L"\n", 12 + 8 + 1 + 300 + 1 + 1},
    };
    ATL::CComPtr<IMalloc> malloc;
    // The task allocator. GetSize reports the byte size of the block handed out.
    ASSERT_EQ(S_OK, CoGetMalloc(1, malloc.put()));
    for (const auto& c : cases)
    {
        m_version.State().createResult = c.peer ? S_OK : REGDB_E_CLASSNOTREG;
        SetAnswer(m_version.State().version, S_OK, 0, c.peerText.c_str());
        Handed text;
        long lResult = -1;
        ASSERT_EQ(S_OK, As<IKrVersion>(IID_IKrVersion)->GetVersionText(text.put(), &lResult)) << c.what;
        ASSERT_FALSE(text.IsNull()) << c.what;
        EXPECT_EQ(L"BuildNumber=20.1.145\n" + c.tail, text.Text()) << c.what;
        EXPECT_EQ(c.chars * sizeof(wchar_t), malloc->GetSize(text.Get())) << c.what;
    }
}

TEST_F(AppObject, GetVersionTextFailsWithoutAReadableBuild)
{
    const std::wstring tooLong(80, L'9');
    const wchar_t unterminated[] = {L'2', L'0', L'.', L'1'};
    const DWORD number = 20;
    const struct
    {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {"80 characters do not fit", REG_SZ, tooLong.c_str(), static_cast<DWORD>((tooLong.size() + 1) * 2)},
        {"no terminator", REG_SZ, unterminated, sizeof(unterminated)},
        {"a number", REG_DWORD, &number, sizeof(number)},
        {"odd byte count", REG_SZ, L"20.1", 5},
    };
    for (const auto& c : cases)
    {
        g_machine->product.SetRaw(L"Build", c.type, c.data, c.size);
        // The address of m_mark serves only as a pointer value to compare; it is never written
        // through.
        wchar_t* sentinel = reinterpret_cast<wchar_t*>(&m_mark);
        wchar_t* text = sentinel;
        long lResult = -1;
        EXPECT_EQ(E_FAIL, As<IKrVersion>(IID_IKrVersion)->GetVersionText(&text, &lResult)) << c.what;
        EXPECT_EQ(sentinel, text) << c.what;
        // On these failures nothing is written: neither the text nor lResult changes.
        EXPECT_EQ(-1, lResult) << c.what;
    }
    // An expandable string is read like a plain one; %NOT% stays as written.
    g_machine->product.SetString(L"Build", L"%NOT%.1", REG_EXPAND_SZ);
    Handed expandable;
    long lResult = -1;
    ASSERT_EQ(S_OK, As<IKrVersion>(IID_IKrVersion)->GetVersionText(expandable.put(), &lResult));
    EXPECT_EQ(L"BuildNumber=%NOT%.1\nSuiteVersion=20.1.0.120\n", expandable.Text()) << "used unexpanded";

    g_machine->product.Remove(L"Build");
    wchar_t* text = nullptr;
    EXPECT_EQ(E_FAIL, As<IKrVersion>(IID_IKrVersion)->GetVersionText(&text, &lResult)) << "no value";
    g_machine->product.RemoveKey();
    // A missing value and a missing key both give E_FAIL, and text stays null.
    EXPECT_EQ(E_FAIL, As<IKrVersion>(IID_IKrVersion)->GetVersionText(&text, &lResult)) << "no key";
    EXPECT_EQ(nullptr, text);
}

TEST_F(AppObject, GetComponentTextEndsThePeersTextWithOneLineFeed)
{
    const struct
    {
        const char* what;
        bool peer;
        const wchar_t* peerText;
        const wchar_t* expected; // null: no text
    } cases[] = {
        {"no line end", true, L"abc", L"abc\n"},  {"line ends cut to one", true, L"abc\n\n\n", L"abc\n"},
        {"empty text", true, L"", nullptr},       {"no text", true, nullptr, nullptr},
        {"peer missing", false, L"abc", nullptr},
    };
    for (const auto& c : cases)
    {
        m_version.State().createResult = c.peer ? S_OK : REGDB_E_CLASSNOTREG;
        SetAnswer(m_version.State().component, S_OK, 0, c.peerText);
        ZodTest::TaskMemorySpy spy;
        Handed text;
        long lResult = -1;
        ASSERT_EQ(S_OK, As<IKrVersion>(IID_IKrVersion)->GetComponentText(text.put(), &lResult)) << c.what;
        EXPECT_EQ(0, lResult) << c.what;
        EXPECT_EQ(c.expected != nullptr ? c.expected : L"(null)", text.Text()) << c.what;
        EXPECT_EQ(c.expected != nullptr ? 1u : 0u, spy.Outstanding()) << c.what;
    }
}

TEST_F(AppObject, NullPointersAreInvalidAndNothingIsWrittenOrLogged)
{
    const ATL::CComPtr<IKrVersion> version = As<IKrVersion>(IID_IKrVersion);
    const ATL::CComPtr<IKrRecentEventAction> recent = As<IKrRecentEventAction>(IID_IKrRecentEventAction);
    const ATL::CComPtr<IKrLogAction> logAction = As<IKrLogAction>(IID_IKrLogAction);
    g_machine->product.SetString(L"Build", L"20.1.145.0");
    wchar_t* text = reinterpret_cast<wchar_t*>(&m_mark);
    wchar_t* const sentinel = text;
    long lResult = -1;
    CLSID clsid = {};
    int any = 0;
    IKrApplicationInfo* info = m_info.get();
    const struct
    {
        const char* what;
        HRESULT hr;
    } cases[] = {
        {"GetAppID text", info->GetAppID(nullptr, &lResult)},
        {"GetAppID lResult", info->GetAppID(&text, nullptr)},
        {"GetAppName text", info->GetAppName(nullptr, &lResult)},
        {"GetAppName lResult", info->GetAppName(&text, nullptr)},
        {"GetAppIcon text", info->GetAppIcon(nullptr, &lResult)},
        {"GetAppIcon lResult", info->GetAppIcon(&text, nullptr)},
        {"GetUninstallProgram text", info->GetUninstallProgram(nullptr, &lResult)},
        {"GetUninstallProgram lResult", info->GetUninstallProgram(&text, nullptr)},
        {"GetUserHelperCLSID clsid", info->GetUserHelperCLSID(nullptr, &lResult)},
        {"GetUserHelperCLSID lResult", info->GetUserHelperCLSID(&clsid, nullptr)},
        {"CheckComponents", info->CheckComponents(nullptr)},
        {"GetExtraInfo first", info->GetExtraInfo(nullptr, &any, &lResult)},
        {"GetExtraInfo second", info->GetExtraInfo(&any, nullptr, &lResult)},
        {"GetExtraInfo lResult", info->GetExtraInfo(&any, &any, nullptr)},
        {"DoAction first", recent->DoAction(1, nullptr, &any, &lResult)},
        {"DoAction second", logAction->DoAction(1, &any, nullptr, &lResult)},
        {"DoAction lResult", recent->DoAction(1, &any, &any, nullptr)},
        {"GetVersionText text", version->GetVersionText(nullptr, &lResult)},
        {"GetVersionText lResult", version->GetVersionText(&text, nullptr)},
        {"GetComponentText text", version->GetComponentText(nullptr, &lResult)},
        {"GetComponentText lResult", version->GetComponentText(&text, nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(E_INVALIDARG, c.hr) << c.what;
    EXPECT_EQ(sentinel, text);
    EXPECT_EQ(-1, lResult);
    const CLSID untouched = {};
    EXPECT_TRUE(IsEqualCLSID(untouched, clsid));
    EXPECT_TRUE(NewEntries().empty());
    // Null checks come first, so no call asked the peer even though Build was set.
    EXPECT_EQ(0, m_version.State().calls) << "no peer was asked";
}

TEST_F(AppObject, RefusedTaskMemoryGivesEachOperationsOutcome)
{
    g_machine->product.SetString(L"Build", L"20.1.145.0");
    const ATL::CComPtr<IKrVersion> version = As<IKrVersion>(IID_IKrVersion);
    IKrApplicationInfo* info = m_info.get();
    const struct
    {
        const char* what;
        std::function<HRESULT(wchar_t**, long*)> call;
        long lResult;
        int line; // the level-4 line, 0 for none
        const wchar_t* function;
        const wchar_t* text;
    } cases[] = {
        {"GetAppID", [&](wchar_t** t, long* l) { return info->GetAppID(t, l); }, 0x0800000E, 67,
         L"CZelAppImpl::GetAppID", L"IKrApplicationInfo->GetAppID() failed to allocate memory for app id."},
        {"GetAppIcon", [&](wchar_t** t, long* l) { return info->GetAppIcon(t, l); }, 0x08000008, 126,
         L"CZelAppImpl::GetAppIcon",
         L"IKrApplicationInfo->GetAppIcon() failed to allocate memory for app icon."},
        {"GetUninstallProgram", [&](wchar_t** t, long* l) { return info->GetUninstallProgram(t, l); },
         0x08000008, 183, L"CZelAppImpl::GetUninstallProgram",
         L"IKrApplicationInfo->GetUninstallProgram() failed to allocate memory for uninstall program."},
        {"GetVersionText", [&](wchar_t** t, long* l) { return version->GetVersionText(t, l); }, 0x0800000E, 0,
         nullptr, nullptr},
        {"GetComponentText", [&](wchar_t** t, long* l) { return version->GetComponentText(t, l); },
         0x0800000E, 0, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        // The operation's own block is its last task-memory allocation: count them, then refuse it.
        size_t allocations = 0;
        {
            // Scoped so that the counting spy, and the text it saw, are gone before the refusing
            // spy exists.
            ZodTest::TaskMemorySpy counting;
            Handed text;
            long lResult = -1;
            ASSERT_EQ(S_OK, c.call(text.put(), &lResult)) << c.what;
            allocations = counting.Allocations();
        }
        // Discards the lines logged by the counting run.
        NewEntries();
        ZodTest::TaskMemorySpy spy;
        // Allocations are numbered from 1, so passing the count refuses the last one, the block
        // the operation hands out.
        spy.RefuseNth(static_cast<int>(allocations));
        Handed text; // freed before the spy goes, also when a case fails
        long lResult = -1;
        // Still S_OK: a refused block shows only as null text and the lResult below.
        EXPECT_EQ(S_OK, c.call(text.put(), &lResult)) << c.what;
        EXPECT_TRUE(text.IsNull()) << c.what;
        EXPECT_EQ(c.lResult, lResult) << c.what;
        EXPECT_EQ(0u, spy.Outstanding()) << c.what << ": nothing leaked";
        if (c.line != 0)
            ExpectOneEntry(L"Error", c.line, c.function, c.text);
        else
            EXPECT_TRUE(NewEntries().empty()) << c.what;
    }
}

// With the resource DLL, its string's copy refused gives the default name; without it, the
// default's copy refused gives no name. lResult is 0 either way.
TEST_F(AppObject, RefusedTaskMemoryForTheName)
{
    const struct
    {
        const char* what;
        bool resourceDll;
        const wchar_t* expected;
    } names[] = {
        {"resource string refused", true, L"Korvel Parental Controls"},
        {"default refused", false, L"(null)"},
    };
    for (const auto& c : names)
    {
        if (c.resourceDll)
            g_machine->product.SetString(L"Install Dir", ResourceFolder());
        else
            g_machine->product.Remove(L"Install Dir");
        // Reloaded so that the resource DLL is looked for again under the folder just set or
        // removed.
        ReloadServer();
        IKrApplicationInfo* info = m_info.get();
        {
            Handed first; // loads (or fails to load) the resource DLL before anything is refused
            long lResult = -1;
            ASSERT_EQ(S_OK, info->GetAppName(first.put(), &lResult));
        }
        NewEntries();
        ZodTest::TaskMemorySpy spy;
        // Refuses the first task allocation of this GetAppName call.
        spy.RefuseNth(1);
        Handed name;
        long lResult = -1;
        EXPECT_EQ(S_OK, info->GetAppName(name.put(), &lResult)) << c.what;
        EXPECT_EQ(c.expected, name.Text()) << c.what;
        EXPECT_EQ(0, lResult) << c.what;
        const std::vector<LogEntry> entries = NewEntries();
        ASSERT_EQ(1u, entries.size()) << c.what;
        EXPECT_EQ(L"Error", entries[0].level) << c.what;
        // The same line that logs the default name when the resource DLL is missing.
        EXPECT_EQ(95, entries[0].line) << c.what;
    }
}
