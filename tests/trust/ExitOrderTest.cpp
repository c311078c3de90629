// At exit the validation object goes before every singleton that was made before it.
#include "foundation/DestroyCallbacks.h"
#include "trust/TrustCheck.h"
#include "trust/ValidationControl.h"

#include "tests/trust/TrustCheckSupport.h"

#include <gtest/gtest.h>

using namespace CodeTrust;

namespace
{

Vantic::DestroyCallbackNode g_earlierNode;
int g_earlierRuns = 0;
bool g_validationGoneFirst = false;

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

    Vantic::RunExitCallbacks();
    EXPECT_EQ(1, g_earlierRuns);
    EXPECT_TRUE(g_validationGoneFirst);
    EXPECT_EQ(nullptr, GetValidationControl());

    Vantic::RunExitCallbacks();
    EXPECT_EQ(1, g_earlierRuns) << "the run leaves the list empty";

    // A check during the rest of the exit still answers, from the own signer check.
    EXPECT_EQ(0u, IsFileTrusted(TrustTest::SignedServerPath().c_str()));
    EXPECT_EQ(5u, IsFileTrusted(TrustTest::UnsignedServerPath().c_str()));
    EXPECT_EQ(87u, IsFileTrusted(L""));
}
