// The product's registry strings, install folder and resource strings. The resource-string DLL is
// loaded once per process, so the cases about it run in child processes (Scenario.<name>) while
// the parent sets "Install Dir" for them and puts the product key back afterwards.
#include "src/appinfo/ProductStrings.h"

#include "foundation/RtMuiImpl.h"

#include "tests/etwlogger/TestRegistry.h"
#include "tests/fakes/vovuziv/VoVuZivStandIn.h"
#include "tests/fakes/zelres2/ZelRes2StandIn.h"
#include "tests/support/ChildScenario.h"
#include "tests/support/Concurrently.h"
#include "tests/support/LongPath.h"
#include "tests/support/TaskMemorySpy.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <clocale>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Read under HKEY_LOCAL_MACHINE; the parent saves and restores it around the whole run.
constexpr const wchar_t* ProductKey = L"Software\\Korvel\\Zel";
constexpr const wchar_t* InstallDirValue = L"Install Dir";
// A scratch key under HKEY_CURRENT_USER, removed after each TestKeyValues test.
constexpr const wchar_t* TestKey = L"Software\\ZodTest\\Strings";

// The product key as it was, put back when the program ends.
ZodTest::RegistryRestore* g_restore = nullptr;

// Only the parent process makes the RegistryRestore. Child scenarios skip it, so they leave alone
// the "Install Dir" that the parent wrote for them. In a child, TearDown deletes a null pointer.
class ProductKeyEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!ZodTest::InChildScenario())
            g_restore = new ZodTest::RegistryRestore({L"Software\\Korvel", ProductKey});
    }
    void TearDown() override
    {
        delete g_restore;
        g_restore = nullptr;
    }
};
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new ProductKeyEnvironment);

// Stores exactly the bytes given: RegSetValueExW would add a terminator that a string lacks.
LSTATUS SetValue(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const void* data,
                 DWORD bytes)
{
    using NtSetValueKeyFunction = LONG(NTAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
    // NtSetValueKey is looked up in ntdll at run time. It stores exactly the given byte count,
    // which is what lets the tests write strings without terminators and with odd lengths.
    const auto setValue = reinterpret_cast<NtSetValueKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
    // If the export cannot be found, nothing is written and the caller gets ERROR_PROC_NOT_FOUND.
    if (setValue == nullptr)
        return ERROR_PROC_NOT_FOUND;
    HKEY key = nullptr;
    // The key is created when it is missing, so callers need no setup step.
    LSTATUS rc = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    UNICODE_STRING valueName = {};
    valueName.Buffer = const_cast<wchar_t*>(name);
    // The lengths in UNICODE_STRING are byte counts without a terminator.
    valueName.Length = static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
    valueName.MaximumLength = valueName.Length;
    // A status of 0 means success; every other status is reported as ERROR_WRITE_FAULT.
    rc = setValue(key, &valueName, 0, type, data, bytes) == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    RegCloseKey(key);
    return rc;
}

void SetInstallDir(DWORD type, const void* data, DWORD bytes)
{
    // A failed ASSERT inside this void helper ends only the helper, not the test that called it.
    ASSERT_EQ(ERROR_SUCCESS, SetValue(HKEY_LOCAL_MACHINE, ProductKey, InstallDirValue, type, data, bytes));
}

// The text with its terminator, or only its characters.
void SetInstallDir(const std::wstring& text, bool terminated = true, DWORD type = REG_SZ)
{
    // L"C:\\Zel" is stored as 7 * 2 = 14 bytes with its terminator, or as 12 bytes without one.
    SetInstallDir(type, text.c_str(),
                  static_cast<DWORD>((text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)));
}

void RemoveInstallDir()
{
    HKEY key = nullptr;
    // If the key does not exist, there is no value to remove.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, InstallDirValue);
    RegCloseKey(key);
}

std::wstring Text(unsigned id)
{
    for (const ZelResTest::Text& t : ZelResTest::Texts)
        if (t.id == id)
            return t.text;
    return L"";
}

class TestKeyValues : public ::testing::Test
{
protected:
    // The tree is deleted first, then the key, then the ZodTest parent. RegDeleteKeyW removes a
    // key only once it has no subkeys left.
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, TestKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, TestKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZodTest");
    }
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes)
    {
        ASSERT_EQ(ERROR_SUCCESS, SetValue(HKEY_CURRENT_USER, TestKey, name, type, data, bytes));
    }
};

} // namespace

