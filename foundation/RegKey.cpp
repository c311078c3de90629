/*
 * Implements a registry key wrapper in two layers: internal::CRegKeyImpl holds the HKEY, the WOW64
 * view bits it was opened with and a delete-on-close flag, and CRegKey forwards its operations to
 * a shared CRegKeyImpl. Typed setters compute a byte count and end in the virtual SetValue. Typed
 * queries go through the virtual QueryValue and then check the returned type and, for strings, the
 * terminators. Create and Open both end in Hold, which closes any key already held before adopting
 * the new handle. Subkey deletion uses RegDeleteKeyExW when an already loaded advapi32 exports it,
 * so the stored view bits pick the WOW64 view, and falls back to RegDeleteKeyW otherwise.
 */
#include "foundation/RegKey.h"

#include "foundation/DllLoading.h"
#include "foundation/UniqueHandle.h"

#include <aclapi.h>
#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <limits>
#include <new>

namespace Vantic
{

namespace internal
{

namespace
{

// Only these two access bits are kept from an open, so later deletes can address the same registry
// view without repeating the other rights.
constexpr DWORD ViewMask = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

using RegDeleteKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Looked up once per process whatever the outcome; racing first callers store the same pointer.
std::atomic<bool> g_deleteKeyExLookedUp{false};
// Null until the lookup runs, and stays null when advapi32 was not loaded or lacks the export;
// callers then fall back to RegDeleteKeyW.
std::atomic<RegDeleteKeyExWFn> g_deleteKeyEx{nullptr};

RegDeleteKeyExWFn DeleteKeyExFunction()
{
    if (!g_deleteKeyExLookedUp.load(std::memory_order_acquire))
    {
        // Only an already loaded advapi32: this lookup must not load a library.
        if (HMODULE advapi = GetModuleHandleW(L"Advapi32.dll"))
        {
            g_deleteKeyEx.store(GetProcAddressAs<RegDeleteKeyExWFn>(advapi, "RegDeleteKeyExW"),
                                std::memory_order_release);
        }
        // The pointer is stored before the flag, both with release order, so a thread that
        // acquires the flag as true also sees the pointer.
        g_deleteKeyExLookedUp.store(true, std::memory_order_release);
    }
    return g_deleteKeyEx.load(std::memory_order_acquire);
}

} // namespace

// Calls this class's Close by name; during destruction a subclass override would not be reached
// anyway, and any error from closing is dropped.
CRegKeyImpl::~CRegKeyImpl()
{
    CRegKeyImpl::Close();
}

LONG CRegKeyImpl::QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes)
{
    // Pass-through as in RegQueryValueExW: bytes is the buffer size on entry and the value size on
    // return, and a null data pointer asks only for the size.
    return RegQueryValueExW(m_hKey, valueName, nullptr, type, static_cast<BYTE*>(data), bytes);
}

LONG CRegKeyImpl::SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes)
{
    // A null or empty payload is refused before the registry is touched, so no zero-length value
    // is written through this method.
    if (data == nullptr || bytes == 0)
        return ERROR_INVALID_PARAMETER;
    return RegSetValueExW(m_hKey, valueName, 0, type, static_cast<const BYTE*>(data), bytes);
}

LONG CRegKeyImpl::SetGUIDValue(LPCWSTR valueName, REFGUID guid)
{
    // Zero-filled; a GUID in brace form takes 38 characters plus the terminator, 39 of the 64
    // slots.
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    // Stored as REG_SZ text, which QueryGUIDValue reads back through QueryStringValue.
    return SetStringValue(valueName, text, REG_SZ);
}

LONG CRegKeyImpl::SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes)
{
    return SetValue(valueName, REG_BINARY, data, bytes);
}

LONG CRegKeyImpl::SetDWORDValue(LPCWSTR valueName, DWORD value)
{
    return SetValue(valueName, REG_DWORD, &value, sizeof(value));
}

LONG CRegKeyImpl::SetQWORDValue(LPCWSTR valueName, ULONGLONG value)
{
    return SetValue(valueName, REG_QWORD, &value, sizeof(value));
}

