// The registrar over HKEY_CLASSES_ROOT: what a script writes and removes, and that a script it
// cannot read changes nothing.
#include "platform/atl/AtlRegistrar.h"
#include "tests/registry/RegistryTestSupport.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using registry_test::KeyExists;
using ZodTest::DumpTree;

namespace
{

// Every script here writes under this top key of HKEY_CLASSES_ROOT, and the fixture deletes it.
constexpr const wchar_t* Top = L"ZodTest.Registrar";

HRESULT RunScript(const std::wstring& script, bool doRegister = true)
{
    // Each run uses a fresh registrar, so no replacements carry over. The MODULE text holds a
    // space, backslashes and a quote; APPID is added twice, and the expected dumps show the later
    // value.
    ATL::CRegistrar registrar;
    registrar.AddReplacement(L"MODULE", L"C:\\Some Folder\\x'y.dll");
    registrar.AddReplacement(L"APPID", L"{OLD}");
    registrar.AddReplacement(L"APPID", L"{A9D04C61-27B5-4c8a-8E1D-6B30F92A7C15}");
    return doRegister ? registrar.Register(script) : registrar.Unregister(script);
}

void CreateKey(const std::wstring& path, DWORD options = 0)
{
    HKEY key = nullptr;
    // options lets a test create a volatile key.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, options,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
}

void SetString(const std::wstring& path, const wchar_t* name, const wchar_t* text)
{
    // The size is in bytes and includes the terminating null.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), name, REG_SZ, text,
                                             static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))));
}

class Registrar : public ::testing::Test
{
protected:
    void SetUp() override { Remove(); }
    void TearDown() override { Remove(); }
    // Clears the top key before and after each test; both calls ignore their results, so this
    // works when the key is absent.
    static void Remove() { RegDeleteTreeW(HKEY_CLASSES_ROOT, Top), RegDeleteKeyW(HKEY_CLASSES_ROOT, Top); }
};

// Covers NoRemove, ForceRemove, named val entries, default values, nested blocks, quoted names
// containing a space or a replacement, '' for a quote and %% for a percent sign.
const wchar_t* const ClassScript = LR"(
HKCR
{
    NoRemove ZodTest.Registrar
    {
        Prog.1 = s 'Some Class'
        {
            CLSID = s '{5B1D0C72-3E9A-4F06-B2C4-91D7E05A6F38}'
        }
        NoRemove Kept
        {
            val Listed = s 'listed'
            ForceRemove {9D4E27C3-B08F-4e15-A93B-5C71F06E28D4}
            ForceRemove Fresh = s 'fresh'
            {
                InprocServer32 = s '%MODULE%'
                {
                    val ThreadingModel = s 'Both'
                }
                val AppID = s '%APPID%'
            }
        }
        '%APPID%' = s 'it''s 100%% sure'
        'two words'
    }
}
)";

} // namespace

TEST_F(Registrar, RegistersKeysAndValuesWithReplacements)
{
    ASSERT_EQ(S_OK, RunScript(ClassScript));
    // Each dump line is either a key path, or a path followed by a colon and name = 'value', where
    // @ names the default value.
    const std::wstring t = Top;
    // The MODULE value appears with its quote as written, which shows that replaced text is not
    // read again as script.
    const std::vector<std::wstring> expected = {
        t,
        t + L"\\Kept",
        t + L"\\Kept: Listed = 'listed'",
        t + L"\\Kept\\Fresh",
        t + L"\\Kept\\Fresh: @ = 'fresh'",
        t + L"\\Kept\\Fresh: AppID = '{A9D04C61-27B5-4c8a-8E1D-6B30F92A7C15}'",
        t + L"\\Kept\\Fresh\\InprocServer32",
        t + L"\\Kept\\Fresh\\InprocServer32: @ = 'C:\\Some Folder\\x'y.dll'",
        t + L"\\Kept\\Fresh\\InprocServer32: ThreadingModel = 'Both'",
        t + L"\\Kept\\{9D4E27C3-B08F-4e15-A93B-5C71F06E28D4}",
        t + L"\\Prog.1",
        t + L"\\Prog.1: @ = 'Some Class'",
        t + L"\\Prog.1\\CLSID",
        t + L"\\Prog.1\\CLSID: @ = '{5B1D0C72-3E9A-4F06-B2C4-91D7E05A6F38}'",
        t + L"\\two words",
        t + L"\\{A9D04C61-27B5-4c8a-8E1D-6B30F92A7C15}",
        t + L"\\{A9D04C61-27B5-4c8a-8E1D-6B30F92A7C15}: @ = 'it's 100% sure'",
    };
    EXPECT_EQ(expected, DumpTree(HKEY_CLASSES_ROOT, Top));

    // Again: one set of keys, the same as before.
    ASSERT_EQ(S_OK, RunScript(ClassScript));
    // Registering a second time leaves exactly the same tree.
    EXPECT_EQ(expected, DumpTree(HKEY_CLASSES_ROOT, Top));
}

