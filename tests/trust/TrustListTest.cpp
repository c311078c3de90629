/*
 * Tests the trust list file on its own: parsing section text into version, name, thumbprint and
 * serial lists; loading only with the pinned signer; reload and replacement; and the file locks
 * that make a replacement and its readers wait for each other. Parsed drives ParseSections and
 * BuildLists directly on written text. The signing cases copy build-made samples into a temporary
 * folder with Place and go through LockedLoad, Reload and Replace. Background runs a call on a
 * second thread, so a test can see it block on a lock and finish once the lock is released.
 */
#include "trust/SignedFile.h"
#include "trust/TrustList.h"

#include "TrustTestFiles.h"
#include "tests/support/PlatformLimit.h"

#include <gtest/gtest.h>

#include <share.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace CodeTrust;

namespace
{

// Turns a null-terminated array of strings into a vector; a null array, as an absent section
// gives, becomes an empty vector.
std::vector<std::wstring> Entries(const wchar_t* const* list)
{
    std::vector<std::wstring> out;
    for (; list != nullptr && *list != nullptr; ++list)
        out.push_back(*list);
    return out;
}

// Parses a text as the trust list file does (no signature involved).
struct Parsed
{
    // The list is built on the path before the text is written. The file is then opened in text
    // mode with sharing allowed, and BuildLists runs only after a successful parse, so built is
    // never true without parsed.
    Parsed(const ZodTest::TempFolder& folder, const std::string& text) : list((folder / L"list.js").c_str())
    {
        WriteBytes(list.Path(), text);
        FILE* stream = _wfsopen(list.Path().c_str(), L"rt", _SH_DENYNO);
        parsed = stream != nullptr && list.ParseSections(stream);
        if (stream != nullptr)
            std::fclose(stream);
        built = parsed && list.BuildLists();
    }
    CTrustList list;
    bool parsed = false;
    bool built = false;
};

// Forty hex digits, i.e. 20 bytes, mixing lower and upper case to show that both are read as hex.
const char Thumbprint[] = "0123456789abcdef0123456789ABCDEF01234567";

TEST(TrustListFile, ParsesSectionsCommentsAndVersion)
{
    ZodTest::TempFolder folder;
    // One parse: the text, whether parsing and building should succeed, and the version and ORG
    // names expected when built.
    struct Case
    {
        const char* what;
        std::string text;
        bool parsed;
        bool built;
        // 4294967295 is the largest DWORD, so 4294967296 fails to build, while "12abc" builds as
        // 12 because text after the number is dropped.
        DWORD version;
        std::vector<std::wstring> names;
    } cases[] = {
        {"sections", "[VER]\n8\n[ORG]\nA\nB\n", true, true, 8, {L"A", L"B"}},
        {"CR LF, spaces and tabs trimmed",
         " \t[ VER\t]  \r\n\t 12 \r\n[ORG]\r\n  Name With Spaces \t\r\n",
         true,
         true,
         12,
         {L"Name With Spaces"}},
        {"empty section name", "[VER]\n8\n[ \t]\nA\n", false, false, 0, {}},
        {"[ without ] is a value line", "[VER\n8\n", true, false, 0, {}},
        {"VER with two values", "[VER]\n8\n9\n", true, false, 0, {}},
        {"VER then another section at once", "[VER]\n[ORG]\nA\n", true, false, 0, {}},
        {"values before the first section ignored", "A\nB\n[VER]\n8\n", true, true, 8, {}},
        {"a section named twice continues its list",
         "[ORG]\nA\n[VER]\n8\n[ORG]\nB\n",
         true,
         true,
         8,
         {L"A", L"B"}},
        {"comment lines skipped",
         "[VER]\n  // note\n/* block\n*/\n8\n[ORG]\nA // not a comment\n",
         true,
         true,
         8,
         {L"A // not a comment"}},
        {"the signature block is skipped",
         "[VER]\n8\r\n// SIG // Begin signature block\r\n// SIG // MIIB\r\n// SIG // End signature block\r\n",
         true,
         true,
         8,
         {}},
        {"section names are case-sensitive", "[ver]\n8\n", true, false, 0, {}},
        {"unknown sections are read and ignored", "[XYZ]\nq\n[VER]\n8\n", true, true, 8, {}},
        {"version with trailing text", "[VER]\n12abc\n", true, true, 12, {}},
        {"version that is no number", "[VER]\nabc\n", true, false, 0, {}},
        {"version beyond 32 bits", "[VER]\n4294967296\n", true, false, 0, {}},
        {"largest version", "[VER]\n4294967295\n", true, true, 4294967295u, {}},
        {"bytes beyond ASCII are kept as their codes",
         "[VER]\n8\n[ORG]\n\xC4rger\n",
         true,
         true,
         8,
         {L"\u00C4rger"}},
        {"thumbprint that is not hex",
         "[VER]\n8\n[SHA]\nzz23456789abcdef0123456789abcdef01234567\n",
         true,
         false,
         0,
         {}},
    };
    // Every case reuses the same list.js, overwriting the previous text; version and names are
    // compared only where the lists were built.
    for (const Case& c : cases)
    {
        Parsed p(folder, c.text);
        EXPECT_EQ(c.parsed, p.parsed) << c.what;
        EXPECT_EQ(c.built, p.built) << c.what;
        if (!c.built)
            continue;
        EXPECT_EQ(c.version, p.list.Version()) << c.what;
        EXPECT_EQ(c.names, Entries(p.list.Names())) << c.what;
    }
}

TEST(TrustListFile, AbsentSectionsAcceptEverything)
{
    ZodTest::TempFolder folder;
    Parsed p(folder, "[VER]\n8\n");
    ASSERT_TRUE(p.built);
    // A list with only a version has null name, thumbprint and serial arrays and a thumbprint
    // count of 0, rather than empty arrays.
    EXPECT_EQ(nullptr, p.list.Names());
    EXPECT_EQ(nullptr, p.list.Thumbprints());
    EXPECT_EQ(0u, p.list.ThumbprintCount());
    EXPECT_EQ(nullptr, p.list.Serials());

    Parsed full(folder, "[VER]\n8\n[SER]\n7a3c\n0b\n[ORG]\nA\n");
    ASSERT_TRUE(full.built);
    // Serials keep their text as written and in file order, leading zero included.
    EXPECT_EQ((std::vector<std::wstring>{L"7a3c", L"0b"}), Entries(full.list.Serials()));
}

TEST(TrustListFile, ThumbprintLinesOfTheWrongLengthMatchNothing)
{
    ZodTest::TempFolder folder;
    std::string text = std::string("[VER]\n8\n[SHA]\n") + Thumbprint + "\n" + // 20 bytes
                       "0123456789abcdef0123456789abcdef0123456\n" +          // odd length
                       "0123456789abcdef0123456789abcdef012345\n" +           // 19 bytes
                       "0123456789abcdef0123456789abcdef0123456789\n";        // 21 bytes
    Parsed p(folder, text);
    ASSERT_TRUE(p.built);
    // Every SHA line counts, valid or not, so indexes stay aligned with the file. Only the
    // 40-digit line becomes bytes; the 39-, 38- and 42-digit lines are stored as null entries.
    ASSERT_EQ(4u, p.list.ThumbprintCount());
    const BYTE* const* entries = p.list.Thumbprints();
    ASSERT_NE(nullptr, entries[0]);
    // Pair "01" gives 0x01 at index 0, the upper-case "EF" pair gives 0xEF at index 15, and the
    // last pair "67" gives 0x67 at index 19.
    EXPECT_EQ(0x01, entries[0][0]);
    EXPECT_EQ(0xEF, entries[0][15]);
    EXPECT_EQ(0x67, entries[0][19]);
    EXPECT_EQ(nullptr, entries[1]);
    EXPECT_EQ(nullptr, entries[2]);
    EXPECT_EQ(nullptr, entries[3]);
}

TEST(TrustListFile, HexAndTrimHelpers)
{
    // HexToBytes returns no value for empty text or an odd digit count, but throws
    // invalid_argument for a non-hex digit in even-length text. TrimCopy strips the given
    // characters from both ends only, and all-blank text becomes empty.
    EXPECT_EQ((std::vector<BYTE>{0x0A, 0xFF, 0x10}), HexToBytes(L"0aFF10").value());
    EXPECT_FALSE(HexToBytes(L"").has_value());
    EXPECT_FALSE(HexToBytes(L"abc").has_value());
    EXPECT_THROW(HexToBytes(L"0aq1"), std::invalid_argument);
    EXPECT_EQ(L"a b", TrimCopy(L" \ta b\t ", L" \t"));
    EXPECT_EQ(L"", TrimCopy(L" \t \t", L" \t"));
    EXPECT_EQ(L"x", TrimCopy(L"x", L" \t"));
}

// A copy of a build-made trust list in a test-owned place (the file name keeps ".js").
std::wstring Place(const ZodTest::TempFolder& folder, const wchar_t* name, const wchar_t* as = L"trusted.js")
{
    std::wstring path = folder / as;
    // FALSE lets the copy overwrite an earlier file of that name, so successive samples can take
    // the same trusted.js path.
    EXPECT_TRUE(CopyFileW(TestFile(name).c_str(), path.c_str(), FALSE));
    return path;
}

TEST(TrustListFile, LoadsOnlyWithThePinnedSigner)
{
    ZodTest::TempFolder folder;
    CTrustList signedList(Place(folder, L"v8.js").c_str());
    // The v8 sample, signed by the pinned signer, loads with one ORG name and one SHA line.
    ASSERT_TRUE(signedList.LockedLoad());
    EXPECT_TRUE(signedList.IsLoaded());
    EXPECT_EQ(8u, signedList.Version());
    EXPECT_EQ((std::vector<std::wstring>{L"Ozmir Test Signer"}), Entries(signedList.Names()));
    EXPECT_EQ(1u, signedList.ThumbprintCount());

    struct Case
    {
        const char* what;
        std::wstring path;
    } refused[] = {
        {"signed by a namesake of the trust-list signer", Place(folder, L"wrong-signer.js", L"namesake.js")},
        {"not signed", Place(folder, L"v8.txt", L"unsigned.js")},
        {"signature value broken", Place(folder, L"badsig.js", L"badsig.js")},
        {"signed PE of another signer", Place(folder, L"trusted.dll", L"signed.dll")},
        {"missing", folder / L"missing.js"},
        {"empty path", L""},
    };
    for (const Case& c : refused)
    {
        CTrustList list(c.path.c_str());
        // Each refused file leaves the list unloaded, at version 0 and with no sections, and the
        // standalone signature check gives the same verdict as the load.
        EXPECT_FALSE(list.LockedLoad()) << c.what;
        EXPECT_FALSE(list.IsLoaded()) << c.what;
        EXPECT_EQ(0u, list.Version()) << c.what;
        EXPECT_TRUE(list.Sections().empty()) << c.what;
        EXPECT_FALSE(VerifyTrustListSignature(c.path.c_str())) << c.what;
    }
    // v9 passes like v8, and a null path is answered false.
    EXPECT_TRUE(VerifyTrustListSignature(Place(folder, L"v9.js", L"v9.js").c_str()));
    EXPECT_FALSE(VerifyTrustListSignature(nullptr));
}

// Signed by the pinned signer first and by its namesake after it: the first signer alone would pass,
// the second one refuses the file.
TEST(TrustListFile, ListWithASecondSignerIsRefused)
{
    ZOD_PLATFORM_LIMIT("this crypt32 cannot decode a message with two signers (CryptMsgUpdate fails "
                       "with E_INVALIDARG), so no such list opens here");
    ZodTest::TempFolder folder;
    const std::wstring path = Place(folder, L"two-signers.js");
    internal::SignedFile probe;
    // SignedFile reads the signature directly, so the count of two is seen apart from the verdict
    // that refuses the list.
    ASSERT_TRUE(probe.Open(path.c_str()));
    DWORD count = 0;
    ASSERT_TRUE(probe.SignerCount(count));
    EXPECT_EQ(2u, count);
    EXPECT_FALSE(VerifyTrustListSignature(path.c_str()));
    CTrustList list(path.c_str());
    EXPECT_FALSE(list.LockedLoad());
}

// The decision the case above cannot reach here.
TEST(TrustListFile, OnlyASingleSignerIsAccepted)
{
    // Zero, any count above one and the largest DWORD are all refused; exactly one signer is the
    // only accepted count.
    for (const DWORD count : {0u, 2u, 3u, 0xFFFFFFFFu})
        EXPECT_FALSE(internal::TrustListSignerCountAccepted(count)) << count;
    EXPECT_TRUE(internal::TrustListSignerCountAccepted(1));
}

TEST(TrustListFile, ListChangedAfterSigningIsRefused)
{
    ZOD_PLATFORM_LIMIT("this WinVerifyTrust never has the script's subject interface package verify the "
                       "signed digest, so a changed text still passes");
    ZodTest::TempFolder folder;
    const std::wstring path = Place(folder, L"tampered.js");
    EXPECT_FALSE(VerifyTrustListSignature(path.c_str()));
    CTrustList list(path.c_str());
    EXPECT_FALSE(list.LockedLoad());
}

TEST(TrustListFile, FailedReloadLeavesTheListEmpty)
{
    ZodTest::TempFolder folder;
    std::wstring path = Place(folder, L"v8.js");
    CTrustList list(path.c_str());
    ASSERT_TRUE(list.LockedLoad());
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    // With the file deleted, Reload fails and, instead of keeping the v8 lists, empties version,
    // names and sections.
    EXPECT_FALSE(list.Reload());
    EXPECT_FALSE(list.IsLoaded());
    EXPECT_EQ(0u, list.Version());
    EXPECT_EQ(nullptr, list.Names());
    EXPECT_TRUE(list.Sections().empty());
    // The next load starts afresh.
    Place(folder, L"v9.js");
    EXPECT_TRUE(list.LockedLoad());
    EXPECT_EQ(9u, list.Version());
}

TEST(TrustListFile, DefaultPathIsUnderTheSystemDrivesProgramFiles)
{
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
    CTrustList list;
    EXPECT_EQ(std::wstring(windows, 3) + L"Program Files\\Common Files\\Korvel\\Platform\\Core\\trusted.js",
              list.Path());
    // An empty path stays empty rather than falling back to the default.
    CTrustList empty(L"");
    EXPECT_EQ(L"", empty.Path());
}

TEST(TrustListFile, ReplacementCreatesAMissingFolder)
{
    ZodTest::TempFolder folder;
    std::wstring path = folder / L"a\\b\\trusted.js";
    CTrustList list(path.c_str());
    // Replace creates the missing a\b folders, copies the candidate, loads it and adds the
    // replacement atom, and leaves no trusted.tmp beside the target.
    ASSERT_TRUE(list.Replace(TestFile(L"v8.js").c_str()));
    EXPECT_TRUE(list.IsLoaded());
    EXPECT_EQ(8u, list.Version());
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), ReadBytes(path));
    EXPECT_NE(0, GlobalFindAtomW(TrustListReplacedAtom));
    EXPECT_FALSE(PathFileExistsW((folder / L"a\\b\\trusted.tmp").c_str()));

    // Over an existing file, and the old lists give way to the new.
    ASSERT_TRUE(list.Replace(TestFile(L"v9.js").c_str()));
    EXPECT_EQ(9u, list.Version());
    EXPECT_EQ(ReadBytes(TestFile(L"v9.js")), ReadBytes(path));
    EXPECT_FALSE(PathFileExistsW((folder / L"a\\b\\trusted.tmp").c_str()));

    // A candidate that cannot be copied changes nothing.
    EXPECT_FALSE(list.Replace((folder / L"missing.js").c_str()));
    EXPECT_TRUE(list.IsLoaded());
    EXPECT_EQ(9u, list.Version());
}

