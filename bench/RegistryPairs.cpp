// DWORD reads through the registry key and the obfuscated registry key.
#include "bench/Harness.h"
#include "bench/Pairs.h"

#include "foundation/ObfuscatedRegKey.h"
#include "foundation/RegKey.h"
#include "foundation/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace ZodBench
{

namespace
{

// A volatile key of the current user, removed again at the end.
constexpr const wchar_t* BenchKeyPath = L"Software\\ZodBench";
// The DWORD written under "Plain" and expected back; DwordResult turns it into "305419896".
constexpr DWORD PlainValue = 0x12345678;
constexpr DWORD ObfuscatedValue = 1;

// Owns a volatile key under HKEY_CURRENT_USER for one bench run; a failed create leaves the handle
// null, which the caller checks through get().
class BenchKey
{
public:
    BenchKey()
    {
        // The return code is not kept, so success shows only as a non-null handle;
        // REG_OPTION_VOLATILE keeps the key in memory only, so it is not kept across a restart.
        RegCreateKeyExW(HKEY_CURRENT_USER, BenchKeyPath, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, m_key.put(), nullptr);
    }
    ~BenchKey()
    {
        // The handle is closed before the key and its contents are deleted by path.
        m_key.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, BenchKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, BenchKeyPath);
    }
    BenchKey(const BenchKey&) = delete;
    BenchKey& operator=(const BenchKey&) = delete;

    HKEY get() const { return m_key.get(); }

private:
    Vantic::UniqueRegKey m_key;
};

// Gives the decimal text of value on success and an empty string on any failure status, so a
// failed read reports no number whatever value holds.
std::string DwordResult(LONG status, DWORD value)
{
    return status == ERROR_SUCCESS ? std::to_string(value) : std::string();
}

} // namespace

bool RunRegistryPairs()
{
    // Lives to the end of the function, so the key is deleted on every return, after both pairs
    // have run.
    BenchKey bench;
    if (bench.get() == nullptr)
    {
        PrintSkipped("CRegKey DWORD", "the bench key cannot be created");
        return false;
    }
    const DWORD plain = PlainValue;
    Vantic::CObfuscatedRegKey writer;
    if (RegSetValueExW(bench.get(), L"Plain", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&plain),
                       sizeof(plain)) != ERROR_SUCCESS ||
        writer.Open(HKEY_CURRENT_USER, BenchKeyPath) != ERROR_SUCCESS ||
        writer.SetDWORDValue(L"Obfuscated", ObfuscatedValue) != ERROR_SUCCESS)
    {
        PrintSkipped("CRegKey DWORD", "the bench values cannot be written");
        return false;
    }

    Vantic::CRegKey key;
    Vantic::CObfuscatedRegKey obfuscated;
    // Readers are opened only after both values exist, and with read rights only.
    if (key.Open(HKEY_CURRENT_USER, BenchKeyPath, KEY_READ) != ERROR_SUCCESS ||
        obfuscated.Open(HKEY_CURRENT_USER, BenchKeyPath, KEY_READ) != ERROR_SUCCESS)
    {
        PrintSkipped("CRegKey DWORD", "the bench key cannot be opened");
        return false;
    }

    bool ok = RunPair(
        "CRegKey DWORD vs RegQueryValueExW",
        [&](std::string* result) {
            // result is null when only the read itself is wanted; the read runs either way.
            DWORD value = 0;
            const LONG status = key.QueryDWORDValue(L"Plain", value);
            if (result)
                *result = DwordResult(status, value);
        },
        [&](std::string* result) {
            DWORD value = 0, type = 0, size = sizeof(value);
            LONG status = RegQueryValueExW(bench.get(), L"Plain", nullptr, &type,
                                           reinterpret_cast<BYTE*>(&value), &size);
            // A value of another type counts as a failure here, so it yields an empty result.
            if (status == ERROR_SUCCESS && type != REG_DWORD)
                status = ERROR_INVALID_DATA;
            if (result)
                *result = DwordResult(status, value);
        });

    // What the obfuscated read cannot avoid: the record is read twice, decoded once.
    ok = RunPair(
             "CObfuscatedRegKey DWORD vs 2 reads + decode",
             [&](std::string* result) {
                 DWORD value = 0;
                 const LONG status = obfuscated.QueryDWORDValue(L"Obfuscated", value);
                 if (result)
                     *result = DwordResult(status, value);
             },
             [&](std::string* result) {
                 BYTE record[256];
                 DWORD type = 0, size = sizeof(record);
                 // A record over 256 bytes fails this first read, and that status carries through
                 // to the empty result.
                 LONG status = RegQueryValueExA(bench.get(), "Obfuscated", nullptr, &type, record, &size);
                 if (status == ERROR_SUCCESS)
                 {
                     // The first read replaced size with the record's length, so it is reset to
                     // the buffer's capacity before reading again.
                     size = sizeof(record);
                     status = RegQueryValueExA(bench.get(), "Obfuscated", nullptr, &type, record, &size);
                 }
                 DWORD value = 0, valueType = 0, valueSize = sizeof(value);
                 if (status == ERROR_SUCCESS)
                     status = type == REG_BINARY
                                  ? Vantic::DecodeObfuscatedRegValue(
                                        record, size, &valueType, reinterpret_cast<BYTE*>(&value), &valueSize)
                                  : ERROR_INVALID_DATA;
                 // The decoded value counts only as a REG_DWORD of exactly four bytes.
                 if (status == ERROR_SUCCESS && (valueType != REG_DWORD || valueSize != sizeof(value)))
                     status = ERROR_INVALID_DATA;
                 if (result)
                     *result = DwordResult(status, value);
             }) &&
         ok;
    // RunPair is evaluated before && ok, so the second pair runs even after the first failed; ok
    // is true only if both succeeded.
    return ok;
}

} // namespace ZodBench
