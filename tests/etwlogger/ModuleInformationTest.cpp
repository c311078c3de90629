// The ETW logger's module information is made once per process, and made again after a throw.
#include "etwlogging/ETWLogging.h"

#include "tests/support/FailingAllocation.h"

#include <gtest/gtest.h>

#include <new>

using ETWLogging::internal::GetModuleInformation;

namespace
{

// The first look in this process: nothing has made the information yet.
TEST(ModuleInformation, ALoadThatThrowsIsMadeAgainByTheNextCall)
{
    const std::ptrdiff_t live = ZodTest::LiveAllocations();
    ZodTest::FailNextAllocation();
    EXPECT_THROW(GetModuleInformation(), std::bad_alloc);
    EXPECT_EQ(live, ZodTest::LiveAllocations()) << "the failed load keeps nothing";

    const ETWLogging::internal::ModuleInformation& info = GetModuleInformation();
    EXPECT_EQ(L"etwlogger_once_test.exe", info.fileName);
    EXPECT_EQ(L"7.3.0.12", info.fileVersion) << "the program's version resource";
    EXPECT_EQ(&info, &GetModuleInformation());
}

} // namespace
