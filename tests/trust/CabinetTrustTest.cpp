// Trust lists delivered in signed cabinets. Installs at the fixed place (restored).
#include "TrustMachineState.h"
#include "TrustTestFiles.h"
#include "foundation/DllLoading.h"
#include "foundation/ThreadAnsi.h"
#include "foundation/UniqueHandle.h"
#include "trust/CabinetTrust.h"

#include <gtest/gtest.h>

#include <io.h>
#include <shlwapi.h>

#include <set>
#include <string>

using namespace CodeTrust;

namespace
{

// Names of the extraction's temporary files now present: "tru" + number + ".js" / ".tmp" (Windows
// documents that GetTempFileNameA keeps only the first three letters of the prefix).
std::set<std::wstring> ExtractionLeftovers()
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((std::wstring(folder) + L"tru*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        std::wstring name = found.cFileName;
        const wchar_t* ext = PathFindExtensionW(name.c_str());
        if (_wcsicmp(ext, L".js") == 0 || _wcsicmp(ext, L".tmp") == 0)
            names.insert(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

class Cabinets : public TrustMachineState
{
protected:
    void SetUp() override
    {
        TrustMachineState::SetUp();
        m_before = ExtractionLeftovers();
    }
    void TearDown() override
    {
        EXPECT_EQ(m_before, ExtractionLeftovers()) << "temporary files of the extraction were left behind";
        TrustMachineState::TearDown();
    }
    std::set<std::wstring> m_before;
};

// Counts the loads of the cabinet library into this process while it lives.
class CabinetLibraryLoads
{
public:
    CabinetLibraryLoads()
    {
        const auto registerNotification = Vantic::GetProcAddressAs<RegisterFunction>(
            GetModuleHandleW(L"ntdll.dll"), "LdrRegisterDllNotification");
        if (registerNotification == nullptr || registerNotification(0, &Notified, this, &m_cookie) != 0)
            ADD_FAILURE() << "no DLL load notifications";
    }
    ~CabinetLibraryLoads()
    {
        const auto unregisterNotification = Vantic::GetProcAddressAs<UnregisterFunction>(
            GetModuleHandleW(L"ntdll.dll"), "LdrUnregisterDllNotification");
        if (unregisterNotification != nullptr && m_cookie != nullptr)
            unregisterNotification(m_cookie);
    }
    CabinetLibraryLoads(const CabinetLibraryLoads&) = delete;
    CabinetLibraryLoads& operator=(const CabinetLibraryLoads&) = delete;

    int Count() const { return m_loads; }

private:
    struct Name
    {
        USHORT length;
        USHORT maximumLength;
        const wchar_t* buffer;
    };
    struct Notification
    {
        ULONG flags;
        const Name* fullName;
        const Name* baseName;
        void* base;
        ULONG size;
    };
    static constexpr ULONG Loaded = 1;
    using Callback = void(CALLBACK*)(ULONG reason, const Notification* data, void* context);
    using RegisterFunction = LONG(NTAPI*)(ULONG flags, Callback callback, void* context, void** cookie);
    using UnregisterFunction = LONG(NTAPI*)(void* cookie);

    static void CALLBACK Notified(ULONG reason, const Notification* data, void* context)
    {
        if (reason != Loaded || data == nullptr || data->baseName == nullptr)
            return;
        const std::wstring name(data->baseName->buffer, data->baseName->length / sizeof(wchar_t));
        if (_wcsicmp(name.c_str(), L"cabinet.dll") == 0)
            ++static_cast<CabinetLibraryLoads*>(context)->m_loads;
    }

    void* m_cookie = nullptr;
    int m_loads = 0;
};

// Nothing is installed from these; only a cabinet whose signature the platform accepts reaches the
// cabinet library at all.
TEST_F(Cabinets, CabinetsWithoutANewerListInsideGiveFalse)
{
    struct Case
    {
        const char* what;
        const wchar_t* cabinet;
        int libraryLoads;
    } cases[] = {
        {"unsigned, holding a newer list of the trust-list signer", L"cab-v8.unsigned.cab", 0},
        {"malformed: one folder, six files, no data", L"malformed-69.cab", 0},
        {"malformed: a folder without files", L"malformed-63.cab", 0},
        {"entry with a folder part", L"cab-sub.cab", 1},
        {"no trusted.js entry", L"cab-none.cab", 1},
        {"list of the built-in version", L"cab-v7.cab", 1},
    };
    for (const Case& c : cases)
    {
        CabinetLibraryLoads loads;
        EXPECT_FALSE(Check(c.cabinet)) << c.what;
        EXPECT_EQ(c.libraryLoads, loads.Count()) << c.what;
        EXPECT_FALSE(PathFileExistsW(m_fixed.c_str())) << c.what;
        EXPECT_FALSE(ProcessTrustList()->IsLoaded()) << c.what;
    }
    // The same watch sees the library when a signed cabinet with a newer list is opened.
    CabinetLibraryLoads loads;
    EXPECT_TRUE(Check(L"cab-v8.cab"));
    EXPECT_EQ(1, loads.Count());
}

TEST_F(Cabinets, NewerListInsideTheCabinetIsInstalledAndDecides)
{
    ASSERT_FALSE(Verify(L"cab-v8.cab"));
    EXPECT_TRUE(Check(L"cab-v8.cab"));
    EXPECT_TRUE(ProcessTrustList()->IsLoaded());
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), InstalledBytes());
    // The same signer's other files now pass through the installed list.
    EXPECT_TRUE(Verify(L"unlisted.dll"));
}

TEST_F(Cabinets, UpperCaseExtensionIsACabinet)
{
    EXPECT_TRUE(Check(L"UPPER.CAB"));
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), InstalledBytes());
}

