/*
 * Serves the configuration class. Its objects answer property 102 with a collection of users and
 * 109 with an administrator, and both are built anew from the test key on each request. Every
 * answer and every injected failure is read from HKCU at call time through ReadSteering and
 * TakeFailure, so steering also works across processes; TakeFailure writes the lowered failure
 * counts back. Counters in one StandInState are adjusted in three places: DllGetClassObject counts
 * class objects, ConfigObject counts creations and live objects, and Part counts the collections,
 * enumerators and items handed out. Tests read the counters through ZelConfigStandInState.
 */
#include "tests/fakes/zelconfig/ZelConfigStandIn.h"
#include "tests/fakes/common/InprocServer.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace ZelConfigTest;

namespace
{

// One block per loaded module, changed only with interlocked operations.
StandInState g_state = {};

// Outcome code of a property this object does not know: not supported.
constexpr long NotSupported = 0x08000032;

// Property ids as the configuration interface numbers them. 202 is the password put through an
// item.
constexpr LONG UsersProperty = 102;
constexpr LONG AdministratorProperty = 109;
constexpr LONG PasswordProperty = 202;

// A value of the test key; false when it is missing or of another type.
bool ReadSteering(const wchar_t* name, DWORD type, std::vector<BYTE>& data)
{
    DWORD actual = 0;
    DWORD bytes = 0;
    // The first call asks only for the type and size, so a value of another type is rejected
    // before any data is read. The second call then fills a buffer sized by the first.
    if (RegGetValueW(HKEY_CURRENT_USER, SteeringKey, name, RRF_RT_ANY | RRF_NOEXPAND, &actual, nullptr,
                     &bytes) != ERROR_SUCCESS ||
        actual != type)
        return false;
    data.resize(bytes);
    return RegGetValueW(HKEY_CURRENT_USER, SteeringKey, name, RRF_RT_ANY | RRF_NOEXPAND, &actual, data.data(),
                        &bytes) == ERROR_SUCCESS;
}

bool ReadSteeringDword(const wchar_t* name, DWORD& value)
{
    std::vector<BYTE> data;
    // A DWORD value must be exactly four bytes; any other size counts as missing.
    if (!ReadSteering(name, REG_DWORD, data) || data.size() != sizeof(DWORD))
        return false;
    std::memcpy(&value, data.data(), sizeof(DWORD));
    return true;
}

// The texts of a REG_MULTI_SZ value, in order.
bool ReadSteeringList(const wchar_t* name, std::vector<std::wstring>& texts)
{
    std::vector<BYTE> data;
    if (!ReadSteering(name, REG_MULTI_SZ, data))
        return false;
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    const size_t chars = data.size() / sizeof(wchar_t);
    // Walks the NUL-separated texts and stops at the first empty one, which marks the list's end.
    // For data "a\0bc\0\0" it takes "a" (at moves 0 to 2), then "bc" (2 to 5), then sees the empty
    // text at 5 and stops. wcsnlen bounds each text by the data read. An empty list returns true
    // with no texts.
    for (size_t at = 0; at < chars && text[at] != L'\0';)
    {
        const size_t length = wcsnlen(text + at, chars - at);
        texts.emplace_back(text + at, length);
        at += length + 1;
    }
    return true;
}

// Takes one failure from the count named countName when there is one left.
bool TakeFailure(const wchar_t* countName, const wchar_t* resultName, HRESULT* result)
{
    HKEY key = nullptr;
    // Set access is needed as well, because a failure that is taken is written back as a lower
    // count.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SteeringKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD count = 0;
    DWORD value = 0;
    DWORD bytes = sizeof(count);
    // Example: with "CreateFailures" 2 and "CreateResult" 0x80070005, two calls return true with
    // E_ACCESSDENIED and leave counts of 1 and then 0; the third call finds 0 and returns false.
    // If the result value is missing, no failure is taken and the count stays as it was.
    bool fail = RegQueryValueExW(key, countName, nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &bytes) ==
                    ERROR_SUCCESS &&
                count > 0;
    bytes = sizeof(value);
    if (fail && RegQueryValueExW(key, resultName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                 &bytes) == ERROR_SUCCESS)
    {
        --count;
        // The lowered count goes back to the key, so the next call, in this or another process,
        // sees one failure fewer.
        RegSetValueExW(key, countName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count));
        *result = static_cast<HRESULT>(value);
    }
    else
    {
        fail = false;
    }
    RegCloseKey(key);
    return fail;
}

using StandIn::SimpleObject;

