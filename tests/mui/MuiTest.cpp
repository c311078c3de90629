// The MUI wrapper is created once per process and reads its place when created, so each case runs
// its scenario in a fresh child process of this program (Scenario.<name>); the child sets up
// the folders and the environment before its first use of the wrapper.
#include "foundation/DestroyCallbacks.h"
#include "foundation/RtMuiImpl.h"

#include "tests/fakes/vovuziv/VoVuZivStandIn.h"
#include "tests/fakes/zelres2/ZelRes2StandIn.h"
#include "tests/support/ChildScenario.h"
#include "tests/support/LongPath.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace MuiTest;
using ZelResTest::ResourceDllPath;

constexpr const wchar_t* LogVariable = L"ZOD_VOVUZIV_LOG";
// The wrapper builds the DLL's default place from this variable; without the variable, creation
// fails with ERROR_ENVVAR_NOT_FOUND.
constexpr const wchar_t* CommonFolderVariable = L"CommonProgramFiles";
// Language passed to the forwarders that take one, so that their Ex exports are reached.
constexpr LANGID German = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
// A string in the resource DLL. String resources sit in blocks of 16, so the block holding it has
// id 14011 / 16 + 1 = 876.
constexpr UINT NameId = 14011;
constexpr const wchar_t* NameText = L"Korvel Parental Controls (test)";
constexpr UINT_PTR CloseBitmap = 32754; // OBM_CLOSE

UINT_PTR U(const void* p)
{
    return reinterpret_cast<UINT_PTR>(p);
}

// Reads at most 4096 bytes in a single call; a missing file or failed read gives an empty string.
// Sharing write access lets the file open even while another handle still has it open for writing.
std::string ReadLog(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string text(4096, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    CloseHandle(file);
    text.resize(read);
    return text;
}

// What the stand-in logged during a child's run that ends the way the scenario says.
std::string ExitLog(const wchar_t* scenario)
{
    ZodTest::TempFolder folder;
    const std::wstring log = folder / L"calls.log";
    SetEnvironmentVariableW(LogVariable, log.c_str());
    std::string output;
    // The log variable is set just before the child runs and cleared after, so the file holds only
    // that child's calls. A nonzero exit code fails the test with the child's output attached.
    const DWORD code = ZodTest::RunChildScenario(scenario, output);
    SetEnvironmentVariableW(LogVariable, nullptr);
    EXPECT_EQ(0u, code) << output;
    return ReadLog(log);
}

} // namespace

// Parameterized over scenario names; each value runs in its own child process, whose result
// decides the case.
class MuiScenario : public ZodTest::ScenarioInChild
{
};