TEST_F(Cabinets, ListNotNewerThanTheLoadedOneIsRefused)
{
    ASSERT_TRUE(InstallTrustList(TestFile(L"v9.js").c_str()));
    EXPECT_FALSE(Check(L"cab-v8.cab"));
    EXPECT_EQ(ReadBytes(TestFile(L"v9.js")), InstalledBytes());
}

// Refused on both platforms: by the signature check on Windows; under Wine, whose signature check
// passes a changed cabinet, by the cabinet library's block checksum.
TEST_F(Cabinets, CabinetChangedAfterSigningIsRefused)
{
    EXPECT_FALSE(Check(L"cab-tampered.cab"));
    EXPECT_FALSE(PathFileExistsW(m_fixed.c_str()));
    EXPECT_FALSE(ProcessTrustList()->IsLoaded());
}

// The extraction's names: the ".tmp" name that GetTempFileNameA reserves for a number (Windows keeps
// the prefix's first three letters), and the ".js" name made from it.
std::wstring ReservedName(UINT number)
{
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "trustedjs", number, name);
    std::wstring wide;
    EXPECT_EQ(0u, Vantic::ThreadAnsiToWide(name, wide));
    return wide;
}

std::wstring JsName(UINT number)
{
    const std::wstring reserved = ReservedName(number);
    return reserved.substr(0, reserved.size() - 4) + L".js";
}

TEST_F(Cabinets, FilesPlantedUnderTheNextNamesAreLeftAlone)
{
    // This process's last reserved number: the extraction's own reservation comes after it, within
    // the next few numbers, each of which has a ".js" file planted already.
    char folder[MAX_PATH] = {};
    char own[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    const UINT last = GetTempFileNameA(folder, "trustedjs", 0, own);
    ASSERT_NE(0u, last);
    constexpr UINT Planted = 24;
    for (UINT i = 1; i <= Planted; ++i)
        WriteBytes(JsName(last + i), "planted");

    EXPECT_TRUE(Check(L"cab-v8.cab")) << "the extraction must pass over the planted names";
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), InstalledBytes());
    for (UINT i = 1; i <= Planted; ++i)
    {
        EXPECT_EQ("planted", ReadBytes(JsName(last + i))) << i;
        EXPECT_FALSE(PathFileExistsW(ReservedName(last + i).c_str())) << i;
        DeleteFileW(JsName(last + i).c_str());
    }
    DeleteFileA(own);
}

TEST_F(Cabinets, ReadOnlyEntryInstallsAndANewerCabinetReplacesIt)
{
    ASSERT_TRUE(Check(L"cab-v8-ro.cab"));
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), InstalledBytes());
    EXPECT_EQ(0u, GetFileAttributesW(m_fixed.c_str()) & FILE_ATTRIBUTE_READONLY);
    // Signed by the built-in name, which only the v9 list inside accepts now that v8 is loaded.
    EXPECT_TRUE(Check(L"cab-v9.cab"));
    EXPECT_EQ(ReadBytes(TestFile(L"v9.js")), InstalledBytes());
}

TEST_F(Cabinets, ExtractionThatBreaksOffLeavesNothingBehind)
{
    // Signed, but its data was broken after signing: refused before the cabinet library sees it on
    // Windows; here the extraction starts and breaks off in the middle of the trust list.
    EXPECT_FALSE(Check(L"cab-broken-data.cab"));
    EXPECT_FALSE(PathFileExistsW(m_fixed.c_str()));
    EXPECT_FALSE(ProcessTrustList()->IsLoaded());
}

TEST_F(Cabinets, OtherFilesAreNotOpenedAsCabinets)
{
    EXPECT_FALSE(Check(L"unlisted.dll"));
    EXPECT_FALSE(PathFileExistsW(m_fixed.c_str()));
    EXPECT_FALSE(Check(L"missing.cab"));
}

