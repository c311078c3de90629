// Writes an application tag's ETW settings as the suite's installer does: obfuscated records.
#pragma once

#include "TestRegistry.h"

#include "foundation/ObfuscatedRegKey.h"

#include <set>
#include <string>

namespace ZodTest
{

inline const std::wstring LoggingRoot = L"SOFTWARE\\Korvel.logging";

inline std::wstring TagPath(const std::wstring& tag)
{
    return LoggingRoot + L"\\" + tag;
}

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

struct TagSpec
{
    GUID providerGuid{};
    GUID sessionGuid{};
    std::wstring logPath = L"\\Custom\\Logs"; // empty: not written
    std::wstring etlPath;                     // empty: not written
    std::set<std::wstring> omit;              // required values left out
    std::set<std::wstring> omitKeys;          // subkeys left out
    bool plainProviderGuid = false;           // "Provider Guid" as a plain REG_SZ
};

inline TagSpec SpecFor(const GUID& providerGuid, const GUID& sessionGuid = GUID{})
{
    TagSpec spec;
    spec.providerGuid = providerGuid;
    spec.sessionGuid = sessionGuid;
    return spec;
}

inline const wchar_t ControllerPathValue[] = L"C:\\Tools\\controller.exe";
inline const wchar_t OwnerMutexValue[] = L"Global\\ZodTestMutex";
inline const wchar_t SessionNameValue[] = L"ZodTestSession";

// Writes the tag's key and returns false when a write failed.
inline bool WriteTagKey(const std::wstring& tag, const TagSpec& spec)
{
    const std::wstring base = TagPath(tag);
    auto put = [&](const std::wstring& sub, const wchar_t* name, const std::wstring& text) {
        if (spec.omit.count(name))
            return true;
        if (!sub.empty() && spec.omitKeys.count(sub))
            return true;
        return SetObfuscatedString(sub.empty() ? base : base + L"\\" + sub, name, text) == ERROR_SUCCESS;
    };
    bool ok = CreateHklmKey(base) == ERROR_SUCCESS;
    if (!spec.logPath.empty())
        ok = ok && put(L"", L"Log Path", spec.logPath);
    if (!spec.etlPath.empty())
        ok = ok && put(L"", L"ETL Path", spec.etlPath);
    ok = ok && put(L"Controller", L"Controller Path", ControllerPathValue);
    ok = ok && put(L"Controller", L"Owner Mutex Name", OwnerMutexValue);
    ok = ok && put(L"Session", L"Session ID Guid", GuidText(spec.sessionGuid));
    ok = ok && put(L"Session", L"Session Name", SessionNameValue);
    if (spec.plainProviderGuid && !spec.omitKeys.count(L"Provider"))
        ok = ok && SetPlainString(base + L"\\Provider", L"Provider Guid", GuidText(spec.providerGuid)) ==
                       ERROR_SUCCESS;
    else
        ok = ok && put(L"Provider", L"Provider Guid", GuidText(spec.providerGuid));
    return ok;
}

} // namespace ZodTest