// A part behind the configuration object, counted in liveParts while it lives.
template <typename Interface> class Part : public SimpleObject<Interface>
{
public:
    // Every part adjusts liveParts over its whole lifetime, so a test can check that all parts
    // handed out were released.
    explicit Part(REFIID iid) : SimpleObject<Interface>(iid) { InterlockedIncrement(&g_state.liveParts); }
    ~Part() override { InterlockedDecrement(&g_state.liveParts); }
};

// One user, or the administrator. A user's properties come from its text of "Users".
class UserItem final : public Part<IZelUserItem>
{
public:
    // Enumerated users keep the default mode, which accepts every password text. Only the
    // administrator from property 109 gets the steered mode.
    explicit UserItem(const std::wstring& properties, DWORD administrator = AdministratorWithoutPassword)
        : Part(IID_IZelUserItem), m_properties(properties), m_administrator(administrator)
    {
    }

    // The HRESULT is S_OK even for an unknown property. The outcome is in code, 0 or NotSupported,
    // and value stays VT_EMPTY when nothing was found.
    HRESULT STDMETHODCALLTYPE GetProperty(LONG id, VARIANT* value, long* code) override
    {
        if (value == nullptr || code == nullptr)
            return E_POINTER;
        VariantInit(value);
        *code = ReadProperty(id, value) ? 0 : NotSupported;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PutProperty(LONG id, VARIANT value, long* code) override
    {
        if (code == nullptr)
            return E_POINTER;
        // Only a BSTR for property 202 is treated as a password; anything else reports
        // NotSupported with S_OK.
        if (id != PasswordProperty || value.vt != VT_BSTR)
        {
            *code = NotSupported;
            return S_OK;
        }
        // Mode 2 fails the call itself: the HRESULT is E_FAIL, and code also carries
        // PasswordRefused.
        if (m_administrator == AdministratorFailing)
        {
            *code = PasswordRefused;
            return E_FAIL;
        }
        // A null BSTR counts as empty. In mode 1 an empty text is refused and any non-empty text
        // is accepted; in mode 0 every text is accepted.
        const bool emptyText = value.bstrVal == nullptr || SysStringLen(value.bstrVal) == 0;
        *code = emptyText && m_administrator == AdministratorWithPassword ? PasswordRefused : 0;
        return S_OK;
    }

private:
    // "id=i4:N" or "id=bool:B" among the blank-separated properties.
    bool ReadProperty(LONG id, VARIANT* value) const
    {
        // Matching on "id=" keeps id 1 from matching an item for id 10, because "10=" differs from
        // "1=" at its second character. For the properties "5=i4:7 9=bool:0" and id 9, the first
        // item is skipped and the second gives VT_BOOL VARIANT_FALSE.
        const std::wstring prefix = std::to_wstring(id) + L"=";
        size_t at = 0;
        while (at < m_properties.size())
        {
            size_t end = m_properties.find(L' ', at);
            if (end == std::wstring::npos)
                end = m_properties.size();
            const std::wstring item = m_properties.substr(at, end - at);
            // Items are split at each single blank, so two blanks in a row give an empty item,
            // which simply fails the prefix test.
            at = end + 1;
            if (item.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::wstring typed = item.substr(prefix.size());
            if (typed.compare(0, 3, L"i4:") == 0)
            {
                value->vt = VT_I4;
                value->lVal = std::stol(typed.substr(3));
                return true;
            }
            if (typed.compare(0, 5, L"bool:") == 0)
            {
                value->vt = VT_BOOL;
                // Any text after "bool:" other than "0" reads as true.
                value->boolVal = typed.substr(5) == L"0" ? VARIANT_FALSE : VARIANT_TRUE;
                return true;
            }
            // The first item with the matching id decides the result: an unknown type ends the
            // search with false rather than looking further.
            return false;
        }
        return false;
    }

    std::wstring m_properties;
    DWORD m_administrator;
};

// Hands out the users one VARIANT at a time.
class UserEnumerator final : public Part<IEnumVARIANT>
{
public:
    explicit UserEnumerator(std::vector<std::wstring> users)
        : Part(IID_IEnumVARIANT), m_users(std::move(users))
    {
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override
    {
        if (items == nullptr)
            return E_POINTER;
        ULONG done = 0;
        // A "-" user still fills its slot, as VT_EMPTY, and counts as fetched. With users {"u",
        // "-"} and a count of 3, two slots are filled (the second empty), fetched is 2 and the
        // result is S_FALSE.
        for (; done < count && m_next < m_users.size(); ++done, ++m_next)
        {
            VARIANT& item = items[done];
            VariantInit(&item);
            if (m_users[m_next] == L"-")
                continue;
            // Every fetch makes a fresh item, so the same user fetched again after Reset is a
            // different object.
            auto* user = new (std::nothrow) UserItem(m_users[m_next]);
            if (user == nullptr)
                return E_OUTOFMEMORY;
            item.vt = VT_UNKNOWN;
            item.punkVal = user;
        }
        if (fetched != nullptr)
            *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        // Skipping past the end still moves m_next, so later Next calls fetch nothing. S_FALSE
        // tells the caller that fewer users remained than count.
        m_next += count;
        return m_next <= m_users.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override
    {
        if (copy != nullptr)
            *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    std::vector<std::wstring> m_users;
    size_t m_next = 0;
};

class UserCollection final : public Part<IZelUserCollection>
{
public:
    explicit UserCollection(std::vector<std::wstring> users)
        : Part(IID_IZelUserCollection), m_users(std::move(users))
    {
    }

    HRESULT STDMETHODCALLTYPE GetEnumerator(IUnknown** enumerator) override
    {
        if (enumerator == nullptr)
            return E_POINTER;
        *enumerator = new (std::nothrow) UserEnumerator(m_users);
        return *enumerator != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<std::wstring> m_users;
};

// Properties 102 and 109 as the test key says; false for a property the key does not supply.
bool ReadConfigProperty(LONG id, VARIANT* value)
{
    IUnknown* part = nullptr;
    if (id == UsersProperty)
    {
        std::vector<std::wstring> users;
        if (!ReadSteeringList(L"Users", users))
            return false;
        part = static_cast<IZelUserCollection*>(new (std::nothrow) UserCollection(std::move(users)));
    }
    else if (id == AdministratorProperty)
    {
        DWORD administrator = 0;
        if (!ReadSteeringDword(L"Administrator", administrator))
            return false;
        // The administrator holds no properties of its own, so every GetProperty on it reports
        // NotSupported; only its password mode matters.
        part = static_cast<IZelUserItem*>(new (std::nothrow) UserItem(L"", administrator));
    }
    // This is reached with part null for any id other than 102 and 109, and when an allocation
    // fails; both end as not supported.
    if (part == nullptr)
        return false;
    value->vt = VT_UNKNOWN;
    value->punkVal = part;
    return true;
}

class ConfigObject final : public SimpleObject<IZelConfig>
{
public:
    ConfigObject() : SimpleObject(IID_IZelConfig)
    {
        InterlockedIncrement(&g_state.created);
        InterlockedIncrement(&g_state.live);
    }
    ~ConfigObject() override { InterlockedDecrement(&g_state.live); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // Only requests for the configuration interface are counted and can be failed; all other
        // requests go straight to Query. A failed request is still counted and leaves *ppv null.
        if (IsEqualIID(riid, IID_IZelConfig))
        {
            InterlockedIncrement(&g_state.queries);
            HRESULT failure = S_OK;
            if (TakeFailure(L"QueryFailures", L"QueryResult", &failure))
                return failure;
        }
        return Query(riid, ppv);
    }

    // Properties are answered by ReadProperty; an unknown one is not supported.
    HRESULT STDMETHODCALLTYPE GetProperty(LONG id, VARIANT* value, long* code) override
    {
        if (value == nullptr || code == nullptr)
            return E_POINTER;
        VariantInit(value);
        *code = ReadProperty(id, value) ? 0 : NotSupported;
        return S_OK;
    }

private:
    bool ReadProperty(LONG id, VARIANT* value) { return ReadConfigProperty(id, value); }
};

// The next creations fail while the test key's count lasts.
bool CreationRefused(HRESULT* answer)
{
    // Each call that finds failures left uses one up, lowering "CreateFailures" in the registry,
    // and reports "CreateResult" through answer.
    return TakeFailure(L"CreateFailures", L"CreateResult", answer);
}

} // namespace

std::span<const CLSID> StandIn::ServedClasses()
{
    return {&CLSID_ZelConfig, 1};
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    const HRESULT hr = StandIn::GetClassObject<StandIn::ClassObject<ConfigObject, &CreationRefused>>(
        CLSID_ZelConfig, clsid, riid, ppv);
    // Counts only class objects actually handed out; a failing request leaves classObjects
    // unchanged.
    if (SUCCEEDED(hr))
        InterlockedIncrement(&g_state.classObjects);
    return hr;
}

extern "C" StandInState* WINAPI ZelConfigStandInState()
{
    // Hands out the address of this module's global block, which stays valid while the module is
    // loaded.
    return &g_state;
}
