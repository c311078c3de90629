/*
 * Builds paths to the build-made trust samples and the test PKI from two environment variables,
 * turns a PKI thumbprint file into bytes, and reads or writes whole files as raw bytes.
 */
#include "TrustTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{

std::wstring Environment(const wchar_t* name)
{
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    // A missing variable, or one too long for the buffer, is recorded as a test failure, but the
    // buffer is still returned and the test goes on.
    if (length == 0 || length >= MAX_PATH)
        ADD_FAILURE() << "environment variable missing";
    return buffer;
}

} // namespace

std::wstring TestFile(const wchar_t* name)
{
    return Environment(L"ZOD_TRUST_FILES") + L"\\" + name;
}

std::wstring PkiFile(const wchar_t* name)
{
    return Environment(L"ZOD_PKI_DIR") + L"\\" + name;
}

std::vector<BYTE> PkiThumbprint(const wchar_t* name)
{
    std::string hex = ReadBytes(PkiFile((std::wstring(name) + L".sha1").c_str()));
    std::vector<BYTE> bytes;
    // Reads hex digit pairs until 20 bytes are collected, so a trailing newline or extra text is
    // ignored; for example, "a1" becomes 0xA1.
    for (size_t i = 0; i + 1 < hex.size() && bytes.size() < 20; i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(20u, bytes.size());
    return bytes;
}

std::string ReadBytes(const std::wstring& path)
{
    // A file that cannot be opened gives an empty string, because the stream yields no characters.
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