TEST_P(MuiScenario, PassesInItsOwnProcess)
{
    ZodTest::ExpectChildScenarioPasses(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Mui, MuiScenario,
                         ::testing::Values(L"StandInInTheCommonFolder", L"WithoutTheCommonFolderVariable",
                                           L"DllLackingOneFunction", L"FullOverridePath", L"RelativeOverride",
                                           L"OverrideThatDoesNotFit", L"CommonFolderPathThatDoesNotFit",
                                           L"CommonFolderVariableThatDoesNotFit"),
                         MuiScenario::Name);

TEST(Mui, TheDllIsReleasedAndFreedOnARealUnload)
{
    // The marker was pushed after the wrapper's first use and the callback list runs newest first,
    // so the log shows the DLL released before the marker ran.
    EXPECT_EQ("DllAddRef\nRtMUIGetMappedLocale\nDllRelease\nexit-run\n", ExitLog(L"UnloadBeforeExit"));
}

TEST(Mui, NothingIsCalledInTheDllWhileTheProcessTerminates)
{
    // On termination the marker still runs but DllRelease is absent: the wrapper makes no call
    // into the DLL while the process ends.
    EXPECT_EQ("DllAddRef\nRtMUIGetMappedLocale\nexit-run\n", ExitLog(L"TerminateWithoutUnload"));
}

// ---- Scenarios, each run alone in its own process -------------------------------------------------

namespace
{

class Scenario : public ZodTest::ChildScenario
{
protected:
    void SetUpScenario() override
    {
        // The wrapper reads its place only once, at creation, so a scenario means something only
        // if nothing has loaded the DLL before it.
        ASSERT_EQ(nullptr, GetModuleHandleW(L"VoVuZiv.dll")) << "nothing loaded the DLL yet";
        resources = LoadLibraryW(ResourceDllPath().c_str());
        ASSERT_NE(nullptr, resources);
    }
    void TearDownScenario() override
    {
        if (resources != nullptr)
            FreeLibrary(resources);
    }

    // The wrapper reads this variable when it is created, so each scenario calls these before its
    // first use of the wrapper.
    static void UseCommonFolder(const std::wstring& folder)
    {
        ASSERT_TRUE(SetEnvironmentVariableW(CommonFolderVariable, folder.c_str()));
    }
    static void RemoveCommonFolder() { SetEnvironmentVariableW(CommonFolderVariable, nullptr); }

    HMODULE resources = nullptr;
};

// Loads a string directly from the module for comparison; a failed load returns 0 and gives an
// empty string.
std::wstring LoadedText(HMODULE module, UINT id)
{
    wchar_t buffer[128] = {};
    const int n = LoadStringW(module, id, buffer, 128);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Bitmaps from separate loads are separate handles, so the scenarios compare their sizes instead.
// A failed GetObjectW leaves the zeroed fields, giving 0 by 0.
SIZE BitmapSize(HBITMAP bitmap)
{
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    return {info.bmWidth, info.bmHeight};
}

} // namespace

TEST_F(Scenario, StandInInTheCommonFolder)
{
    ZodTest::TempFolder folder;
    const std::wstring log = folder / L"calls.log";
    SetEnvironmentVariableW(LogVariable, log.c_str());
    UseCommonFolder(CommonFolder());

    bool created = false;
    // The first GetInstance creates the wrapper, which reads the common folder and loads the DLL;
    // created is set only in that creating call.
    RtMuiImpl* mui = RtMuiImpl::GetInstance(&created);
    ASSERT_NE(nullptr, mui);
    EXPECT_TRUE(created);
    EXPECT_EQ(mui, RtMuiImpl::GetInstance(&created));
    EXPECT_FALSE(created) << "true only in the creating call";
    EXPECT_EQ(0u, mui->GetLoadResult());
    EXPECT_TRUE(IsMuiDllLoaded());
    const HMODULE standIn = GetModuleHandleW(StandInPath().c_str());
    ASSERT_NE(nullptr, standIn);
    Calls* calls = CallsOf(standIn);
    ASSERT_NE(nullptr, calls);
    // The wrapper took one reference on the DLL when it loaded it.
    EXPECT_EQ(1, calls->addRefs);

    const std::wstring file = ResourceDllPath();
    wchar_t buffer[64] = {};
    const HMODULE res = resources;
    std::vector<HMODULE> libraries;
    // Resource-style id of the string-table block that holds NameId, in the form FindResource
    // takes.
    const wchar_t* stringBlock = MAKEINTRESOURCEW(NameId / 16 + 1);
    // One entry per forwarder. Each gives the export it should reach without and with a language,
    // a call through the wrapper, and the leading arguments the DLL should receive; 0 stands for a
    // null module.
    struct Forwarder
    {
        const char* plain;
        const char* ex; // null: the forwarder has no language id
        std::function<UINT_PTR(LANGID)> call;
        std::vector<UINT_PTR> args;
    } forwarders[] = {
        {"RtMUIGetMappedLocale",
         nullptr,
         [](LANGID) { return static_cast<UINT_PTR>(MuiGetMappedLocale()); },
         {}},
        {"RtMUILoadLibrary",
         nullptr,
         [&](LANGID) { return U(libraries.emplace_back(MuiLoadLibrary(file.c_str()))); },
         {U(file.c_str())}},
        {"RtMUILoadLibraryEx",
         nullptr,
         [&](LANGID) {
             // Modules loaded by these calls are kept in libraries and freed at the end of the
             // scenario.
             return U(
                 libraries.emplace_back(MuiLoadLibraryEx(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)));
         },
         {U(file.c_str()), 0, LOAD_LIBRARY_AS_DATAFILE}},
        {"RtMUILoadString",
         "RtMUILoadStringEx",
         [&](LANGID l) { return static_cast<UINT_PTR>(MuiLoadString(res, NameId, buffer, 64, l)); },
         {U(res), NameId, U(buffer), 64}},
        {"RtMUIFindResource",
         "RtMUIFindResourceEx",
         [&](LANGID l) { return U(MuiFindResource(res, stringBlock, RT_STRING, l)); },
         {U(res), U(stringBlock), U(RT_STRING)}},
        {"RtMUILoadImage",
         "RtMUILoadImageEx",
         [](LANGID l) {
             return U(
                 MuiLoadImage(nullptr, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE, l));
         },
         {0, U(IDI_APPLICATION), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE}},
        {"RtMUILoadBitmap",
         "RtMUILoadBitmapEx",
         [](LANGID l) { return U(MuiLoadBitmap(nullptr, MAKEINTRESOURCEW(CloseBitmap), l)); },
         {0, CloseBitmap}},
        {"RtMUILoadIcon",
         "RtMUILoadIconEx",
         [](LANGID l) { return U(MuiLoadIcon(nullptr, IDI_APPLICATION, l)); },
         {0, U(IDI_APPLICATION)}},
    };
    // Every forwarder is called with language 0, which must reach the plain export. Those with an
    // Ex export are also called with German, which must reach that export; plain-only forwarders
    // skip the German round.
    for (const Forwarder& f : forwarders)
    {
        for (LANGID language : {LANGID(0), German})
        {
            if (language != 0 && f.ex == nullptr)
                continue;
            const char* expected = language == 0 ? f.plain : f.ex;
            SCOPED_TRACE(expected);
            const LONG before = calls->count;
            const UINT_PTR result = f.call(language);
            // The count must rise by exactly one, so each wrapper call reaches the DLL once and
            // its record sits at index before.
            ASSERT_EQ(before + 1, calls->count) << "one call reached the DLL";
            const Call& call = calls->calls[before];
            EXPECT_STREQ(expected, call.name);
            // Only the listed leading arguments are compared; the language, the last argument and
            // the result are checked separately.
            for (size_t i = 0; i < f.args.size(); ++i)
                EXPECT_EQ(f.args[i], call.args[i]) << "argument " << i;
            EXPECT_EQ(language, call.language);
            EXPECT_EQ(0u, call.reserved) << "the last argument is 0";
            EXPECT_EQ(call.result, result) << "the result comes back unchanged";
        }
    }
    EXPECT_EQ(0x0407u, MuiGetMappedLocale()) << "the DLL's locale, not the fallback's";
    // The LoadString forwarder filled buffer with the resource's text.
    EXPECT_EQ(NameText, std::wstring(buffer));

    std::wstring text = L"old";
    const LONG before = calls->count;
    // Language 0 goes through the plain RtMUILoadString with a buffer size of 0, so the string is
    // read in place rather than into a fixed buffer, and is then copied into text.
    EXPECT_TRUE(LoadMuiString(text, res, NameId, 0));
    EXPECT_EQ(NameText, text);
    ASSERT_EQ(before + 1, calls->count);
    EXPECT_STREQ("RtMUILoadString", calls->calls[before].name);
    EXPECT_EQ(0u, calls->calls[before].args[3]) << "a size of 0 reads the resource in place";
    // A nonzero language switches LoadMuiString to the Ex export.
    EXPECT_TRUE(LoadMuiString(text, res, NameId, German));
    EXPECT_STREQ("RtMUILoadStringEx", calls->calls[before + 1].name);
    // An unknown id makes LoadMuiString return false and empty the output.
    EXPECT_FALSE(LoadMuiString(text, res, 999, 0));
    EXPECT_TRUE(text.empty());

    // At exit the DLL gets its release and is freed.
    Vantic::RunExitCallbacks();
    EXPECT_EQ(nullptr, GetModuleHandleW(StandInPath().c_str()));
    const std::string calledNames = ReadLog(log);
    EXPECT_EQ("DllAddRef\n", calledNames.substr(0, 10)) << calledNames;
    EXPECT_EQ("\nDllRelease\n", calledNames.substr(calledNames.size() - 12)) << calledNames;
    // After the exit run the instance is gone and each forwarder answers through its fallback, for
    // example 1033 for the locale.
    EXPECT_EQ(nullptr, RtMuiImpl::GetInstance());
    EXPECT_EQ(1033u, MuiGetMappedLocale()) << "after the exit run the fallbacks answer";
    for (HMODULE library : libraries)
        FreeLibrary(library);
    SetEnvironmentVariableW(LogVariable, nullptr);
}

TEST_F(Scenario, WithoutTheCommonFolderVariable)
{
    // Without the variable, creation fails with ERROR_ENVVAR_NOT_FOUND and each forwarder falls
    // back to the plain Windows call, ignoring the language.
    RemoveCommonFolder();
    EXPECT_FALSE(IsMuiDllLoaded());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), RtMuiImpl::GetInstance()->GetLoadResult());

    const std::wstring file = ResourceDllPath();
    EXPECT_EQ(1033u, MuiGetMappedLocale());
    // The fallback behaves like LoadLibraryW: the already loaded resource DLL comes back as the
    // same handle with one more reference, which FreeLibrary drops again.
    const HMODULE loaded = MuiLoadLibrary(file.c_str());
    EXPECT_EQ(resources, loaded);
    FreeLibrary(loaded);
    const HMODULE system = MuiLoadLibrary(L"version.dll");
    EXPECT_EQ(GetModuleHandleW(L"version.dll"), system) << "as LoadLibraryW: also through the search path";
    FreeLibrary(system);
    const HMODULE data = MuiLoadLibraryEx(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(nullptr, data);
    FreeLibrary(data);

    wchar_t buffer[64] = {};
    // The German request still yields the module's own string, because the fallback ignores the
    // language.
    EXPECT_EQ(static_cast<int>(wcslen(NameText)), MuiLoadString(resources, NameId, buffer, 64, German));
    EXPECT_EQ(NameText, std::wstring(buffer));
    const wchar_t* stringBlock = MAKEINTRESOURCEW(NameId / 16 + 1);
    EXPECT_EQ(FindResourceW(resources, stringBlock, RT_STRING),
              MuiFindResource(resources, stringBlock, RT_STRING, German));
    EXPECT_NE(nullptr, MuiFindResource(resources, stringBlock, RT_STRING, 0));
    EXPECT_EQ(LoadIconW(nullptr, IDI_APPLICATION), MuiLoadIcon(nullptr, IDI_APPLICATION, German));
    EXPECT_EQ(LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE),
              MuiLoadImage(nullptr, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE, German));
    // Each LoadBitmap call makes a new bitmap, so the two are compared by size and both are
    // deleted.
    const HBITMAP direct = LoadBitmapW(nullptr, MAKEINTRESOURCEW(CloseBitmap));
    const HBITMAP wrapped = MuiLoadBitmap(nullptr, MAKEINTRESOURCEW(CloseBitmap), 0);
    ASSERT_NE(nullptr, direct);
    ASSERT_NE(nullptr, wrapped);
    EXPECT_EQ(BitmapSize(direct).cx, BitmapSize(wrapped).cx);
    EXPECT_EQ(BitmapSize(direct).cy, BitmapSize(wrapped).cy);
    DeleteObject(direct);
    DeleteObject(wrapped);

    std::wstring text;
    EXPECT_TRUE(LoadMuiString(text, resources, NameId, 0));
    EXPECT_EQ(LoadedText(resources, NameId), text) << "the module's own string";
    EXPECT_FALSE(LoadMuiString(text, resources, 999, German));
    EXPECT_TRUE(text.empty());
}

