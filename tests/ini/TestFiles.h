// Reading and writing the test-owned files of the INI tests.
#pragma once

#include "tests/support/TempFolder.h"

#include <string>
#include <vector>

namespace IniTest
{

using ZodTest::TempFolder;

void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);
// The file's lines without their line ends.
std::vector<std::string> ReadLines(const std::wstring& path);

} // namespace IniTest