LONG CRegKeyImpl::SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type)
{
    if (text == nullptr)
        return ERROR_INVALID_DATA;
    // The byte count includes the terminator: L"abc" gives (3 + 1) * 2 = 8 bytes. The type
    // parameter lets REG_EXPAND_SZ reuse this path.
    return SetValue(valueName, type, text, static_cast<ULONG>((wcslen(text) + 1) * sizeof(wchar_t)));
}

LONG CRegKeyImpl::SetMultiStringValue(LPCWSTR valueName, LPCWSTR strings)
{
    if (strings == nullptr)
        return ERROR_INVALID_DATA;
    size_t bytes = 0;
    const wchar_t* text = strings;
    // Walks the list text by text, counting each with its NUL, and stops after the first empty
    // text, whose single NUL ends the list. L"ab\0c\0\0" gives 6 + 4 + 2 = 12 bytes; an empty list
    // L"" gives 2.
    for (;;)
    {
        size_t length = wcslen(text);
        bytes += (length + 1) * sizeof(wchar_t);
        if (length == 0)
            break;
        text += length + 1;
    }
    return SetValue(valueName, REG_MULTI_SZ, strings, static_cast<ULONG>(bytes));
}

LONG CRegKeyImpl::QueryGUIDValue(LPCWSTR valueName, GUID& guid)
{
    // Cleared first, so every failure below leaves a zeroed GUID rather than the caller's old
    // value.
    guid = GUID{};
    wchar_t text[64];
    // Room for 64 characters; a longer stored value makes QueryStringValue fail and its error is
    // returned.
    ULONG chars = 64;
    LONG result = QueryStringValue(valueName, text, &chars);
    if (result != ERROR_SUCCESS)
        return result;
    // Only brace-form text reaches CLSIDFromString, which would otherwise also try other text
    // forms such as a ProgID.
    if (text[0] != L'{')
        return ERROR_INVALID_DATA;
    GUID parsed{};
    if (FAILED(CLSIDFromString(text, &parsed)))
        return ERROR_INVALID_DATA;
    guid = parsed;
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes)
{
    // The null key is checked here because QueryValue itself does not check it.
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    LONG result = QueryValue(valueName, &type, data, bytes);
    if (result != ERROR_SUCCESS)
        return result;
    // On a type mismatch the caller's buffer has already been filled; only the result code reports
    // the mismatch.
    return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

namespace
{

// The caller's value changes only on success: a value of another type must not
// leave stray bytes in a default the caller preset.
template <typename T> LONG QueryFixedValue(CRegKeyImpl& key, LPCWSTR valueName, DWORD expectedType, T& value)
{
    DWORD type = 0;
    // Zero-initialized and sized to T, so a value longer than T fails with the registry's error,
    // while a shorter value of the right type succeeds with its missing high bytes left zero.
    T read = 0;
    ULONG bytes = sizeof(read);
    const LONG result = key.QueryValue(valueName, &type, &read, &bytes);
    if (result != ERROR_SUCCESS)
        return result;
    if (type != expectedType)
        return ERROR_INVALID_DATA;
    value = read;
    return ERROR_SUCCESS;
}

} // namespace

LONG CRegKeyImpl::QueryDWORDValue(LPCWSTR valueName, DWORD& value)
{
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    return QueryFixedValue(*this, valueName, REG_DWORD, value);
}

LONG CRegKeyImpl::QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value)
{
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    return QueryFixedValue(*this, valueName, REG_QWORD, value);
}

