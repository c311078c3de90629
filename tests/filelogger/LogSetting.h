// Test equipment: a setting of a "log.ini" as the file logger keeps it, an obfuscated entry of the
// section "Config".
#pragma once

#include "foundation/DirectoryTree.h"
#include "foundation/ObfuscatedIniReader.h"

#include <gtest/gtest.h>

#include <string>

namespace ZodTest
{

// Writes the setting, making the file's folder first.
inline void WriteSetting(const std::wstring& iniPath, const std::wstring& key, int value)
{
    ASSERT_TRUE(Vantic::CreateDirectoryTree(iniPath.substr(0, iniPath.rfind(L'\\')).c_str()));
    Vantic::CObfuscatedIniReader reader;
    reader.Load(iniPath);
    ASSERT_TRUE(reader.WriteInt(L"Config", key, value)) << std::string(iniPath.begin(), iniPath.end());
}

// The setting's value; -1 when the file holds no readable entry for it.
inline int ReadSetting(const std::wstring& iniPath, const std::wstring& key)
{
    Vantic::CObfuscatedIniReader reader;
    int value = -1;
    reader.Load(iniPath);
    reader.GetInt(L"Config", key, value);
    return value;
}

} // namespace ZodTest
