// At exit the validation object goes before every singleton that was made before it, and a check
// after the library's teardown answers without touching what was torn down.
#include "foundation/DestroyCallbacks.h"
#include "trust/TrustCheck.h"
#include "trust/ValidationControl.h"

#include "tests/support/TempFolder.h"
#include "tests/trust/ChildProcess.h"
#include "tests/trust/TrustCheckSupport.h"

#include <gtest/gtest.h>

using namespace CodeTrust;

namespace
{

// Must outlive the exit run of the callbacks, so it lives at namespace scope and not inside the
// test.
Vantic::DestroyCallbackNode g_earlierNode;
int g_earlierRuns = 0;
bool g_validationGoneFirst = false;

// Pushed before the validation object exists, so it is expected to run after that object is gone;
// it records how often it ran and what it saw.
void DestroyEarlierSingleton()
{
    ++g_earlierRuns;
    g_validationGoneFirst = GetValidationControl() == nullptr;
}

} // namespace

TEST(ExitOrder, ValidationObjectGoesBeforeAnEarlierSingleton)
{
    Vantic::PushDestroyCallback(g_earlierNode, &DestroyEarlierSingleton);
    EXPECT_EQ(5u, IsFileTrusted(L"C:\\no\\such\\file.dll"));
    ASSERT_NE(nullptr, GetValidationControl());

    // The earlier singleton's callback must already find GetValidationControl null, because the
    // validation object was pushed later and is destroyed first.
    Vantic::RunExitCallbacks();
    EXPECT_EQ(1, g_earlierRuns);
    EXPECT_TRUE(g_validationGoneFirst);
    EXPECT_EQ(nullptr, GetValidationControl());

    // A second run finds no callbacks left, so the count stays at one.
    Vantic::RunExitCallbacks();
    EXPECT_EQ(1, g_earlierRuns) << "the run leaves the list empty";

    // A check during the rest of the exit still answers, from the own signer check.
    EXPECT_EQ(0u, IsFileTrusted(TrustTest::SignedServerPath().c_str()));
    EXPECT_EQ(5u, IsFileTrusted(TrustTest::UnsignedServerPath().c_str()));
    EXPECT_EQ(87u, IsFileTrusted(L""));
}

// The helper writes its report from a destroy callback during its real process exit, so the file
// is read only after the child has ended.
TEST(ExitOrder, RealExitDestroysInOrderAndTrustsNothingAfterTheTeardown)
{
    const ZodTest::TempFolder folder;
    const std::wstring report = folder / L"report.txt";
    const std::wstring helper = ZodTest::BuildFolder() + L"\\tests\\trust\\trust_exit_helper.exe";
    ASSERT_EQ(0u,
              TrustTest::RunChild(helper, L"\"" + report + L"\" \"" + TrustTest::SignedServerPath() + L"\""))
        << "the child must trust the signed file while running and then end cleanly";

    std::wstring seen;
    {
        const Vantic::UniqueFile file(
            CreateFileW(report.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file) << "the earlier singleton's destroy callback did not run";
        wchar_t text[256] = {};
        DWORD read = 0;
        // Reads at most 255 characters so the zeroed last element stays a terminator; the byte
        // count is then halved into characters.
        ASSERT_TRUE(ReadFile(file.get(), text, sizeof(text) - sizeof(wchar_t), &read, nullptr));
        seen.assign(text, read / sizeof(wchar_t));
    }
    EXPECT_EQ(L"validation=gone list=gone signed=5 empty=87", seen);
}
