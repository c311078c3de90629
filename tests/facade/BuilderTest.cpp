/*
 * Tests which logger CDefaultLogBuilder makes, given the mechanism argument, the logging switch
 * and an optional registry key. It also checks that empty names and an already-set output pointer
 * are refused, and that a built logger holds one reference. Each test gets a recording trace API,
 * so ETW loggers built here stay off the system's tracing, and a LoggingSwitch to set the switch
 * per case. Results are reduced to None, File or ETW by the logger's dynamic type.
 */
#include "etwlogging/ETWLogging.h"
#include "etwlogging/FileLogger.h"
#include "etwlogging/LoggingFacade.h"
#include "foundation/RegKey.h"
#include "tests/facade/LoggingSwitch.h"
#include "tests/support/RecordingETWTraceApi.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ETWLogging;
using ZodTest::LoggingSwitch;
using Kind = ZodTest::LoggingSwitch::Kind;

namespace
{

enum class Built
{
    None,
    File,
    ETW,
};

// CLogging means the file logger and CETWLogging the ETW logger. Any other type counts as None,
// like null.
Built Classify(CLoggingIf* logger)
{
    if (logger == nullptr)
        return Built::None;
    if (dynamic_cast<CLogging*>(logger) != nullptr)
        return Built::File;
    return dynamic_cast<CETWLogging*>(logger) != nullptr ? Built::ETW : Built::None;
}

// Builds through the default builder and returns what it made (deleting it again).
Built BuildWith(uint32_t mechanism, const wchar_t* applicationName = L"ZodBuilderTest",
                Vantic::CRegKey* key = nullptr, const wchar_t* suffix = nullptr)
{
    CDefaultLogBuilder builder;
    CLoggingIf* logger = nullptr;
    // The output pointer starts null, because Build refuses an output that is already set.
    const bool ok = builder.BuildEx(nullptr, applicationName, nullptr, suffix, mechanism, &logger, key);
    const Built built = Classify(logger);
    // The boolean result must agree with whether a logger came out.
    EXPECT_EQ(ok, logger != nullptr);
    delete logger;
    return built;
}

class Builder : public ::testing::Test
{
protected:
    ZodTest::RecordingETWTraceApi trace; // no ETW logger built here reaches the system's tracing
    LoggingSwitch loggingSwitch;
};

} // namespace

TEST_F(Builder, TheSwitchChoosesTheFileLoggerOnlyForAnObfuscatedOne)
{
    struct Case
    {
        const char* name;
        Kind kind;
        DWORD value;
        Built expected;
    };
    const Case cases[] = {
        {"missing key", Kind::MissingKey, 0, Built::ETW},
        {"missing value", Kind::MissingValue, 0, Built::ETW},
        {"plain DWORD 1", Kind::Plain, 1, Built::ETW},
        {"obfuscated 0", Kind::Obfuscated, 0, Built::ETW},
        {"obfuscated 2", Kind::Obfuscated, 2, Built::ETW},
        {"obfuscated 1", Kind::Obfuscated, 1, Built::File},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(loggingSwitch.Set(c.kind, c.value));
        EXPECT_EQ(c.expected, BuildWith(0));
    }
}

TEST_F(Builder, MechanismOneBuildsTheFileLoggerWhateverTheSwitchSays)
{
    // The switch is set to 2, which would mean ETW under mechanism 0, so these results come from
    // the mechanism alone.
    ASSERT_TRUE(loggingSwitch.Set(Kind::Obfuscated, 2));
    EXPECT_EQ(Built::File, BuildWith(1));
    EXPECT_EQ(Built::ETW, BuildWith(2));
}

TEST_F(Builder, AGivenKeyIsReadPlainInsteadOfTheDefaultKey)
{
    // A plain 1 is ignored under the default key (see the case above), but when a key is passed
    // in, it is read plain and selects the file logger.
    ASSERT_TRUE(loggingSwitch.Set(Kind::Plain, 1));
    Vantic::CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, ZodTest::LoggingKeyPath, KEY_QUERY_VALUE));
    EXPECT_EQ(Built::File, BuildWith(0, L"ZodBuilderTest", &key));
}

TEST_F(Builder, EmptyApplicationNameOrSuffixIsRefused)
{
    ASSERT_TRUE(loggingSwitch.Set(Kind::MissingKey));
    EXPECT_EQ(Built::None, BuildWith(0, L""));
    EXPECT_EQ(Built::None, BuildWith(1, L""));
    EXPECT_EQ(Built::None, BuildWith(0, L"ZodBuilderTest", nullptr, L""));

    CDefaultLogBuilder builder;
    CLoggingIf* logger = nullptr;
    ASSERT_TRUE(builder.Build(L"ZodBuilderTest", nullptr, nullptr, 1, &logger));
    CLoggingIf* kept = logger;
    // Build refuses a non-null output and leaves it unchanged.
    EXPECT_FALSE(builder.Build(L"ZodBuilderTest", nullptr, nullptr, 1, &logger)) << "out logger already set";
    EXPECT_EQ(kept, logger);
    delete logger;
}

TEST_F(Builder, BuiltLoggersHoldOneReference)
{
    CDefaultLogBuilder builder;
    CLoggingIf* logger = nullptr;
    ASSERT_TRUE(builder.Build(L"ZodBuilderTest", nullptr, nullptr, 1, &logger));
    // AddRef returns the new count, so 2 proves Build handed over exactly one reference.
    EXPECT_EQ(2, logger->AddRef());
    EXPECT_EQ(1, logger->Release());
    delete logger;
}
