// Test-owned folders and the paths of the test programs' own files.
#pragma once

#include <windows.h>

#include "tests/support/RemoveTree.h"

#include <string>

namespace TestPaths
{

// The folder of the running test program, without a trailing backslash.
std::wstring ProgramFolder();

// The module with two version translations that the build puts beside the test programs.
std::wstring VersionedModulePath();

using ZodTest::RemoveTree;

// A fresh folder under the user's temporary folder, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& child) const { return m_path + L"\\" + child; }

private:
    std::wstring m_path;
};

// Restores the process's current directory when it goes.
class CurrentDirectoryGuard
{
public:
    CurrentDirectoryGuard();
    ~CurrentDirectoryGuard();
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    std::wstring m_saved;
};

} // namespace TestPaths
