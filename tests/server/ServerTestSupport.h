// Equipment of the server tests: where the DLLs and stand-ins lie, the DLL loaded by path with
// its exports, programs run in the prefix, and the DLL's file log.
#pragma once

#include "foundation/DirectoryTree.h"
#include "foundation/DllLoading.h"
#include "foundation/ObfuscatedIniReader.h"
#include "tests/facade/LoggingSwitch.h"
#include "tests/fakes/compversion/ComponentVersion.h"
#include "tests/filelogger/LogFolders.h"
#include "tests/support/LoadedExport.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TestPaths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ServerTest
{

// The DLL that trusts the test PKI (tests and the main job) and the one that is shipped.
inline std::wstring TestPkiDll()
{
    return ZodTest::BuildFolder() + L"\\testpki\\ZodAraZu.dll";
}
inline std::wstring ShippedDll()
{
    return ZodTest::BuildFolder() + L"\\bin\\ZodAraZu.dll";
}
inline std::wstring ComponentVersionDll()
{
    return ZodTest::BuildFolder() + L"\\tests\\fakes\\compversion\\KrComponentVersion.dll";
}

// The server DLL loaded by its path, freed at the end.
class Server
{
public:
    explicit Server(const std::wstring& path = TestPkiDll()) : m_module(LoadLibraryW(path.c_str()))
    {
        if (m_module == nullptr)
            return;
        m_getClassObject = Vantic::GetProcAddressAs<GetClassObjectFunction>(m_module, "DllGetClassObject");
        m_canUnloadNow = Vantic::GetProcAddressAs<PlainFunction>(m_module, "DllCanUnloadNow");
        m_register = Vantic::GetProcAddressAs<PlainFunction>(m_module, "DllRegisterServer");
        m_unregister = Vantic::GetProcAddressAs<PlainFunction>(m_module, "DllUnregisterServer");
    }
    ~Server()
    {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Loaded() const { return m_module != nullptr && m_getClassObject && m_canUnloadNow; }
    HMODULE Module() const { return m_module; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const
    {
        return m_getClassObject(clsid, riid, ppv);
    }
    HRESULT CanUnloadNow() const { return m_canUnloadNow(); }
    HRESULT Register() const { return m_register(); }
    HRESULT Unregister() const { return m_unregister(); }

private:
    using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    using PlainFunction = HRESULT(WINAPI*)();

    HMODULE m_module;
    GetClassObjectFunction m_getClassObject = nullptr;
    PlainFunction m_canUnloadNow = nullptr;
    PlainFunction m_register = nullptr;
    PlainFunction m_unregister = nullptr;
};

struct ProgramRun
{
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

inline ProgramRun RunProgram(const std::wstring& commandLine)
{
    ProgramRun run;
    run.exitCode = ZodTest::RunProcess(commandLine, run.output);
    return run;
}

// regsvr32's exit code: 0 done, 3 not loadable, 4 export missing, 5 the function failed.
inline DWORD Regsvr32(const std::wstring& dll, bool unregister = false)
{
    return RunProgram(std::wstring(L"regsvr32 /s ") + (unregister ? L"/u " : L"") + L"\"" + dll + L"\"")
        .exitCode;
}

// One line of the file log, taken apart (the settings below give source and function parts).
struct LogEntry
{
    std::wstring level;
    std::wstring source;
    int line = 0;
    std::wstring function;
    std::wstring text;
};

inline std::wstring Trimmed(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L' ');
    const size_t last = text.find_last_not_of(L' ');
    return first == std::wstring::npos ? L"" : text.substr(first, last - first + 1);
}

// False for a line that is not a log entry (the empty line after the unload line).
inline bool ParseLogEntry(const std::wstring& line, LogEntry& entry)
{
    const size_t level = line.find(L" -- (");
    const size_t levelEnd = line.find(L")$", level);
    const size_t source = line.find(L"$ [", levelEnd);
    const size_t colon = line.find(L':', source);
    const size_t sourceEnd = line.find(L"]$", colon);
    const size_t function = line.find(L"$ [", sourceEnd);
    const size_t functionEnd = line.find(L"()]$ ", function);
    if (level == std::wstring::npos || levelEnd == std::wstring::npos || source == std::wstring::npos ||
        colon == std::wstring::npos || sourceEnd == std::wstring::npos || function == std::wstring::npos ||
        functionEnd == std::wstring::npos)
        return false;
    entry.level = line.substr(level + 5, levelEnd - level - 5);
    entry.source = Trimmed(line.substr(source + 3, colon - source - 3));
    entry.line = std::stoi(line.substr(colon + 1, sourceEnd - colon - 1));
    entry.function = Trimmed(line.substr(function + 3, functionEnd - function - 3));
    entry.text = line.substr(functionEnd + 5);
    return true;
}

// The server's file log: the logger switch chooses the file logger and the module's "log.ini"
// writes every level with source and function; both must be in place before the DLL loads. The
// machine's log state and switch come back at the end.
class ServerFileLog
{
public:
    ServerFileLog()
    {
        ZodTest::RemoveTree(AppFolder());
        EXPECT_TRUE(m_switch.Set(ZodTest::LoggingSwitch::Kind::Obfuscated, 1));
        const std::wstring ini = Folder() + L"\\log.ini";
        EXPECT_TRUE(Vantic::CreateDirectoryTree(Folder().c_str()));
        Vantic::CObfuscatedIniReader reader;
        reader.Load(ini);
        EXPECT_TRUE(reader.WriteInt(L"Config", L"Severity", 1));
        // Source file and line, and the function.
        EXPECT_TRUE(reader.WriteInt(L"Config", L"Options", 0x08 | 0x20));
    }
    ~ServerFileLog() { ZodTest::RemoveTree(AppFolder()); }
    ServerFileLog(const ServerFileLog&) = delete;
    ServerFileLog& operator=(const ServerFileLog&) = delete;

    static std::wstring AppFolder() { return ZodTest::KrLogsFolder() + L"\\Raradezod"; }
    static std::wstring Folder() { return AppFolder() + L"\\ZodAraZu"; }

    // Every entry of the log, in order.
    std::vector<LogEntry> Entries() const
    {
        std::vector<LogEntry> entries;
        const ZodTest::LogFile file = ZodTest::ReadLogFile(Folder() + L"\\ZodAraZu000.log");
        for (const std::wstring& line : file.lines)
        {
            LogEntry entry;
            if (ParseLogEntry(line, entry))
                entries.push_back(entry);
        }
        return entries;
    }

private:
    ZodTest::MachineLogState m_state;
    ZodTest::LoggingSwitch m_switch;
};

// The product's key HKLM "Software\Korvel\Zel": its values are put back at the end, and the key
// is removed when this made it.
class ProductKey
{
public:
    static constexpr const wchar_t* Path = L"Software\\Korvel\\Zel";

    ProductKey()
    {
        HKEY key = nullptr;
        m_existed = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (!m_existed)
            return;
        for (DWORD i = 0;; ++i)
        {
            wchar_t name[16384];
            DWORD nameLength = 16384;
            Saved value;
            value.data.resize(65536);
            DWORD size = static_cast<DWORD>(value.data.size());
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, &value.type, value.data.data(), &size) !=
                ERROR_SUCCESS)
                break;
            value.name.assign(name, nameLength);
            value.data.resize(size);
            m_saved.push_back(std::move(value));
        }
        RegCloseKey(key);
    }
    ~ProductKey()
    {
        RemoveKey();
        if (!m_existed)
        {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Korvel"); // only when nothing else is in it
            return;
        }
        for (const Saved& value : m_saved)
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, Path, value.name.c_str(), value.type, value.data.data(),
                            static_cast<DWORD>(value.data.size()));
    }
    ProductKey(const ProductKey&) = delete;
    ProductKey& operator=(const ProductKey&) = delete;

    void RemoveKey()
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Path);
    }
    void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, Path, name, type, data, size));
    }
    void SetString(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
    {
        SetRaw(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void Remove(const wchar_t* name) { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Path, name); }

private:
    struct Saved
    {
        std::wstring name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    bool m_existed = false;
    std::vector<Saved> m_saved;
};

// The registered stand-in of the component-version object, loaded from its registered path so
// that its answers are those of the module COM uses; fresh answers at the start and the end.
// Registered at the start, whatever a stopped program left, and again at the end when a test
// unregistered it.
class ComponentVersionStandIn
{
public:
    ComponentVersionStandIn() : m_module(LoadLibraryW(ComponentVersionDll().c_str()))
    {
        const auto state =
            Vantic::GetProcAddressAs<ComponentVersion::StateFunction>(m_module, "ComponentVersionState");
        m_state = state != nullptr ? state() : nullptr;
        if (m_state == nullptr)
            return;
        ComponentVersion::Reset(*m_state);
        if (ZodTest::RegisterStandIn(ComponentVersionDll()) != S_OK)
            m_state = nullptr;
    }
    ~ComponentVersionStandIn()
    {
        if (m_unregistered)
            ZodTest::RegisterStandIn(ComponentVersionDll());
        if (m_state != nullptr)
            ComponentVersion::Reset(*m_state);
    }
    ComponentVersionStandIn(const ComponentVersionStandIn&) = delete;
    ComponentVersionStandIn& operator=(const ComponentVersionStandIn&) = delete;

    bool Ready() const { return m_state != nullptr; }
    ComponentVersion::State& State() { return *m_state; }
    void Unregister()
    {
        m_unregistered = true;
        EXPECT_EQ(S_OK, Vantic::GetProcAddressAs<HRESULT(WINAPI*)()>(m_module, "DllUnregisterServer")());
    }

private:
    HMODULE m_module;
    ComponentVersion::State* m_state = nullptr;
    bool m_unregistered = false;
};

inline void SetAnswer(ComponentVersion::Answer& answer, HRESULT result, long code, const wchar_t* text)
{
    answer.result = result;
    answer.code = code;
    answer.hasText = text != nullptr;
    wcsncpy(answer.text, text != nullptr ? text : L"", 511);
}

} // namespace ServerTest