TEST_F(Scenario, DllLackingOneFunction)
{
    ZodTest::TempFolder folder;
    const std::wstring log = folder / L"calls.log";
    SetEnvironmentVariableW(LogVariable, log.c_str());
    UseCommonFolder(CommonFolder(L"lacking"));

    EXPECT_FALSE(IsMuiDllLoaded());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), RtMuiImpl::GetInstance()->GetLoadResult());
    const HMODULE standIn = GetModuleHandleW(StandInPath(L"lacking").c_str());
    ASSERT_NE(nullptr, standIn) << "the DLL stays loaded";
    Calls* calls = CallsOf(standIn);
    ASSERT_NE(nullptr, calls);
    EXPECT_EQ(1, calls->addRefs) << "once, although the lookup was repeated";
    EXPECT_EQ(1033u, MuiGetMappedLocale());
    std::wstring text;
    EXPECT_TRUE(LoadMuiString(text, resources, NameId, German));
    EXPECT_EQ(0, calls->count) << "every forwarder takes its fallback";

    // The exit run still releases and frees the DLL that stayed loaded, so the log holds just the
    // AddRef and the release.
    Vantic::RunExitCallbacks();
    EXPECT_EQ(nullptr, GetModuleHandleW(StandInPath(L"lacking").c_str()));
    EXPECT_EQ("DllAddRef\nDllRelease\n", ReadLog(log));
    SetEnvironmentVariableW(LogVariable, nullptr);
}