LONG CRegKeyImpl::QueryStringValue(LPCWSTR valueName, std::wstring& value)
{
    // Two passes: the first asks only for the size, which QueryStringValue returns in characters,
    // and the second reads into a buffer of exactly that many.
    ULONG chars = 0;
    LONG result = QueryStringValue(valueName, nullptr, &chars);
    if (result != ERROR_SUCCESS)
        return result;
    // Guards the chars * sizeof(wchar_t) byte count that the second call computes in a ULONG.
    if (chars > std::numeric_limits<ULONG>::max() / sizeof(wchar_t))
        return ERROR_OUTOFMEMORY;
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[chars]);
    if (!buffer)
        return ERROR_OUTOFMEMORY;
    // If the value grew between the two calls, the registry's error is returned and there is no
    // retry.
    result = QueryStringValue(valueName, buffer.get(), &chars);
    if (result != ERROR_SUCCESS)
        return result;
    // wcsnlen stops at the first NUL, so the string holds only the text before it and never the
    // terminator.
    value.assign(buffer.get(), wcsnlen(buffer.get(), chars));
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars)
{
    if (m_hKey == nullptr || chars == nullptr)
        return ERROR_INVALID_PARAMETER;
    // *chars is cleared before the read, so on any failure, ERROR_MORE_DATA included, the caller
    // sees 0 and not the size needed; on success it is the stored length in characters, terminator
    // included.
    ULONG room = *chars;
    ULONG bytes = room * sizeof(wchar_t);
    *chars = 0;
    DWORD type = 0;
    LONG result = QueryValue(valueName, &type, buffer, &bytes);
    if (result != ERROR_SUCCESS)
        return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    // With a null buffer only the size was asked for, so the type is checked but the content is
    // not.
    if (buffer != nullptr)
    {
        // An empty stored value comes back as an empty text when there is room for one character.
        if (bytes == 0)
        {
            if (room > 0)
                buffer[0] = L'\0';
        }
        else if (bytes % sizeof(wchar_t) != 0 || buffer[bytes / sizeof(wchar_t) - 1] != L'\0')
        {
            // Odd byte counts and texts whose last stored character is not NUL are refused: 10
            // bytes are 5 characters, and buffer[4] must be 0.
            return ERROR_INVALID_DATA;
        }
    }
    *chars = bytes / sizeof(wchar_t);
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryMultiStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars)
{
    if (chars == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A caller buffer under two characters is refused before any read.
    if (buffer != nullptr && *chars < 2)
        return ERROR_INSUFFICIENT_BUFFER;
    ULONG bytes = *chars * sizeof(wchar_t);
    *chars = 0;
    DWORD type = 0;
    LONG result = QueryValue(valueName, &type, buffer, &bytes);
    if (result != ERROR_SUCCESS)
        return result;
    if (type != REG_MULTI_SZ)
        return ERROR_INVALID_DATA;
    if (buffer != nullptr)
    {
        ULONG count = bytes / sizeof(wchar_t);
        // Valid data has an even byte count of at least 2 and ends in NUL; with two or more
        // characters the last two must both be NUL. L"a\0\0" (6 bytes, 3 characters) passes, and
        // so does a lone NUL of 2 bytes.
        if (bytes % sizeof(wchar_t) != 0 || bytes < 2 || buffer[count - 1] != L'\0' ||
            (count >= 2 && buffer[count - 2] != L'\0'))
            return ERROR_INVALID_DATA;
    }
    *chars = bytes / sizeof(wchar_t);
    return ERROR_SUCCESS;
}

LONG CRegKeyImpl::GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes)
{
    if (m_hKey == nullptr || bytes == nullptr)
        return ERROR_INVALID_PARAMETER;
    return RegGetKeySecurity(m_hKey, info, descriptor, bytes);
}

LONG CRegKeyImpl::SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor)
{
    if (m_hKey == nullptr || descriptor == nullptr)
        return ERROR_INVALID_PARAMETER;
    return RegSetKeySecurity(m_hKey, info, descriptor);
}

LONG CRegKeyImpl::Hold(HKEY key, REGSAM access)
{
    // The old key goes after the new one exists, through the table so its
    // delete-on-close applies.
    LONG result = Close();
    // The new handle is adopted even when closing the old key failed; that failure is still what
    // Create and Open return.
    m_hKey = key;
    // Kept for DeleteSubKey and RecurseDeleteKey, which must address the same WOW64 view.
    m_viewBits = access & ViewMask;
    // A new key never inherits delete-on-close from the key it replaces.
    m_deleteOnClose = false;
    return result;
}

