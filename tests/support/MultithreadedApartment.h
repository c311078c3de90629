// The program's thread in the multithreaded apartment for all its tests, as a host of the server
// and the libraries has it. Programs that set up more around the apartment derive from it.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

namespace ZodTest
{

class MultithreadedApartment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

} // namespace ZodTest