TEST_F(Registrar, ForceRemoveStartsAfreshOtherKeysKeepWhatTheyHold)
{
    const std::wstring t = Top;
    // Stale and the value Old sit under ForceRemove keys, while Other sits under the plain key
    // Prog.1.
    CreateKey(t + L"\\Kept\\Fresh\\Stale");
    SetString(t + L"\\Kept\\{9D4E27C3-B08F-4e15-A93B-5C71F06E28D4}", L"Old", L"x");
    SetString(t + L"\\Prog.1", L"Other", L"y");
    ASSERT_EQ(S_OK, RunScript(ClassScript));
    // A ForceRemove key is deleted along with its contents before being written again, while a
    // plain key keeps what it already held.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, t + L"\\Kept\\Fresh\\Stale"));
    EXPECT_EQ(std::vector<std::wstring>{t + L"\\Kept\\{9D4E27C3-B08F-4e15-A93B-5C71F06E28D4}"},
              DumpTree(HKEY_CLASSES_ROOT, t + L"\\Kept\\{9D4E27C3-B08F-4e15-A93B-5C71F06E28D4}"))
        << "made afresh: an empty key";
    const std::vector<std::wstring> prog = DumpTree(HKEY_CLASSES_ROOT, t + L"\\Prog.1");
    EXPECT_NE(prog.end(), std::find(prog.begin(), prog.end(), t + L"\\Prog.1: Other = 'y'"));
}

TEST_F(Registrar, UnregisterRemovesListedKeysAndKeepsNoRemoveKeys)
{
    const std::wstring t = Top;
    ASSERT_EQ(S_OK, RunScript(ClassScript));
    // These additions are not in the script: a subkey of a removable key, plus a value and a
    // subkey under a NoRemove key.
    CreateKey(t + L"\\Prog.1\\Unlisted");
    SetString(t + L"\\Kept", L"Unlisted", L"stays");
    CreateKey(t + L"\\Kept\\Other");

    ASSERT_EQ(S_OK, RunScript(ClassScript, false));
    // Prog.1 goes with its unlisted subkey, and so do the other listed keys and the listed value;
    // NoRemove keys stay, keeping whatever the script does not name.
    const std::vector<std::wstring> expected = {
        t,
        t + L"\\Kept",
        t + L"\\Kept: Unlisted = 'stays'",
        t + L"\\Kept\\Other",
    };
    EXPECT_EQ(expected, DumpTree(HKEY_CLASSES_ROOT, Top));
    EXPECT_EQ(S_OK, RunScript(ClassScript, false)) << "nothing left to remove is no failure";
    EXPECT_EQ(expected, DumpTree(HKEY_CLASSES_ROOT, Top));
}

