/*
 * Lets the INI tests write and inspect files directly, without going through a reader. It handles
 * raw bytes in and out, checks whether a path exists, and splits a file into lines with any
 * trailing carriage return removed.
 */
#include "tests/ini/TestFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace IniTest
{

void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    // Truncation replaces any earlier content. ASSERT_TRUE in a void helper returns from the
    // helper only, failing the calling test.
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.is_open());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    // A file that cannot be opened yields an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::wstring& path)
{
    // Any attributes count, so a directory at the path also reports true.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ReadLines(const std::wstring& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(path));
    std::string line;
    while (std::getline(in, line))
    {
        // Drops the carriage return of CRLF endings so the lines compare equal to plain text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace IniTest