// Traced: 259 characters are read whole, with or without a terminator. 260 characters read as
// empty in both forms. The limit therefore lies between those two lengths.
TEST_F(TestKeyValues, ReadRegStringReadsAWholeTextOrNothing)
{
    const std::wstring text259(259, L'a');
    const std::wstring text260(260, L'b');
    struct Case
    {
        const wchar_t* name;
        const std::wstring* text; // null: the value is not written
        bool terminated;
        std::wstring expected;
    } cases[] = {
        {L"259 terminated", &text259, true, text259},
        {L"259 unterminated", &text259, false, text259},
        {L"260 terminated", &text260, true, L""},
        {L"260 unterminated", &text260, false, L""}, // fills the buffer without a terminator
        {L"missing", nullptr, true, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "value " << std::string(c.name, c.name + wcslen(c.name)));
        if (c.text != nullptr)
            Set(c.name, REG_SZ, c.text->c_str(),
                static_cast<DWORD>((c.text->size() + (c.terminated ? 1 : 0)) * 2));
        EXPECT_EQ(c.expected, ReadRegString(HKEY_CURRENT_USER, TestKey, c.name));
    }
    // Two bytes: only the terminator.
    Set(L"empty", REG_SZ, L"", 2);
    EXPECT_EQ(L"", ReadRegString(HKEY_CURRENT_USER, TestKey, L"empty"));
    // Eight bytes: "abc" and its terminator.
    Set(L"short", REG_SZ, L"abc", 8);
    EXPECT_EQ(L"abc", ReadRegString(HKEY_CURRENT_USER, TestKey, L"short"));
    // A missing key also reads as an empty string.
    EXPECT_EQ(L"", ReadRegString(HKEY_CURRENT_USER, L"Software\\ZodTest\\NoSuchKey", L"short"));
}

// Only string values are text, a list by its first string; a value of any other type reads as a
// missing one.
TEST_F(TestKeyValues, ReadRegStringTakesOnlyStringValues)
{
    const DWORD number = 0x00340032; // "24" as two UTF-16 code units
    const ULONGLONG wide = 0x0034003300320031ull;
    // The binary value holds a terminated UTF-16 "ab", yet it is refused because its type is
    // REG_BINARY.
    const BYTE binary[] = {'a', 0, 'b', 0, 0, 0};
    const wchar_t list[] = L"ab\0cd\0";
    struct Case
    {
        const wchar_t* name;
        DWORD type;
        const void* data;
        DWORD bytes;
        std::wstring expected;
    } cases[] = {
        {L"text", REG_SZ, L"abc", 8, L"abc"},
        {L"expandable", REG_EXPAND_SZ, L"abc", 8, L"abc"},
        {L"number", REG_DWORD, &number, sizeof(number), L""},
        {L"wide number", REG_QWORD, &wide, sizeof(wide), L""},
        {L"binary", REG_BINARY, binary, sizeof(binary), L""},
        {L"list", REG_MULTI_SZ, list, sizeof(list), L"ab"},
        {L"empty list", REG_MULTI_SZ, L"\0", 4, L""},
        {L"none", REG_NONE, L"abc", 8, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "value " << std::string(c.name, c.name + wcslen(c.name)));
        // All cases write into the same test key, each under its own value name.
        Set(c.name, c.type, c.data, c.bytes);
        EXPECT_EQ(c.expected, ReadRegString(HKEY_CURRENT_USER, TestKey, c.name));
    }
}