TEST_F(Registrar, AScriptItCannotReadChangesNothing)
{
    // Each script first lists a key that a partial run would create.
    const std::wstring first = L"HKCR { ZodTest.Registrar = s 'written' { Early } ";
    // Register and Unregister must each refuse every script and write nothing. Since each script
    // opens with valid keys, this shows the whole script is read before any change is made.
    const struct
    {
        const char* what;
        std::wstring script;
    } cases[] = {
        {"unterminated quote", first + L"'Late = s 'x' }"},
        {"unknown replacement", first + L"Late = s '%NOPE%' }"},
        {"unterminated replacement", first + L"Late = s '%MODULE' }"},
        {"type other than s", first + L"Late = d '1' }"},
        {"value without type", first + L"Late = 'x' }"},
        {"val without text", first + L"Late { val Name } }"},
        {"missing closing brace", first},
        {"stray closing brace", first + L"} }"},
        {"root other than HKCR", first + L"} HKLM { Late }"},
        {"value of the root", L"HKCR { ZodTest.Registrar val X = s 'y' }"},
        {"backslash in a name", first + L"'Late\\Deeper' }"},
        {"empty name", first + L"'' }"},
        {"NoRemove inside a removed key", first + L"Late { NoRemove Inner } }"},
        {"quote inside a bare name", first + L"La'te }"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), RunScript(c.script)) << c.what;
        // Top would exist if the valid opening had been written.
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, Top)) << c.what;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), RunScript(c.script, false)) << c.what;
    }
}

namespace
{

// levels blocks nested in each other, the root's included, each key named K below the top key.
std::wstring NestedScript(unsigned levels)
{
    // For example, levels 3 gives HKCR { NoRemove ZodTest.Registrar { K { K } } }: three blocks
    // and the key path Top\K\K.
    std::wstring script = L"HKCR { NoRemove ZodTest.Registrar ";
    for (unsigned level = 2; level <= levels; ++level)
        script += L"{ K ";
    for (unsigned level = 2; level <= levels; ++level)
        script += L"} ";
    return script + L"}";
}

} // namespace

TEST_F(Registrar, NestingBeyondTheLimitIsMalformedAtAnyDepth)
{
    // Written out, not taken from the registrar: a changed limit must fail here.
    constexpr unsigned limit = 32;
    std::wstring deepest = Top;
    // limit blocks produce limit - 1 K keys below Top, here 31.
    for (unsigned level = 2; level <= limit; ++level)
        deepest += L"\\K";
    ASSERT_EQ(S_OK, RunScript(NestedScript(limit)));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, deepest)) << "the limit itself is allowed";
    // No key was made beyond the deepest allowed one.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, deepest + L"\\K"));
    // Unregister removes the K keys but keeps the NoRemove top key, so Remove clears that key
    // afterwards.
    ASSERT_EQ(S_OK, RunScript(NestedScript(limit), false));
    Remove();

    // Refused before the registry is touched and before the depth can cost the stack.
    for (const unsigned levels : {limit + 1, 50000u})
    {
        const std::wstring script = NestedScript(levels);
        HRESULT registered = S_OK;
        HRESULT unregistered = S_OK;
        ASSERT_TRUE(ZodTest::CompletesOnSmallStack(256 * 1024, [&] {
            registered = RunScript(script);
            unregistered = RunScript(script, false);
        })) << levels;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), registered) << levels;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), unregistered) << levels;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, Top)) << levels;
    }
}

TEST_F(Registrar, AFailingStepEndsTheRunWithItsError)
{
    // A volatile key cannot hold a lasting subkey: the second key of the script fails.
    CreateKey(Top);
    CreateKey(std::wstring(Top) + L"\\Volatile", REG_OPTION_VOLATILE);
    const std::wstring script = L"HKCR { NoRemove ZodTest.Registrar { Before Volatile { Child } After } }";
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE), RunScript(script));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(Top) + L"\\Before"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(Top) + L"\\After")) << "no later step runs";
}

TEST(RegistrarScript, ReadsUtf8AndUtf16ResourcesAndFailsForAMissingOne)
{
    const HINSTANCE self = GetModuleHandleW(nullptr);
    std::wstring script;
    // Resource 200 is read as UTF-8 text containing a non-ASCII letter and 201 as UTF-16 text, and
    // both come back as wide strings; 202 is expected to fail.
    ASSERT_EQ(S_OK, ATL::LoadRegistrarScript(self, 200, script));
    EXPECT_EQ(L"HKCR { ZodTest.Registrar = s 'caf\u00e9' }\n", script);
    ASSERT_EQ(S_OK, ATL::LoadRegistrarScript(self, 201, script));
    EXPECT_EQ(L"HKCR { ZodTest.Registrar = s 'wide' }\n", script);
    EXPECT_TRUE(FAILED(ATL::LoadRegistrarScript(self, 202, script)));
}
