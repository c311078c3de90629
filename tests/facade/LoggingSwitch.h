// The logger switch under HKLM "SOFTWARE\Korvel\Logging", set by tests and put back afterwards.
#pragma once

#include "foundation/ObfuscatedRegKey.h"
#include "tests/etwlogger/TestRegistry.h"

#include <windows.h>

namespace ZodTest
{

// The key holding the switch; Set deletes and rebuilds it for every kind, so nothing from an
// earlier test survives.
constexpr const wchar_t* LoggingKeyPath = L"SOFTWARE\\Korvel\\Logging";
constexpr const wchar_t* SwitchName = L"Logging Mechanism";

class LoggingSwitch
{
public:
    enum class Kind
    {
        MissingKey,
        MissingValue,
        Plain,
        Obfuscated,
    };

    LoggingSwitch() : m_restore({L"SOFTWARE\\Korvel", LoggingKeyPath}) {}

    // True when the registry now holds what was asked.
    bool Set(Kind kind, DWORD value = 0)
    {
        // RegDeleteTreeW removes only the subkeys and values and leaves the key itself;
        // RegDeleteKeyW then deletes the emptied key. Every kind therefore starts from a missing
        // key.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, LoggingKeyPath);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, LoggingKeyPath);
        switch (kind)
        {
        case Kind::MissingKey:
            // Succeeds only if the two deletes really removed the key.
            return !HklmKeyExists(LoggingKeyPath);
        case Kind::MissingValue:
            // The key exists but is empty, so the switch value is absent.
            return CreateHklmKey(LoggingKeyPath) == ERROR_SUCCESS;
        case Kind::Plain:
            return SetPlainValue(LoggingKeyPath, SwitchName, REG_DWORD, &value, sizeof(value)) ==
                   ERROR_SUCCESS;
        case Kind::Obfuscated: {
            Vantic::CObfuscatedRegKey key;
            return key.Create(HKEY_LOCAL_MACHINE, LoggingKeyPath) == ERROR_SUCCESS &&
                   key.SetDWORDValue(SwitchName, value) == ERROR_SUCCESS;
        }
        }
        // Reached only for a value outside the enum.
        return false;
    }

private:
    RegistryRestore m_restore;
};

} // namespace ZodTest
