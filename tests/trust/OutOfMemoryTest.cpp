// The trust check when the runtime library's allocations fail: nothing leaves it by an exception,
// what could not be checked is not trusted, and a validation object that could not be made is made
// at the next call. Every operator new of this program fails while an AllocationsFail is alive.
#include "trust/CabinetTrust.h"
#include "trust/ErrorCodes.h"
#include "trust/TrustCheck.h"
#include "trust/TrustList.h"

#include "TrustTestFiles.h"
#include "tests/trust/TrustCheckSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace CodeTrust;

namespace
{

std::atomic<bool> g_failAllocations{false};

class AllocationsFail
{
public:
    AllocationsFail() { g_failAllocations = true; }
    ~AllocationsFail() { g_failAllocations = false; }
    AllocationsFail(const AllocationsFail&) = delete;
    AllocationsFail& operator=(const AllocationsFail&) = delete;
};

} // namespace

void* operator new(std::size_t size)
{
    void* block = g_failAllocations ? nullptr : std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace
{

// Without validation settings the own signer check alone decides, as for every case here.
class NoValidationComponent : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_settings = std::make_unique<TrustTest::BrivaneSettings>();
        m_settings->Remove();
    }
    void TearDown() override { m_settings.reset(); }

private:
    std::unique_ptr<TrustTest::BrivaneSettings> m_settings;
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new NoValidationComponent);

} // namespace

// Must run first: the validation object is not made yet.
TEST(OutOfMemory, ValidationObjectThatCouldNotBeMadeIsMadeNextTime)
{
    const std::wstring signedFile = TrustTest::SignedServerPath();
    DWORD answer = TRUST_ANSWER_TRUSTED;
    {
        AllocationsFail fail;
        answer = IsFileTrusted(signedFile.c_str());
    }
    EXPECT_EQ(TRUST_ANSWER_NOT_TRUSTED, answer);
    EXPECT_EQ(TRUST_ANSWER_TRUSTED, IsFileTrusted(signedFile.c_str()));
}

TEST(OutOfMemory, CabinetCheckAnswersNotTrusted)
{
    // Fails the lists, so the check goes on to open it as a cabinet.
    const std::wstring cabinet = TestFile(L"cab-v8.cab");
    bool checked = true;
    DWORD answer = TRUST_ANSWER_TRUSTED;
    {
        AllocationsFail fail;
        checked = CheckSignerTrust(cabinet.c_str(), BuiltInTrustListVersion, BuiltInSignerNames,
                                   BuiltInRootThumbprints, BuiltInRootThumbprintCount, BuiltInDeniedSerials);
        answer = IsFileTrusted(cabinet.c_str());
    }
    EXPECT_FALSE(checked);
    EXPECT_EQ(TRUST_ANSWER_NOT_TRUSTED, answer);
}