// Runs a call on another thread; Finished() tells whether it has returned.
class Background
{
public:
    // The lambda captures this, so a Background must not be moved. m_thread is declared last, so
    // the thread starts only after m_done and m_result are initialised.
    template <typename F>
    explicit Background(F call)
        : m_thread([this, call] {
              m_result = call();
              m_done = true;
          })
    {
    }
    // Joins a thread that is still joinable, so an assertion that leaves the test early does not
    // destroy a joinable std::thread, which would terminate the program.
    ~Background()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Reads the flag without waiting; the tests call it after a 500 ms sleep to see that the call
    // is still blocked.
    bool Finished() const { return m_done; }
    // Waits for the thread and returns the call's result. It is called at most once, because
    // joining a thread that is no longer joinable throws.
    bool Join()
    {
        m_thread.join();
        return m_result;
    }

private:
    volatile bool m_done = false;
    bool m_result = false;
    std::thread m_thread;
};

TEST(TrustListFile, ReplacementWaitsForReaders)
{
    ZodTest::TempFolder folder;
    std::wstring path = Place(folder, L"v8.js");
    CTrustList list(path.c_str());
    ASSERT_TRUE(list.LockedLoad());

    // false takes the reader's side of the file lock, which Replace must wait for.
    CFileLock reader(path.c_str(), false);
    ASSERT_TRUE(reader.IsLocked());
    Background replace([&] { return list.Replace(TestFile(L"v9.js").c_str()); });
    // Half a second leaves an unblocked Replace time to finish. The file still holding the v8
    // bytes shows that nothing was written while the reader held its lock.
    Sleep(500);
    EXPECT_FALSE(replace.Finished());
    EXPECT_EQ(ReadBytes(TestFile(L"v8.js")), ReadBytes(path));
    // Releasing the reader lets Replace go on; it returns true and the list holds v9.
    reader.Release();
    EXPECT_TRUE(replace.Join());
    EXPECT_EQ(9u, list.Version());
}

TEST(TrustListFile, ReadersWaitForAReplacement)
{
    ZodTest::TempFolder folder;
    std::wstring path = Place(folder, L"v8.js");
    CFileLock writer(path.c_str(), true);
    ASSERT_TRUE(writer.IsLocked());
    Background reader([&] {
        CFileLock lock(path.c_str(), false);
        return lock.IsLocked();
    });
    Sleep(500);
    // The reader's lock waits while the writer's is held and is granted once the writer releases
    // it.
    EXPECT_FALSE(reader.Finished());
    writer.Release();
    EXPECT_TRUE(reader.Join());

    // A lock on a missing file is not taken, and IsLocked reports false.
    CFileLock missing((folder / L"missing.js").c_str(), true);
    EXPECT_FALSE(missing.IsLocked());
}

} // namespace