TEST_F(TestKeyValues, ReadRegDwordIsZeroWhenUnreadable)
{
    const DWORD seven = 7;
    // The low four bytes equal 7, but the value is still read as 0 because its size is not 4.
    const ULONGLONG wide = 0x100000007ull;
    Set(L"number", REG_DWORD, &seven, sizeof(seven));
    Set(L"wide", REG_QWORD, &wide, sizeof(wide));
    EXPECT_EQ(7u, ReadRegDword(HKEY_CURRENT_USER, TestKey, L"number"));
    EXPECT_EQ(0u, ReadRegDword(HKEY_CURRENT_USER, TestKey, L"wide")) << "does not fit in 4 bytes";
    EXPECT_EQ(0u, ReadRegDword(HKEY_CURRENT_USER, TestKey, L"missing"));
    EXPECT_EQ(0u, ReadRegDword(HKEY_CURRENT_USER, L"Software\\ZodTest\\NoSuchKey", L"number"));
}

// The buffer is filled with "junk" first, so every failure has to leave it empty. Traced: 260
// terminated characters are 522 bytes and are accepted, while 261 characters are 524 bytes and are
// refused. A REG_EXPAND_SZ value comes back unexpanded. Zero bytes of REG_SZ give true and an
// empty text.
TEST(InstallDir, IsReadAsStoredOrNotAtAll)
{
    const DWORD number = 5;
    const std::wstring text260(260, L'c');
    struct Case
    {
        const char* name;
        std::function<void()> store;
        bool expected;
        std::wstring text;
    } cases[] = {
        {"plain", [] { SetInstallDir(L"C:\\Zel"); }, true, L"C:\\Zel"},
        {"expandable, unexpanded", [] { SetInstallDir(L"%ProgramFiles%\\Zel", true, REG_EXPAND_SZ); }, true,
         L"%ProgramFiles%\\Zel"},
        {"relative", [] { SetInstallDir(L"Zel\\Install"); }, true, L"Zel\\Install"},
        {"empty", [] { SetInstallDir(REG_SZ, L"", 0); }, true, L""},
        {"260 characters", [&] { SetInstallDir(text260); }, true, text260},
        {"number", [&] { SetInstallDir(REG_DWORD, &number, sizeof(number)); }, false, L""},
        {"unterminated", [] { SetInstallDir(L"C:\\Zel", false); }, false, L""},
        {"odd byte count", [] { SetInstallDir(REG_SZ, L"C:\\Zel", 13); }, false, L""},
        {"longer than 522 bytes", [] { SetInstallDir(std::wstring(261, L'd')); }, false, L""},
        {"missing", [] { RemoveInstallDir(); }, false, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same "Install Dir"; the last case removes it.
        c.store();
        wchar_t buffer[MAX_PATH + 1] = L"junk";
        EXPECT_EQ(c.expected, GetInstallDir(buffer, MAX_PATH + 1));
        // On failure the buffer is emptied, not left holding "junk".
        EXPECT_EQ(c.text, buffer);
    }
}

// The size counts the terminator. Size 7 holds "C:\Zel" (six characters plus the terminator); size
// 6 fails and empties the buffer. A null buffer or a zero size also fails.
TEST(InstallDir, AFolderThatDoesNotFitTheBufferIsNotCut)
{
    SetInstallDir(L"C:\\Zel");
    wchar_t buffer[8] = L"junk";
    EXPECT_TRUE(GetInstallDir(buffer, 7)) << "six characters and the terminator";
    EXPECT_EQ(std::wstring(L"C:\\Zel"), buffer);
    wcscpy(buffer, L"junk");
    EXPECT_FALSE(GetInstallDir(buffer, 6));
    EXPECT_EQ(std::wstring(), buffer);
    EXPECT_FALSE(GetInstallDir(nullptr, 7));
    EXPECT_FALSE(GetInstallDir(buffer, 0));
}

// The path is the install folder with "\ZelRes2.dll" appended. A buffer of exactly expected.size()
// + 1 works. One character less fails with an empty buffer rather than a cut path. With no
// "Install Dir", it fails in the same way.
TEST(InstallDir, ResourceDllPathIsBuiltWholeOrNotAtAll)
{
    SetInstallDir(L"C:\\Zel");
    const std::wstring expected = L"C:\\Zel\\ZelRes2.dll";
    std::vector<wchar_t> buffer(expected.size() + 1, L'x');
    EXPECT_TRUE(BuildResourceDllPath(buffer.data(), static_cast<unsigned>(buffer.size())));
    EXPECT_EQ(expected, buffer.data());
    EXPECT_FALSE(BuildResourceDllPath(buffer.data(), static_cast<unsigned>(buffer.size() - 1)));
    EXPECT_EQ(std::wstring(), buffer.data()) << "cut, the path would name another file";

    RemoveInstallDir();
    buffer.assign(buffer.size(), L'x');
    EXPECT_FALSE(BuildResourceDllPath(buffer.data(), static_cast<unsigned>(buffer.size())));
    EXPECT_EQ(std::wstring(), buffer.data());
    EXPECT_FALSE(BuildResourceDllPath(nullptr, 10));
}

// The DLL is loaded once per process, so each of these tests writes "Install Dir" in the parent
// and runs a named scenario in a fresh child process.
TEST(ResourceStrings, ConcurrentFirstLookupsLoadTheDllOnceAndFreeItOnce)
{
    SetInstallDir(ZelResTest::InstallFolder());
    ZodTest::ExpectChildScenarioPasses(L"ConcurrentFirstLookups");
}

TEST(ResourceStrings, WithoutTheMuiDllTheWin32FunctionsServe)
{
    SetInstallDir(ZelResTest::InstallFolder());
    ZodTest::ExpectChildScenarioPasses(L"WithoutTheMuiDll");
}

TEST(ResourceStrings, ARelativeFolderLoadsNothingAndAFailedLoadIsNotRetried)
{
    // A relative folder, which the child must not resolve.
    SetInstallDir(L"install");
    ZodTest::ExpectChildScenarioPasses(L"RelativeFolderThenNoRetry");
}

TEST(ResourceStrings, APathThatDoesNotFitLoadsNothing)
{
    // Cut to 259 characters the path would name a copy of the DLL as "ZelRes2.dl".
    ZodTest::TempFolder folder;
    // The folder is MAX_PATH - 12 = 248 characters. Adding "\ZelRes2.dl" (11 characters) makes
    // 259, and the full DLL path is 260, which no longer fits. The copy placed at the cut name
    // would reveal a load made through a shortened path.
    const std::wstring install = ZodTest::FolderOfLength(folder.Path(), MAX_PATH - 12);
    const std::wstring cut = install + L"\\ZelRes2.dl";
    ASSERT_EQ(size_t(MAX_PATH - 1), cut.size());
    ASSERT_TRUE(ZodTest::CopyToLongPath(ZelResTest::ResourceDllPath(), cut));
    SetInstallDir(install);
    // The child reads the cut path from this variable; it is cleared once the child has finished.
    SetEnvironmentVariableW(L"ZOD_CUT_RESOURCE_DLL", cut.c_str());
    ZodTest::ExpectChildScenarioPasses(L"PathThatDoesNotFit");
    SetEnvironmentVariableW(L"ZOD_CUT_RESOURCE_DLL", nullptr);
}

// ---- Scenarios, each run alone in its own process -------------------------------------------------

namespace
{

class Scenario : public ZodTest::ChildScenario
{
protected:
    // Each child joins the multithreaded apartment and first checks that nothing has loaded the
    // resource DLL yet.
    void SetUpScenario() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(nullptr, GetModuleHandleW(L"ZelRes2.dll")) << "nothing loaded the DLL yet";
    }
    void TearDownScenario() override { CoUninitialize(); }

    // The suite's MUI DLL stand-in in the common folder, loaded now.
    static MuiTest::Calls* UseMuiStandIn()
    {
        SetEnvironmentVariableW(L"CommonProgramFiles", MuiTest::CommonFolder().c_str());
        if (!IsMuiDllLoaded())
            return nullptr;
        return MuiTest::CallsOf(GetModuleHandleW(MuiTest::StandInPath().c_str()));
    }
};

} // namespace