TEST_F(Cabinets, PathOutsideTheAnsiCodePageIsRefused)
{
    ZodTest::TempFolder folder;
    // U+0416 has no form in the ANSI code page.
    std::wstring path = folder / L"cab\u0416.cab";
    ASSERT_TRUE(CopyFileW(TestFile(L"cab-v8.cab").c_str(), path.c_str(), FALSE));
    EXPECT_FALSE(CheckSignerTrust(path.c_str(), BuiltInTrustListVersion, BuiltInSignerNames,
                                  BuiltInRootThumbprints, BuiltInRootThumbprintCount, BuiltInDeniedSerials));
    EXPECT_FALSE(PathFileExistsW(m_fixed.c_str()));
}

// A DLL named like the cabinet library beside the program: the search path would find it first.
class PlantedCabinetLibrary
{
public:
    PlantedCabinetLibrary()
    {
        wchar_t program[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        PathRemoveFileSpecW(program);
        m_path = std::wstring(program) + L"\\Cabinet.dll";
        EXPECT_TRUE(CopyFileW(TestFile(L"..\\trust_sample.dll").c_str(), m_path.c_str(), FALSE));
    }
    ~PlantedCabinetLibrary() { DeleteFileW(m_path.c_str()); }

private:
    std::wstring m_path;
};

TEST(CabinetLibrary, LoadsFromTheSystemFolder)
{
    PlantedCabinetLibrary planted;
    CCabinetApi api;
    ASSERT_TRUE(api.Ready());
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(api.Module(), loaded, MAX_PATH);
    EXPECT_EQ(0, _wcsicmp((std::wstring(system) + L"\\cabinet.dll").c_str(), loaded));
}

TEST(CabinetLibrary, ExtractionTargetIsCreatedNew)
{
    ZodTest::TempFolder folder;
    const std::wstring planted = folder / L"planted.js";
    WriteBytes(planted, "planted");
    std::string narrow;
    ASSERT_EQ(0u, Vantic::WideToThreadAnsi(planted, narrow));
    {
        const Vantic::UniqueFile file = CreateExtractTarget(narrow.c_str());
        EXPECT_FALSE(file);
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    }
    EXPECT_EQ("planted", ReadBytes(planted));

    ASSERT_EQ(0u, Vantic::WideToThreadAnsi(folder / L"fresh.js", narrow));
    const Vantic::UniqueFile file = CreateExtractTarget(narrow.c_str());
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "[VER]", 5, &written, nullptr));
    // Readable by others meanwhile, but neither writable nor deletable.
    const Vantic::UniqueFile reader(CreateFileW((folder / L"fresh.js").c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                nullptr));
    EXPECT_TRUE(reader);
    const Vantic::UniqueFile writer(CreateFileW((folder / L"fresh.js").c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_FALSE(DeleteFileW((folder / L"fresh.js").c_str()));
}

// The extracted trust list is written, closed and opened again for reading; the file opened again
// must be the very one written. The name is made to lead to another file in between, as a file
// swapped in after the writing would.
TEST(CabinetLibrary, ReopenedTrustListMustBeTheFileWritten)
{
    ZodTest::TempFolder folder;
    const std::wstring other = folder / L"swapped.js";
    WriteBytes(other, "[VER]\n9\n");
    std::string otherPath;
    ASSERT_EQ(0u, Vantic::WideToThreadAnsi(other, otherPath));
    const std::set<std::wstring> before = ExtractionLeftovers();

    for (const bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "another file under the name" : "the file written");
        {
            CabinetExtractContext context;
            char entry[] = "trusted.js";
            FDINOTIFICATION copy = {};
            copy.psz1 = entry;
            copy.pv = &context;
            const INT_PTR target = OnCabinetNotify(fdintCOPY_FILE, &copy);
            ASSERT_NE(-1, target);
            char text[] = "[VER]\n8\n";
            ASSERT_EQ(sizeof(text) - 1, CabinetWrite(target, text, sizeof(text) - 1));
            const std::string written = context.tempPath;
            if (swapped)
                lstrcpynA(context.tempPath, otherPath.c_str(), MAX_PATH);

            FDINOTIFICATION closed = {};
            closed.hf = target;
            closed.pv = &context;
            EXPECT_EQ(-1, OnCabinetNotify(fdintCLOSE_FILE_INFO, &closed));
            EXPECT_EQ(swapped ? 0 : 1, context.succeeded);
            EXPECT_EQ(!swapped, static_cast<bool>(context.held));
            // What the extraction's own run does once the file is closed, and its own file to remove.
            context.target = -1;
            lstrcpynA(context.tempPath, written.c_str(), MAX_PATH);
        }
        EXPECT_EQ(before, ExtractionLeftovers());
    }
    EXPECT_EQ("[VER]\n9\n", ReadBytes(other)) << "the other file is left as it was";
}

} // namespace
