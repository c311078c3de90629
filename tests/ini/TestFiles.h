// Test-owned files under the user's temporary folder.
#pragma once

#include <string>
#include <vector>

namespace IniTest
{

// A fresh folder of its own, removed with everything in it at destruction.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

void WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);
// The file's lines without their line ends.
std::vector<std::string> ReadLines(const std::wstring& path);

} // namespace IniTest
