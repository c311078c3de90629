// The application-information object made in this process the way its class object makes it; the
// class object's caller check is not what these tests are about.
#pragma once

#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/ApplImpl.h"
#include "src/appinfo/ZodAraZuModule.h"

#include <gtest/gtest.h>

namespace AppInfoTest
{

inline ATL::CComPtr<IKrApplicationInfo> CreateAppObject()
{
    // Every object holds a lock of the module for its life.
    static CZodAraZuModule module;
    ATL::CComPtr<IKrApplicationInfo> object;
    EXPECT_EQ(S_OK, CZelAppImpl::Creator::CreateInstance(nullptr, IID_IKrApplicationInfo, object.put_void()));
    return object;
}

} // namespace AppInfoTest
