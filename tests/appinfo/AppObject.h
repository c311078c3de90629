// The application-information object made in this process the way its class object makes it; the
// class object's caller check is not what these tests are about.
#pragma once

#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/ApplImpl.h"
#include "src/appinfo/ZodAraZuModule.h"
#include "tests/support/MultithreadedApartment.h"
#include "tests/support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <string>

namespace AppInfoTest
{

// The program's thread in the multithreaded apartment for all its tests; with a log, every line the
// server logs is recorded in it.
class MtaEnvironment : public ZodTest::MultithreadedApartment
{
public:
    explicit MtaEnvironment(ZodTest::RecordingLogger** log = nullptr) : m_log(log) {}
    void SetUp() override
    {
        MultithreadedApartment::SetUp();
        if (::testing::Test::HasFatalFailure() || m_log == nullptr)
            return;
        *m_log = ZodTest::RecordingLogger::Install();
        ASSERT_NE(nullptr, *m_log);
    }

private:
    ZodTest::RecordingLogger** m_log;
};

inline ATL::CComPtr<IKrApplicationInfo> CreateAppObject()
{
    // Every object holds a lock of the module for its life.
    static CZodAraZuModule module;
    ATL::CComPtr<IKrApplicationInfo> object;
    EXPECT_EQ(S_OK, CZelAppImpl::Creator::CreateInstance(nullptr, IID_IKrApplicationInfo, object.put_void()));
    return object;
}

// A fixture of Base whose every test gets its own application-information object, released before
// Base tears down.
template <typename Base> class WithAppObject : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        m_object = CreateAppObject();
        ASSERT_TRUE(m_object);
    }
    void TearDown() override
    {
        m_object.Release();
        Base::TearDown();
    }

    ATL::CComPtr<IKrApplicationInfo> m_object;
};

// Takes a task-memory text that a call handed out through an out parameter: copies it when there
// is one, frees it, and tells whether there was one.
inline bool TakeText(wchar_t* text, std::wstring& copy)
{
    const bool given = text != nullptr;
    if (given)
        copy = text;
    CoTaskMemFree(text);
    return given;
}

} // namespace AppInfoTest
