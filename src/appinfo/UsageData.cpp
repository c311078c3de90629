#include "src/appinfo/UsageData.h"

#include "platform/atl/AtlComBSTR.h"
#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/FixedText.h"
#include "src/appinfo/LResult.h"
#include "src/appinfo/ProductStrings.h"
#include "src/appinfo/RegistryValue.h"
#include "src/appinfo/UserModeObject.h"
#include "src/zelorbi/ZelConfig.h"
#include "src/zelorbi/ZelOrbiHelper.h"
#include "trust/KrCreateInstance.h"

#include <cwchar>
#include <memory>
#include <new>
#include <string>

namespace
{

constexpr wchar_t ProductKey[] = L"Software\\Korvel\\Zel";
constexpr wchar_t AppInfoKey[] = L"Software\\Korvel\\Zel\\AppInfo";
// Read under HKEY_LOCAL_MACHINE like the other two keys; its lang and domain values become the
// source part placed last in the line.
constexpr wchar_t ConsoleKey[] = L"Software\\Korvel\\Hvc\\AppInfo\\Substitute";
constexpr DWORD LastUpdateChars = MAX_PATH;
// The bytes offered to each read: the whole buffer.
constexpr DWORD UsageValueBytes = UsageFieldChars * sizeof(wchar_t);
constexpr DWORD LastUpdateBytes = LastUpdateChars * sizeof(wchar_t);

constexpr LONG UserMode = 2;
constexpr LONG UsersProperty = 102;
constexpr LONG AdministratorProperty = 109;
constexpr LONG AgeGroupProperty = 203;
constexpr LONG ProtectedProperty = 315;
constexpr LONG PasswordProperty = 202;
// The age group of users that are not counted as limited non-adults.
constexpr LONG NotLimitedAgeGroup = 6;

using FieldText = FixedText<UsageFieldChars>;

// Returns the interface held by the VARIANT without adding a reference of its own, so it stays
// valid only while value lives; any type other than VT_UNKNOWN or VT_DISPATCH gives null.
IUnknown* InterfaceIn(const VARIANT& value)
{
    if (value.vt == VT_UNKNOWN)
        return value.punkVal;
    if (value.vt == VT_DISPATCH)
        return value.pdispVal;
    return nullptr;
}

// A property that holds an interface, asked for iid.
template <typename Object, typename Interface>
bool PropertyInterface(Object* object, LONG id, REFIID iid, ATL::CComPtr<Interface>& out)
{
    ATL::CComVariant value;
    long code = 0;
    const HRESULT hr = object->GetProperty(id, value.put(), &code);
    if (!CallSucceeded(hr, code))
        return false;
    IUnknown* unknown = InterfaceIn(value);
    // Success needs the call and its own code to succeed, the VARIANT to hold an interface, and a
    // non-null answer to iid.
    return unknown != nullptr && SUCCEEDED(unknown->QueryInterface(iid, out.put_void())) && out;
}

void CountUser(IUnknown* item, UsageStatistics& statistics)
{
    // Counted before the interface check, so an item that is not a user item still adds to users
    // but to nothing else.
    ++statistics.users;
    ATL::CComPtr<IZelUserItem> user;
    if (FAILED(item->QueryInterface(IID_IZelUserItem, user.put_void())) || !user)
        return;
    ATL::CComVariant ageGroup;
    long code = 0;
    HRESULT hr = user->GetProperty(AgeGroupProperty, ageGroup.put(), &code);
    // The age group is converted in place to VT_I4. An unreadable or unconvertible group counts as
    // not limited, and any group other than NotLimitedAgeGroup counts as limited.
    if (CallSucceeded(hr, code) && SUCCEEDED(VariantChangeType(&ageGroup, &ageGroup, 0, VT_I4)) &&
        ageGroup.lVal != NotLimitedAgeGroup)
        ++statistics.limitedNonAdults;
    ATL::CComVariant protectedUser;
    code = 0;
    hr = user->GetProperty(ProtectedProperty, protectedUser.put(), &code);
    if (CallSucceeded(hr, code) && protectedUser.vt == VT_BOOL && protectedUser.boolVal != VARIANT_FALSE)
        ++statistics.protectedUsers;
}

void CountUsers(IZelConfig* config, UsageStatistics& statistics)
{
    ATL::CComPtr<IZelUserCollection> collection;
    if (!PropertyInterface(config, UsersProperty, IID_IZelUserCollection, collection))
        return;
    ATL::CComPtr<IUnknown> source;
    if (FAILED(collection->GetEnumerator(source.put())) || !source)
        return;
    ATL::CComPtr<IEnumVARIANT> items;
    if (FAILED(source->QueryInterface(IID_IEnumVARIANT, items.put_void())) || !items)
        return;
    for (;;)
    {
        ATL::CComVariant item;
        ULONG fetched = 0;
        // Anything but S_OK stops the walk, including the S_FALSE that ends the collection;
        // fetched is never checked.
        if (items->Next(1, item.put(), &fetched) != S_OK)
            break;
        IUnknown* unknown = InterfaceIn(item);
        // An item that holds no interface ends the count rather than being skipped, so any users
        // after it are not counted.
        if (unknown == nullptr)
            break;
        CountUser(unknown, statistics);
    }
}

// The administrator refuses the empty text when a password is set.
bool AdministratorPasswordSet(IZelConfig* config)
{
    ATL::CComPtr<IZelUserItem> administrator;
    if (!PropertyInterface(config, AdministratorProperty, IID_IZelUserItem, administrator))
        return false;
    // A failed call, or a put that the administrator accepts, both give false; only a successful
    // call with a failed outcome code reports a password.
    ATL::CComVariant empty(ATL::CComBSTR(L""));
    long code = 0;
    const HRESULT hr = administrator->PutProperty(PasswordProperty, empty, &code);
    return SUCCEEDED(hr) && OutcomeFailed(code);
}

// A string value, whole, into a zeroed buffer of the given size; a text whose terminator is not among
// the bytes read, or a value of any other type, is unreadable (ERROR_INVALID_DATA).
DWORD ReadText(const wchar_t* subkey, const wchar_t* name, int flags, wchar_t* buffer, DWORD bytes)
{
    const DWORD chars = bytes / sizeof(wchar_t);
    wmemset(buffer, L'\0', chars);
    DWORD type = REG_NONE;
    DWORD read = chars * sizeof(wchar_t);
    const DWORD result = ReadRegistryValue(HKEY_LOCAL_MACHINE, subkey, name, &type, buffer, &read, flags);
    if (result != ERROR_SUCCESS)
        return result;
    // A read longer than the bytes offered is rejected before the terminator search, so wmemchr
    // never looks past the buffer.
    if (type != REG_SZ || read > chars * sizeof(wchar_t) ||
        wmemchr(buffer, L'\0', read / sizeof(wchar_t)) == nullptr)
        return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

bool AppendNumberField(FieldText& fields, const wchar_t* name, int value)
{
    // Appends the number in decimal after its name, so "\tzel_users=" and 3 give "\tzel_users=3";
    // false when either part does not fit.
    return fields.Append(name) && fields.Append(std::to_wstring(value));
}

long BuildUsageLine(CZelHelper* helper, wchar_t** data)
{
    // Kept until the line is done, after the buffers are freed.
    ATL::CComPtr<IKrUserMode> userModeObject;
    // The buffers are allocated with nothrow, so a failed allocation ends the line with
    // ERROR_NOT_ENOUGH_MEMORY in lResult form instead of throwing.
    std::unique_ptr<FieldText> fields(new (std::nothrow) FieldText());
    std::unique_ptr<FieldText> source(new (std::nothrow) FieldText());
    std::unique_ptr<wchar_t[]> usage(new (std::nothrow) wchar_t[UsageFieldChars]);
    if (!fields || !source || !usage)
        return MakeLResult(ERROR_NOT_ENOUGH_MEMORY);

    // This value is the line's first field. Any read failure, including a text with no terminator
    // in the bytes read, is returned in lResult form.
    DWORD result = ReadText(AppInfoKey, L"isdudatali", RegValueObfuscated, usage.get(), UsageValueBytes);
    if (result != ERROR_SUCCESS)
        return MakeLResult(result);
    if (!fields->Append(usage.get()))
        return MakeLResult(ERROR_INSUFFICIENT_BUFFER);

    const std::wstring lang = ReadRegString(HKEY_LOCAL_MACHINE, ConsoleKey, L"lang");
    const std::wstring domain = ReadRegString(HKEY_LOCAL_MACHINE, ConsoleKey, L"domain");
    if (!source->Append(L"source=") || !source->Append(domain) || !source->Append(L"\tlang=") ||
        !source->Append(lang))
        return MakeLResult(ERROR_INSUFFICIENT_BUFFER);

    wchar_t lastUpdate[LastUpdateChars];
    result = ReadText(ProductKey, L"Last Update", 0, lastUpdate, LastUpdateBytes);
    if (result != ERROR_SUCCESS)
        return MakeLResult(result);

    const int userMode = ReadUserMode(userModeObject);
    const UsageStatistics statistics = ReadUsageStatistics(helper);

    // A line cut to the buffer would report fields that are not there: none is handed out.
    if (!fields->Append(L"\tdate=") || !fields->Append(lastUpdate) ||
        !AppendNumberField(*fields, L"\tzel_user_mode=", userMode) ||
        !AppendNumberField(*fields, L"\tzel_users=", statistics.users) ||
        !AppendNumberField(*fields, L"\tzel_non_adult_limited_users=", statistics.limitedNonAdults) ||
        !AppendNumberField(*fields, L"\tzel_protected_users=", statistics.protectedUsers) ||
        !AppendNumberField(*fields, L"\tzel_admin_password_set=", statistics.adminPasswordSet))
        return MakeLResult(ERROR_INSUFFICIENT_BUFFER);

    // The line is the fields, a tab, the source part and a terminator; for example, 40 field
    // characters and 20 source characters need 62.
    const size_t chars = fields->size() + 1 + source->size() + 1;
    auto* line = static_cast<wchar_t*>(CoTaskMemAlloc(chars * sizeof(wchar_t)));
    if (line == nullptr)
        return MakeLResult(ERROR_NOT_ENOUGH_MEMORY);
    wmemcpy(line, fields->c_str(), fields->size());
    line[fields->size()] = L'\t';
    // The source part is copied with its terminating character, which also ends the whole line.
    wmemcpy(line + fields->size() + 1, source->c_str(), source->size() + 1);
    *data = line;
    return 0;
}

} // namespace

int ReadUserMode(ATL::CComPtr<IKrUserMode>& object)
{
    object.Release();
    if (FAILED(CodeTrust::KrCreateInstanceNoAuth(CLSID_KrUserMode, nullptr, CLSCTX_ALL, IID_IKrUserMode,
                                                 object.put_void())) ||
        !object)
        return 0;
    LONG mode = 0;
    long code = 0;
    const HRESULT hr = object->GetUserMode(&mode, &code);
    // Returns 1 only when the call and its code both succeed and the mode equals UserMode; any
    // failure reads as 0.
    return CallSucceeded(hr, code) && mode == UserMode ? 1 : 0;
}

UsageStatistics ReadUsageStatistics(CZelHelper* helper)
{
    UsageStatistics statistics;
    ATL::CComPtr<IZelConfig> config;
    if (helper == nullptr || FAILED(helper->GetConfig(config.put_void())) || !config)
        return statistics;
    CountUsers(config.get(), statistics);
    statistics.adminPasswordSet = AdministratorPasswordSet(config.get()) ? 1 : 0;
    return statistics;
}

long BuildUsageString(CZelHelper* helper, wchar_t** data)
{
    try
    {
        // A std::bad_alloc from the string work inside, such as std::to_wstring or the registry
        // strings, becomes ERROR_NOT_ENOUGH_MEMORY in lResult form; *data is written only when 0
        // is returned.
        return BuildUsageLine(helper, data);
    }
    catch (const std::bad_alloc&)
    {
        return MakeLResult(ERROR_NOT_ENOUGH_MEMORY);
    }
}