TEST_F(Scenario, ConcurrentFirstLookups)
{
    MuiTest::Calls* calls = UseMuiStandIn();
    ASSERT_NE(nullptr, calls);
    // No server locale exists before the first lookup.
    EXPECT_EQ(nullptr, GetServerLocale()) << "made with the first load";
    // The process locale is saved so the test can check later that making the server's locale left
    // it unchanged.
    const std::string globalLocale = setlocale(LC_ALL, nullptr);

    constexpr int Threads = 8;
    std::vector<CCoMemAlloc<wchar_t>> names(Threads);
    std::vector<int> found(Threads, -1);
    // Eight threads race to make the first lookup, and the MUI library must be loaded exactly
    // once. found starts at -1, so a thread that never ran shows up in the results.
    ZodTest::RunConcurrently(Threads, [&](int t) { found[t] = GetResourceString(14011, names[t]) ? 1 : 0; });
    EXPECT_EQ(1, MuiTest::CountCalls(calls, "RtMUILoadLibrary")) << "loaded once";
    for (int t = 0; t < Threads; ++t)
    {
        EXPECT_EQ(1, found[t]);
        // "(null)" keeps a null result from being used to build a wstring.
        EXPECT_EQ(Text(14011), names[t].m_p ? names[t].m_p : L"(null)");
    }
    const HMODULE dll = GetModuleHandleW(ZelResTest::ResourceDllPath().c_str());
    ASSERT_NE(nullptr, dll);
    // The first logged call is the load, and its result is the handle of the resource DLL.
    const MuiTest::Call& load = calls->calls[0];
    EXPECT_STREQ("RtMUILoadLibrary", load.name);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(dll), load.result);
    EXPECT_EQ(0u, load.reserved);

    for (unsigned id : {11011u, 11012u, 11013u})
    {
        std::wstring text;
        EXPECT_TRUE(LoadResourceString(id, text));
        EXPECT_EQ(Text(id), text);
    }
    std::wstring text = L"old";
    // An unknown id returns false and clears the text, even though it held "old".
    EXPECT_FALSE(LoadResourceString(999, text));
    EXPECT_TRUE(text.empty());
    // The last lookup went through RtMUILoadString with language 0.
    EXPECT_STREQ("RtMUILoadString", calls->calls[calls->count - 1].name) << "through the MUI DLL, language 0";
    EXPECT_EQ(0u, calls->calls[calls->count - 1].language);

    // Not found: the holder keeps what it had. Found but no memory for the copy: found, holder empty.
    CCoMemAlloc<wchar_t> holder;
    holder._CopyString(L"kept");
    EXPECT_FALSE(GetResourceString(999, holder));
    EXPECT_EQ(std::wstring(L"kept"), holder.m_p);
    {
        ZodTest::TaskMemorySpy spy;
        ASSERT_TRUE(spy.Registered());
        // The first task-memory allocation, the copy of the found string, is refused. The lookup
        // still reports success, leaves the holder null and leaks nothing.
        spy.RefuseNth(1);
        EXPECT_TRUE(GetResourceString(11011, holder));
        EXPECT_EQ(nullptr, holder.m_p);
        EXPECT_EQ(0u, spy.Outstanding());
    }

    // The server's own locale is the ANSI code page's; the process's stays as it was.
    ASSERT_EQ(1252u, GetACP()) << "this Wine's ANSI code page";
    ASSERT_NE(nullptr, GetServerLocale());
    wchar_t converted[2] = {};
    // Under the server locale, byte 0x80 converts to one wide character, U+20AC, as code page 1252
    // maps it, while the process locale stays as saved.
    EXPECT_EQ(1u, _mbstowcs_l(converted, "\x80", 2, GetServerLocale()));
    EXPECT_EQ(L'\x20AC', converted[0]) << "code page 1252";
    EXPECT_EQ(globalLocale, setlocale(LC_ALL, nullptr));

    // After FreeResourceDll, the DLL is gone, lookups fail and no new load is tried.
    FreeResourceDll();
    EXPECT_EQ(nullptr, GetModuleHandleW(ZelResTest::ResourceDllPath().c_str())) << "freed once, and gone";
    EXPECT_FALSE(GetResourceString(14011, holder));
    EXPECT_EQ(1, MuiTest::CountCalls(calls, "RtMUILoadLibrary")) << "never loaded again";
}

