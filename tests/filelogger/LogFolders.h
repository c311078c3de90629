// Test equipment: where the file logger's files lie, reading them back, and removing them.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "tests/support/RemoveTree.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZodTest
{

inline std::wstring KrLogsFolder()
{
    return ProgramDataFolder() + L"\\Korvel\\KRLOGS";
}

// This program's file name without its extension: the module name of a logger built without a module.
inline std::wstring ExecutableBaseName()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = wcsrchr(path, L'\\') + 1;
    return name.substr(0, name.rfind(L'.'));
}

inline std::vector<uint8_t> ReadBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    uint8_t chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        bytes.insert(bytes.end(), chunk, chunk + read);
    CloseHandle(file);
    return bytes;
}

inline void WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// A log file as the logger writes it: one byte-order mark, then UTF-16LE lines ending in "\r\n".
struct LogFile
{
    bool byteOrderMark = false;
    size_t byteOrderMarks = 0; // anywhere in the file
    std::vector<std::wstring> lines;
    std::wstring rest; // text after the last "\r\n"
};

inline LogFile ReadLogFile(const std::wstring& path)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    LogFile file;
    EXPECT_EQ(0u, bytes.size() % 2) << "odd size of " << std::string(path.begin(), path.end());
    std::wstring text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    for (wchar_t c : text)
        file.byteOrderMarks += c == 0xFEFF;
    file.byteOrderMark = !text.empty() && text[0] == 0xFEFF;
    size_t start = file.byteOrderMark ? 1 : 0;
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        file.lines.push_back(text.substr(start, end - start));
    file.rest = text.substr(start);
    return file;
}

// Keeps ProgramData as it was: the root "log.ini" is saved, removed while this lives and put back, a
// root "log.lck" made meanwhile is deleted, and the Korvel and KRLOGS folders are removed again (when empty)
// if this program made them.
class MachineLogState
{
public:
    MachineLogState()
    {
        m_hadKorvel = Exists(ProgramDataFolder() + L"\\Korvel");
        m_hadKrLogs = Exists(KrLogsFolder());
        m_hadRootIni = Exists(RootIni());
        if (m_hadRootIni)
            m_rootIni = ReadBytes(RootIni());
        m_hadRootLock = Exists(RootLock());
        // Loggers start from their defaults, whatever settings a stopped program left there.
        DeleteFileW(RootIni().c_str());
    }
    ~MachineLogState()
    {
        if (m_hadRootIni)
            WriteBytes(RootIni(), m_rootIni);
        else
            DeleteFileW(RootIni().c_str());
        // Made by a logger that rewrote the root "log.ini" under its folder's lock.
        if (!m_hadRootLock)
            DeleteFileW(RootLock().c_str());
        if (!m_hadKrLogs)
            RemoveDirectoryW(KrLogsFolder().c_str());
        if (!m_hadKorvel)
            RemoveDirectoryW((ProgramDataFolder() + L"\\Korvel").c_str());
    }
    MachineLogState(const MachineLogState&) = delete;
    MachineLogState& operator=(const MachineLogState&) = delete;

    static std::wstring RootIni() { return KrLogsFolder() + L"\\log.ini"; }
    static std::wstring RootLock() { return KrLogsFolder() + L"\\log.lck"; }

private:
    bool m_hadKorvel = false;
    bool m_hadKrLogs = false;
    bool m_hadRootIni = false;
    bool m_hadRootLock = false;
    std::vector<uint8_t> m_rootIni;
};

// Keeps the machine's log state for a whole test program and puts it back at the end.
class LogStateEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { m_state = std::make_unique<MachineLogState>(); }
    void TearDown() override { m_state.reset(); }

private:
    std::unique_ptr<MachineLogState> m_state;
};

} // namespace ZodTest