LONG CRegKeyImpl::Create(HKEY parent, LPCWSTR keyName, LPWSTR keyClass, DWORD options, REGSAM access,
                         LPSECURITY_ATTRIBUTES attributes, LPDWORD disposition)
{
    HKEY key = nullptr;
    DWORD created = 0;
    LONG result = RegCreateKeyExW(parent, keyName, 0, keyClass, options, access, attributes, &key, &created);
    // Written even on failure, when it is 0.
    if (disposition != nullptr)
        *disposition = created;
    if (result != ERROR_SUCCESS)
        return result;
    return Hold(key, access);
}

LONG CRegKeyImpl::Open(HKEY parent, LPCWSTR keyName, REGSAM access)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(parent, keyName, 0, access, &key);
    if (result != ERROR_SUCCESS)
        return result;
    return Hold(key, access);
}

LONG CRegKeyImpl::Close()
{
    // Closing an empty object does nothing else and reports success.
    if (m_hKey == nullptr)
    {
        m_viewBits = 0;
        return ERROR_SUCCESS;
    }
    if (m_deleteOnClose)
    {
        // With an empty name both calls target this key itself; their results are ignored, so
        // Close reports only what RegCloseKey returns.
        SHDeleteKeyW(m_hKey, L"");
        // Some shell versions empty the key but leave the key itself; when it
        // is already gone this fails harmlessly.
        RegDeleteKeyW(m_hKey, L"");
        m_deleteOnClose = false;
    }
    LONG result = RegCloseKey(m_hKey);
    // Cleared whatever RegCloseKey returned, so the same handle is never closed twice.
    m_hKey = nullptr;
    m_viewBits = 0;
    return result;
}

LONG CRegKeyImpl::Flush()
{
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    return RegFlushKey(m_hKey);
}

// The handle passes to the caller, and delete-on-close is dropped, so a later Close or destructor
// neither closes nor deletes that key.
HKEY CRegKeyImpl::Detach()
{
    HKEY key = m_hKey;
    m_hKey = nullptr;
    m_viewBits = 0;
    m_deleteOnClose = false;
    return key;
}

void CRegKeyImpl::Attach(HKEY key)
{
    // A handle already held is overwritten without being closed, and view bits go to 0, so deletes
    // through this key use the default view.
    m_hKey = key;
    m_viewBits = 0;
    m_deleteOnClose = false;
}

LONG CRegKeyImpl::EnumKey(DWORD index, LPWSTR name, LPDWORD chars, FILETIME* lastWriteTime)
{
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    FILETIME local{};
    // A local FILETIME is passed when the caller wants none, so the API always gets a destination.
    return RegEnumKeyExW(m_hKey, index, name, chars, nullptr, nullptr, nullptr,
                         lastWriteTime != nullptr ? lastWriteTime : &local);
}

LONG CRegKeyImpl::NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous)
{
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    return RegNotifyChangeKeyValue(m_hKey, watchSubtree, filter, event, asynchronous);
}

LONG CRegKeyImpl::DeleteSubKey(LPCWSTR keyName)
{
    if (m_hKey == nullptr || keyName == nullptr)
        return ERROR_INVALID_PARAMETER;
    // RegDeleteKeyExW is given the view bits the key was opened with; RegDeleteKeyW, used when the
    // export was not found, takes no view.
    if (RegDeleteKeyExWFn deleteKeyEx = DeleteKeyExFunction())
        return deleteKeyEx(m_hKey, keyName, m_viewBits, 0);
    return RegDeleteKeyW(m_hKey, keyName);
}

