// Writes an application tag's ETW settings as the suite's installer does: obfuscated records.
#pragma once

#include "TestRegistry.h"

#include "foundation/ObfuscatedRegKey.h"

#include <set>
#include <string>

namespace ZodTest
{

// Each non-default tag is a subkey of this root.
inline const std::wstring LoggingRoot = L"SOFTWARE\\Korvel.logging";

inline std::wstring TagPath(const std::wstring& tag)
{
    return LoggingRoot + L"\\" + tag;
}

// StringFromGUID2 writes the braced form (39 characters including the terminator), so 64 is ample.
// If it fails, the zeroed buffer yields an empty string.
inline std::wstring GuidText(const GUID& guid)
{
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    return text;
}

inline LSTATUS SetObfuscatedString(const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    HKEY raw = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                 nullptr, &raw, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    Vantic::CObfuscatedRegKey key;
    key.Attach(raw);
    return key.SetStringValue(name, text.c_str());
}

struct TagSettings
{
    GUID providerGuid{};
    GUID sessionGuid{};
    // Because this default is non-empty, SettingsFor writes a Log Path but no ETL Path.
    std::wstring logPath = L"\\Custom\\Logs"; // empty: not written
    std::wstring etlPath;                     // empty: not written
    std::set<std::wstring> omit;              // required values left out
    std::set<std::wstring> omitKeys;          // subkeys left out
    bool plainProviderGuid = false;           // "Provider Guid" as a plain REG_SZ
};

inline TagSettings SettingsFor(const GUID& providerGuid, const GUID& sessionGuid = GUID{})
{
    TagSettings settings;
    settings.providerGuid = providerGuid;
    settings.sessionGuid = sessionGuid;
    return settings;
}

// The properties tests expect these texts back unchanged after Load.
inline const wchar_t ControllerPathValue[] = L"C:\\Tools\\controller.exe";
inline const wchar_t OwnerMutexValue[] = L"Global\\ZodTestMutex";
inline const wchar_t SessionNameValue[] = L"ZodTestSession";

// Writes the tag's key and returns false when a write failed.
inline bool WriteTagKey(const std::wstring& tag, const TagSettings& settings)
{
    const std::wstring base = TagPath(tag);
    // Skipped values count as success, so an omission never shows as a failed write. omitKeys is
    // checked only for subkeys, so values directly under the tag key cannot be dropped through it.
    auto put = [&](const std::wstring& sub, const wchar_t* name, const std::wstring& text) {
        if (settings.omit.count(name))
            return true;
        if (!sub.empty() && settings.omitKeys.count(sub))
            return true;
        return SetObfuscatedString(sub.empty() ? base : base + L"\\" + sub, name, text) == ERROR_SUCCESS;
    };
    // Each later write is chained with &&, so after the first failure the remaining writes do not
    // happen.
    bool ok = CreateHklmKey(base) == ERROR_SUCCESS;
    if (!settings.logPath.empty())
        ok = ok && put(L"", L"Log Path", settings.logPath);
    if (!settings.etlPath.empty())
        ok = ok && put(L"", L"ETL Path", settings.etlPath);
    ok = ok && put(L"Controller", L"Controller Path", ControllerPathValue);
    ok = ok && put(L"Controller", L"Owner Mutex Name", OwnerMutexValue);
    ok = ok && put(L"Session", L"Session ID Guid", GuidText(settings.sessionGuid));
    ok = ok && put(L"Session", L"Session Name", SessionNameValue);
    // The plain branch bypasses put, so "Provider Guid" in omit has no effect here. It checks
    // omitKeys itself and writes a REG_SZ through SetPlainString.
    if (settings.plainProviderGuid && !settings.omitKeys.count(L"Provider"))
        ok = ok && SetPlainString(base + L"\\Provider", L"Provider Guid", GuidText(settings.providerGuid)) ==
                       ERROR_SUCCESS;
    else
        ok = ok && put(L"Provider", L"Provider Guid", GuidText(settings.providerGuid));
    return ok;
}

} // namespace ZodTest