TEST_F(Scenario, FullOverridePath)
{
    ZodTest::TempFolder folder;
    const std::wstring path = folder / L"VoVuZiv.dll";
    ASSERT_TRUE(ZodTest::CopyToLongPath(StandInPath(), path));
    UseCommonFolder(CommonFolder());
    // The override is set before the wrapper's first use; with it set, only that path is loaded.
    EXPECT_TRUE(SetMuiDllPath(path.c_str()));

    EXPECT_TRUE(IsMuiDllLoaded());
    EXPECT_NE(nullptr, GetModuleHandleW(path.c_str()));
    EXPECT_EQ(nullptr, GetModuleHandleW(StandInPath().c_str())) << "the common folder is not tried";
    EXPECT_EQ(0x0407u, MuiGetMappedLocale());
    Vantic::RunExitCallbacks();
    EXPECT_EQ(nullptr, GetModuleHandleW(path.c_str()));
}

TEST_F(Scenario, RelativeOverride)
{
    // The search path would find the DLL in the current directory.
    UseCommonFolder(CommonFolder());
    ASSERT_TRUE(SetCurrentDirectoryW((CommonFolder() + L"\\Korvel\\Platform").c_str()));
    // A relative name is kept as given but never loaded. The load fails, and neither the search
    // path, which would find the DLL in the current directory, nor the common folder is used.
    EXPECT_TRUE(SetMuiDllPath(L"VoVuZiv.dll")) << "stored whole";

    EXPECT_FALSE(IsMuiDllLoaded());
    EXPECT_NE(0u, RtMuiImpl::GetInstance()->GetLoadResult());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"VoVuZiv.dll")) << "neither the name nor the common folder";
    EXPECT_EQ(1033u, MuiGetMappedLocale());
}