LONG CRegKeyImpl::RecurseDeleteKey(LPCWSTR keyName)
{
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A null name would open this key itself and empty it before the final
    // delete refused the name.
    if (keyName == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A separate object holds the subkey, so its destructor closes the handle on every early
    // return.
    CRegKeyImpl subkey;
    // Opened in this key's view; Hold stores those bits in subkey, so deeper levels keep the same
    // view.
    LONG result = subkey.Open(m_hKey, keyName, KEY_READ | KEY_WRITE | m_viewBits);
    if (result != ERROR_SUCCESS)
        return result;
    for (;;)
    {
        // Index 0 every time: each subkey found is gone before the next question.
        wchar_t name[256];
        // Registry key names are at most 255 characters, so 256 holds any name with its NUL; any
        // enumeration failure, including no more subkeys, ends the loop.
        DWORD chars = 256;
        if (RegEnumKeyExW(subkey.m_hKey, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        // Depth first: a failure at any depth stops the walk and is returned, and the rest of the
        // tree is left in place.
        result = subkey.RecurseDeleteKey(name);
        if (result != ERROR_SUCCESS)
            return result;
    }
    // The subkey's handle is closed before the key itself is deleted.
    subkey.Close();
    return DeleteSubKey(keyName);
}

LONG CRegKeyImpl::DeleteValue(LPCWSTR valueName)
{
    // A null name is refused here; RegDeleteValueW would take it to mean the key's default value.
    if (m_hKey == nullptr || valueName == nullptr)
        return ERROR_INVALID_PARAMETER;
    return RegDeleteValueW(m_hKey, valueName);
}

// Adds an allow entry for Everyone (S-1-1-0) with full key access to the key's
// current DACL; with includeSubkeys the entry is inherited by subkeys.
LONG CRegKeyImpl::GrantEveryoneFullAccess(bool includeSubkeys)
{
    if (m_hKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    // oldDacl points into the descriptor block returned with it, so descriptor must stay alive
    // through the SetEntriesInAclW call below.
    PACL oldDacl = nullptr;
    UniqueLocalMem<void> descriptor;
    DWORD result = GetSecurityInfo(m_hKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   &oldDacl, nullptr, descriptor.put());
    if (result != ERROR_SUCCESS)
        return static_cast<LONG>(result);

    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    UniqueSid everyone;
    // One subauthority, SECURITY_WORLD_RID; the other seven arguments are unused zeros.
    if (!AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                  everyone.put()))
        return static_cast<LONG>(GetLastError());

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = KEY_ALL_ACCESS;
    access.grfAccessMode = GRANT_ACCESS;
    // CONTAINER_INHERIT_ACE passes the entry on to subkeys, which are containers; NO_INHERITANCE
    // keeps it on this key alone.
    access.grfInheritance = includeSubkeys ? CONTAINER_INHERIT_ACE : NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());

    UniqueLocalMem<ACL> newDacl;
    // Merges the entry into the existing entries and returns a new ACL; a null old DACL yields an
    // ACL holding only this entry.
    result = SetEntriesInAclW(1, &access, oldDacl, newDacl.put());
    if (result == ERROR_SUCCESS)
        result = SetSecurityInfo(m_hKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 newDacl.get(), nullptr);
    return static_cast<LONG>(result);
}

void CRegKeyImpl::SetDeleteOnClose(bool deleteOnClose)
{
    // Acted on by Close; Hold, Detach and Attach reset it.
    m_deleteOnClose = deleteOnClose;
}

bool CRegKeyImpl::GetDeleteOnClose()
{
    return m_deleteOnClose;
}

} // namespace internal

// Each default-built CRegKey gets its own plain implementation.
CRegKey::CRegKey() : m_impl(std::make_shared<internal::CRegKeyImpl>()) {}

CRegKey::CRegKey(std::shared_ptr<internal::CRegKeyImpl> implementation) : m_impl(std::move(implementation))
{
    // Ensures m_impl is never null, so the forwarding methods below need no check.
    if (!m_impl)
        m_impl = std::make_shared<internal::CRegKeyImpl>();
}

CRegKey::~CRegKey()
{
    // Closes the implementation's key even while other owners still share it, deleting the key too
    // when delete-on-close is set.
    m_impl->Close();
}

LONG CRegKey::QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes)
{
    // Forwarded calls reach a subclass's overrides through the implementation's virtual table.
    return m_impl->QueryValue(valueName, type, data, bytes);
}

