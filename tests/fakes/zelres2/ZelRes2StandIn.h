// Where the stand-in of the product's resource-string DLL lies, and the texts it holds.
#pragma once

#include "tests/fakes/vovuziv/VoVuZivStandIn.h"

#include <string>

namespace ZelResTest
{

inline std::wstring InstallFolder()
{
    return MuiTest::FakesFolder() + L"\\zelres2\\install";
}

inline std::wstring ResourceDllPath()
{
    return InstallFolder() + L"\\ZelRes2.dll";
}

struct Text
{
    unsigned id;
    const wchar_t* text;
};
constexpr Text Texts[] = {
    {11011, L"Version (test)"},
    {11012, L"Product version (test)"},
    {11013, L"Last update (test)"},
    {14011, L"Korvel Parental Controls (test)"},
};

} // namespace ZelResTest