TEST_F(Scenario, OverrideThatDoesNotFit)
{
    // Cut to 259 characters the override would name a copy of the DLL.
    ZodTest::TempFolder folder;
    // 248 characters of folder plus the 11 of the cut file name make 259. The full name is 260,
    // which leaves no room for the terminator in a MAX_PATH buffer.
    const std::wstring base = ZodTest::FolderOfLength(folder.Path(), MAX_PATH - 12);
    const std::wstring cut = base + L"\\VoVuZiv.dl";
    ASSERT_EQ(size_t(MAX_PATH - 1), cut.size());
    ASSERT_TRUE(ZodTest::CopyToLongPath(StandInPath(), cut));
    // Null and the too-long path are both refused. The too-long one is not cut to fit, which would
    // have named the copy.
    EXPECT_FALSE(SetMuiDllPath(nullptr));
    EXPECT_FALSE(SetMuiDllPath((base + L"\\VoVuZiv.dll").c_str()));
    // Removing the variable makes the load result show whether an override was kept: without one,
    // creation stops at the variable lookup.
    RemoveCommonFolder();

    EXPECT_FALSE(IsMuiDllLoaded());
    EXPECT_EQ(nullptr, GetModuleHandleW(cut.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), RtMuiImpl::GetInstance()->GetLoadResult())
        << "no override was kept: the common folder was looked up";
}