LONG CRegKey::SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes)
{
    return m_impl->SetValue(valueName, type, data, bytes);
}

LONG CRegKey::SetGUIDValue(LPCWSTR valueName, REFGUID guid)
{
    return m_impl->SetGUIDValue(valueName, guid);
}

LONG CRegKey::SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes)
{
    return m_impl->SetBinaryValue(valueName, data, bytes);
}

LONG CRegKey::SetDWORDValue(LPCWSTR valueName, DWORD value)
{
    return m_impl->SetDWORDValue(valueName, value);
}

LONG CRegKey::SetQWORDValue(LPCWSTR valueName, ULONGLONG value)
{
    return m_impl->SetQWORDValue(valueName, value);
}

LONG CRegKey::SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type)
{
    return m_impl->SetStringValue(valueName, text, type);
}

LONG CRegKey::SetMultiStringValue(LPCWSTR valueName, LPCWSTR strings)
{
    return m_impl->SetMultiStringValue(valueName, strings);
}

LONG CRegKey::QueryGUIDValue(LPCWSTR valueName, GUID& guid)
{
    return m_impl->QueryGUIDValue(valueName, guid);
}

LONG CRegKey::QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes)
{
    return m_impl->QueryBinaryValue(valueName, data, bytes);
}

LONG CRegKey::QueryDWORDValue(LPCWSTR valueName, DWORD& value)
{
    return m_impl->QueryDWORDValue(valueName, value);
}

LONG CRegKey::QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value)
{
    return m_impl->QueryQWORDValue(valueName, value);
}

LONG CRegKey::QueryStringValue(LPCWSTR valueName, std::wstring& value)
{
    return m_impl->QueryStringValue(valueName, value);
}

LONG CRegKey::QueryStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars)
{
    return m_impl->QueryStringValue(valueName, buffer, chars);
}

LONG CRegKey::QueryMultiStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars)
{
    return m_impl->QueryMultiStringValue(valueName, buffer, chars);
}

LONG CRegKey::GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes)
{
    return m_impl->GetKeySecurity(info, descriptor, bytes);
}

LONG CRegKey::SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor)
{
    return m_impl->SetKeySecurity(info, descriptor);
}

LONG CRegKey::Create(HKEY parent, LPCWSTR keyName, LPWSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES attributes, LPDWORD disposition)
{
    return m_impl->Create(parent, keyName, keyClass, options, access, attributes, disposition);
}

LONG CRegKey::Open(HKEY parent, LPCWSTR keyName, REGSAM access)
{
    return m_impl->Open(parent, keyName, access);
}

LONG CRegKey::Flush()
{
    return m_impl->Flush();
}

LONG CRegKey::EnumKey(DWORD index, LPWSTR name, LPDWORD chars, FILETIME* lastWriteTime)
{
    return m_impl->EnumKey(index, name, chars, lastWriteTime);
}

LONG CRegKey::NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous)
{
    return m_impl->NotifyChangeKeyValue(watchSubtree, filter, event, asynchronous);
}

LONG CRegKey::DeleteSubKey(LPCWSTR keyName)
{
    return m_impl->DeleteSubKey(keyName);
}

LONG CRegKey::RecurseDeleteKey(LPCWSTR keyName)
{
    return m_impl->RecurseDeleteKey(keyName);
}

LONG CRegKey::DeleteValue(LPCWSTR valueName)
{
    return m_impl->DeleteValue(valueName);
}

LONG CRegKey::GrantEveryoneFullAccess(bool includeSubkeys)
{
    return m_impl->GrantEveryoneFullAccess(includeSubkeys);
}

LONG CRegKey::Close()
{
    return m_impl->Close();
}

HKEY CRegKey::Detach()
{
    return m_impl->Detach();
}

void CRegKey::Attach(HKEY key)
{
    m_impl->Attach(key);
}

CRegKey::operator HKEY() const
{
    // Returns the raw handle without passing ownership; it is valid only until this key is closed
    // or detached.
    return m_impl->m_hKey;
}

} // namespace Vantic