TEST_F(Scenario, WithoutTheMuiDll)
{
    // With CommonProgramFiles removed, the MUI DLL is not found. Every text still loads through
    // the Win32 calls, from the resource DLL at its install path.
    SetEnvironmentVariableW(L"CommonProgramFiles", nullptr);
    for (const ZelResTest::Text& t : ZelResTest::Texts)
    {
        CCoMemAlloc<wchar_t> holder;
        EXPECT_TRUE(GetResourceString(t.id, holder));
        EXPECT_EQ(std::wstring(t.text), holder.m_p ? holder.m_p : L"(null)");
    }
    EXPECT_FALSE(IsMuiDllLoaded());
    EXPECT_NE(nullptr, GetModuleHandleW(ZelResTest::ResourceDllPath().c_str()));
}

TEST_F(Scenario, RelativeFolderThenNoRetry)
{
    // The search path would find "install\ZelRes2.dll" from here.
    ASSERT_TRUE(SetCurrentDirectoryW((MuiTest::FakesFolder() + L"\\zelres2").c_str()));
    MuiTest::Calls* calls = UseMuiStandIn();
    ASSERT_NE(nullptr, calls);
    std::wstring text;
    EXPECT_FALSE(LoadResourceString(14011, text));
    EXPECT_EQ(0, MuiTest::CountCalls(calls, "RtMUILoadLibrary"));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"ZelRes2.dll"));

    // Even a correct "Install Dir" now changes nothing, because the first failed load is final for
    // the process.
    SetInstallDir(ZelResTest::InstallFolder());
    CCoMemAlloc<wchar_t> holder;
    EXPECT_FALSE(GetResourceString(14011, holder));
    EXPECT_EQ(nullptr, holder.m_p);
    EXPECT_EQ(0, MuiTest::CountCalls(calls, "RtMUILoadLibrary")) << "the load is not tried again";
    EXPECT_EQ(nullptr, GetModuleHandleW(L"ZelRes2.dll"));
}

TEST_F(Scenario, PathThatDoesNotFit)
{
    wchar_t cut[MAX_PATH] = {};
    // The parent passes the cut path in this variable. The load has to fail, and the copy at the
    // cut name must stay unloaded.
    ASSERT_NE(0u, GetEnvironmentVariableW(L"ZOD_CUT_RESOURCE_DLL", cut, MAX_PATH));
    SetEnvironmentVariableW(L"CommonProgramFiles", nullptr);
    std::wstring text;
    EXPECT_FALSE(LoadResourceString(14011, text));
    EXPECT_EQ(nullptr, GetModuleHandleW(cut));
}

int main(int argc, char** argv)
{
    // Runs either the named child scenario or the normal test run, depending on the arguments.
    return ZodTest::ChildScenarioMain(argc, argv);
}