TEST_F(Scenario, CommonFolderPathThatDoesNotFit)
{
    // The folder fits, the path with the DLL's name is one character too long; cut, it would name a
    // copy of the DLL.
    ZodTest::TempFolder folder;
    // 232 characters of folder plus the 27 of the cut subpath make 259, so the full DLL path is
    // one character too long for MAX_PATH. The wrapper refuses it with ERROR_FILENAME_EXCED_RANGE
    // instead of loading the cut name.
    const std::wstring common = ZodTest::FolderOfLength(folder.Path(), MAX_PATH - 28);
    ASSERT_TRUE(ZodTest::MakeFolderLong(common + L"\\Korvel"));
    ASSERT_TRUE(ZodTest::MakeFolderLong(common + L"\\Korvel\\Platform"));
    const std::wstring cut = common + L"\\Korvel\\Platform\\VoVuZiv.dl";
    ASSERT_EQ(size_t(MAX_PATH - 1), cut.size());
    ASSERT_TRUE(ZodTest::CopyToLongPath(StandInPath(), cut));
    UseCommonFolder(common);

    EXPECT_FALSE(IsMuiDllLoaded());
    EXPECT_EQ(nullptr, GetModuleHandleW(cut.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), RtMuiImpl::GetInstance()->GetLoadResult());
}

TEST_F(Scenario, CommonFolderVariableThatDoesNotFit)
{
    // The variable holds over 300 characters, so no path built from it can fit; creation fails
    // without loading any DLL.
    UseCommonFolder(CommonFolder() + L"\\" + std::wstring(300, L'x'));
    EXPECT_FALSE(IsMuiDllLoaded());
    EXPECT_NE(0u, RtMuiImpl::GetInstance()->GetLoadResult());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"VoVuZiv.dll"));
}

// Loads the DLL that uses the wrapper and has it make its first call, through the stand-in in the
// common folder; null when that did not work.
HMODULE LoadMuiUser()
{
    SetEnvironmentVariableW(CommonFolderVariable, CommonFolder().c_str());
    const HMODULE user = LoadLibraryW((ZodTest::BuildFolder() + L"\\tests\\mui\\mui_user.dll").c_str());
    using UseMuiFunction = LCID(WINAPI*)();
    const auto use =
        user ? reinterpret_cast<UseMuiFunction>(reinterpret_cast<void*>(GetProcAddress(user, "UseMui")))
             : nullptr;
    // A missing DLL, a missing export or any other locale gives null, which the callers assert
    // against.
    return use != nullptr && use() == 0x0407 ? user : nullptr;
}

TEST_F(Scenario, UnloadBeforeExit)
{
    const HMODULE user = LoadMuiUser();
    ASSERT_NE(nullptr, user);
    FreeLibrary(user);
    EXPECT_EQ(nullptr, GetModuleHandleW(StandInPath().c_str()));
}

TEST_F(Scenario, TerminateWithoutUnload)
{
    ASSERT_NE(nullptr, LoadMuiUser());
    // Output is flushed before ExitProcess ends the child abruptly, so the parent still gets what
    // was written.
    fflush(stdout);
    ExitProcess(0); // the DLLs are detached by the terminating process
}

int main(int argc, char** argv)
{
    // Entry point both for the parent tests and, when started as a child, for a single named
    // scenario.
    return ZodTest::ChildScenarioMain(argc, argv);
}
