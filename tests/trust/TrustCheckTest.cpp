// The process-wide trust check: the validation object is made on the first real check, asked on
// every check, and the own signer check decides what the component does not vouch for.
#include "trust/TrustCheck.h"

#include "tests/trust/TrustCheckSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace CodeTrust;

using namespace TrustTest;

namespace
{

// Settings stay as this program set them until it ends: the object reads them once.
class Settings : public ::testing::Environment
{
public:
    // Both objects live for the whole run, so every test shares one FakeAnswers; version 15.5
    // makes trust flag 0x08 the one that vouches, which the tests below rely on.
    void SetUp() override
    {
        settings = std::make_unique<BrivaneSettings>();
        answers = std::make_unique<FakeAnswers>();
        settings->Set(L"15.5", ComponentFolder(L"signed"));
    }
    void TearDown() override
    {
        answers.reset();
        settings.reset();
    }
    std::unique_ptr<BrivaneSettings> settings;
    std::unique_ptr<FakeAnswers> answers;
};

// gtest takes ownership of the environment and returns the same pointer, so the cast is exact and
// g_env stays valid in every test.
Settings* g_env = static_cast<Settings*>(::testing::AddGlobalTestEnvironment(new Settings));

const std::wstring Probe = L"C:\\probe\\vouched.dll";

bool ComponentLoaded()
{
    return GetModuleHandleW((ComponentFolder(L"signed") + L"\\tqehwaa.dll").c_str()) != nullptr;
}

// noinline keeps this as real code in the test program's own image, so its address lies in the
// module that IsCodeAddressTrusted must look up.
__attribute__((noinline)) int CodeInTheProgram(int x)
{
    return x + 7;
}

} // namespace

// Must run first: nothing before it has made the validation object.
TEST(IsFileTrusted, NullOrEmptyPathMakesNoValidationObject)
{
    // The answer is set before the null and empty calls, so an empty Asked() shows that they
    // returned 87 before anything was loaded or asked.
    g_env->answers->Answer(Probe, 0x02, 0x08);
    EXPECT_EQ(87u, IsFileTrusted(nullptr));
    EXPECT_EQ(87u, IsFileTrusted(L""));
    EXPECT_FALSE(ComponentLoaded());
    EXPECT_EQ(L"", g_env->answers->Asked());

    // The first valid path builds the object and loads the component. Because the newer interface
    // name is served, the older one is never asked for.
    EXPECT_EQ(0u, IsFileTrusted(Probe.c_str()));
    EXPECT_TRUE(ComponentLoaded()) << "the component keeps itself loaded once it handed out its interface";
    EXPECT_EQ(L"HwaValidationControl2;", g_env->answers->Asked());
}

TEST(IsFileTrusted, ComponentFirstThenOwnSignerCheck)
{
    FakeAnswers& fake = *g_env->answers;
    // With the fake vouching (status 0x02 plus flag 0x08), even the unsigned server passes,
    // because the component decides before any signer check.
    fake.Answer(UnsignedServerPath(), 0x02, 0x08);
    EXPECT_EQ(0u, IsFileTrusted(UnsignedServerPath().c_str()));
    fake.Answer(UnsignedServerPath(), 0x02, 0x01); // the old bit no longer counts at 15.5
    EXPECT_EQ(5u, IsFileTrusted(UnsignedServerPath().c_str()));
    // With no answer at all, the component vouches for nothing, and the own signer check refuses
    // the unsigned file with 5.
    fake.Forget(UnsignedServerPath());
    EXPECT_EQ(5u, IsFileTrusted(UnsignedServerPath().c_str()));

    // The component is still asked about the signed server first (LastPath), but it has no answer,
    // so the own signer check passes it.
    EXPECT_EQ(0u, IsFileTrusted(SignedServerPath().c_str()));
    EXPECT_EQ(SignedServerPath(), fake.LastPath());
    // A file that does not exist is refused like an untrusted one, with 5.
    EXPECT_EQ(5u, IsFileTrusted(L"C:\\no\\such\\file.dll"));
    EXPECT_EQ(L"HwaValidationControl2;", fake.Asked()) << "the component is loaded once per process";
}

TEST(IsCodeAddressTrusted, ChecksTheModuleThatHoldsTheCode)
{
    FakeAnswers& fake = *g_env->answers;
    const void* inProgram = reinterpret_cast<const void*>(&CodeInTheProgram);
    // The module is found from the code address, and its path is handed to the component, which
    // has no answer yet, so the unsigned image fails.
    EXPECT_EQ(5u, IsCodeAddressTrusted(inProgram)) << "the test program is unsigned";
    EXPECT_EQ(ProgramPath(), fake.LastPath());
    fake.Answer(ProgramPath(), 0x02, 0x08);
    EXPECT_EQ(0u, IsCodeAddressTrusted(inProgram));
    fake.Forget(ProgramPath());

    // Exported functions give addresses inside each server DLL; the component knows neither, so
    // only the signed one passes.
    HMODULE signedDll = LoadLibraryW(SignedServerPath().c_str());
    ASSERT_NE(nullptr, signedDll);
    EXPECT_EQ(0u, IsCodeAddressTrusted(
                      reinterpret_cast<const void*>(GetProcAddress(signedDll, "DllGetClassObject"))));
    HMODULE unsignedDll = LoadLibraryW(UnsignedServerPath().c_str());
    ASSERT_NE(nullptr, unsignedDll);
    EXPECT_EQ(5u, IsCodeAddressTrusted(
                      reinterpret_cast<const void*>(GetProcAddress(unsignedDll, "DllGetClassObject"))));

    auto heap = std::make_unique<int[]>(16);
    // Clear empties the record first, so the empty LastPath afterwards shows that neither call
    // reached the component.
    fake.Clear();
    EXPECT_EQ(87u, IsCodeAddressTrusted(heap.get()));
    EXPECT_EQ(87u, IsCodeAddressTrusted(nullptr));
    EXPECT_EQ(L"", fake.LastPath()) << "no module, so nothing to ask about";
}
