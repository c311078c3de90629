// Registry key object: a thin front over a shared, replaceable implementation.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace Vantic
{

// Declared ahead so CRegKeyImpl can name it as a friend.
class CRegKey;

namespace internal
{

// Every typed read reaches the registry through QueryValue and every typed write
// through SetValue, called through the virtual table, so a subclass that replaces
// those two changes how all values of the key are stored.
class CRegKeyImpl
{
public:
    CRegKeyImpl() = default;
    // Closes any key still held when the implementation is destroyed.
    virtual ~CRegKeyImpl();
    // Not copyable: two copies would close, and possibly delete, the same handle.
    CRegKeyImpl(const CRegKeyImpl&) = delete;
    CRegKeyImpl& operator=(const CRegKeyImpl&) = delete;

    // bytes is the buffer size on entry and the value size on return, as in RegQueryValueExW.
    [[nodiscard]] virtual LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes);
    [[nodiscard]] virtual LONG SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes);
    [[nodiscard]] virtual LONG SetGUIDValue(LPCWSTR valueName, REFGUID guid);
    [[nodiscard]] virtual LONG SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes);
    [[nodiscard]] virtual LONG SetDWORDValue(LPCWSTR valueName, DWORD value);
    [[nodiscard]] virtual LONG SetQWORDValue(LPCWSTR valueName, ULONGLONG value);
    // REG_EXPAND_SZ may be passed in place of the default.
    [[nodiscard]] virtual LONG SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type = REG_SZ);
    [[nodiscard]] virtual LONG SetMultiStringValue(LPCWSTR valueName, LPCWSTR strings);
    [[nodiscard]] virtual LONG QueryGUIDValue(LPCWSTR valueName, GUID& guid);
    [[nodiscard]] virtual LONG QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes);
    [[nodiscard]] virtual LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value);
    [[nodiscard]] virtual LONG QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value);
    // Fills the string with the text up to its first NUL.
    [[nodiscard]] virtual LONG QueryStringValue(LPCWSTR valueName, std::wstring& value);
    // chars counts wide characters, terminator included, both in and out; a null buffer asks only
    // for the size.
    [[nodiscard]] virtual LONG QueryStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    // Counts like QueryStringValue, over the whole list including its final NUL.
    [[nodiscard]] virtual LONG QueryMultiStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    [[nodiscard]] virtual LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                                              LPDWORD bytes);
    [[nodiscard]] virtual LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
    // The defaults create a persistent key opened for reading and writing.
    [[nodiscard]] virtual LONG Create(HKEY parent, LPCWSTR keyName, LPWSTR keyClass = nullptr,
                                      DWORD options = REG_OPTION_NON_VOLATILE,
                                      REGSAM access = KEY_READ | KEY_WRITE,
                                      LPSECURITY_ATTRIBUTES attributes = nullptr,
                                      LPDWORD disposition = nullptr);
    [[nodiscard]] virtual LONG Open(HKEY parent, LPCWSTR keyName, REGSAM access = KEY_READ | KEY_WRITE);
    // Its result may be ignored, as the destructors do.
    virtual LONG Close();
    [[nodiscard]] virtual LONG Flush();
    // After this the caller owns the returned handle.
    [[nodiscard]] virtual HKEY Detach();
    // Takes the handle as given, with no view bits.
    virtual void Attach(HKEY key);
    [[nodiscard]] virtual LONG EnumKey(DWORD index, LPWSTR name, LPDWORD chars,
                                       FILETIME* lastWriteTime = nullptr);
    [[nodiscard]] virtual LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event,
                                                    BOOL asynchronous = TRUE);
    [[nodiscard]] virtual LONG DeleteSubKey(LPCWSTR keyName);
    [[nodiscard]] virtual LONG RecurseDeleteKey(LPCWSTR keyName);
    [[nodiscard]] virtual LONG DeleteValue(LPCWSTR valueName);
    [[nodiscard]] virtual LONG GrantEveryoneFullAccess(bool includeSubkeys);
    // When set, Close removes the key and its subkeys before closing the handle.
    virtual void SetDeleteOnClose(bool deleteOnClose);
    virtual bool GetDeleteOnClose();

protected:
    // Lets CRegKey read m_hKey for its HKEY conversion.
    friend class Vantic::CRegKey;

    // Null when no key is held; most methods then return ERROR_INVALID_PARAMETER.
    HKEY m_hKey = nullptr;
    // KEY_WOW64_64KEY / KEY_WOW64_32KEY of the access the key was opened with.
    DWORD m_viewBits = 0;
    // Set only through SetDeleteOnClose; cleared whenever the handle is replaced, detached or
    // deleted on close.
    bool m_deleteOnClose = false;

private:
    // Shared end of Create and Open: closes the current key, then stores the new handle and its
    // view bits.
    LONG Hold(HKEY key, REGSAM access);
};

} // namespace internal

// Each operation goes to one shared CRegKeyImpl, so an implementation subclass given to the
// explicit constructor changes how this key stores values.
class CRegKey
{
public:
    // Uses a plain CRegKeyImpl.
    CRegKey();
    // An empty implementation is replaced by a new plain one.
    explicit CRegKey(std::shared_ptr<internal::CRegKeyImpl> implementation);
    // Closes the implementation's key, even when other holders share that implementation.
    virtual ~CRegKey();
    // Not copyable; two CRegKey objects share a key only by being given the same implementation.
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    [[nodiscard]] virtual LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes);
    [[nodiscard]] virtual LONG SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes);
    [[nodiscard]] virtual LONG SetGUIDValue(LPCWSTR valueName, REFGUID guid);
    [[nodiscard]] virtual LONG SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes);
    [[nodiscard]] virtual LONG SetDWORDValue(LPCWSTR valueName, DWORD value);
    [[nodiscard]] virtual LONG SetQWORDValue(LPCWSTR valueName, ULONGLONG value);
    [[nodiscard]] virtual LONG SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type = REG_SZ);
    [[nodiscard]] virtual LONG SetMultiStringValue(LPCWSTR valueName, LPCWSTR strings);
    [[nodiscard]] virtual LONG QueryGUIDValue(LPCWSTR valueName, GUID& guid);
    [[nodiscard]] virtual LONG QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes);
    [[nodiscard]] virtual LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value);
    [[nodiscard]] virtual LONG QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value);
    [[nodiscard]] virtual LONG QueryStringValue(LPCWSTR valueName, std::wstring& value);
    [[nodiscard]] virtual LONG QueryStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    [[nodiscard]] virtual LONG QueryMultiStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    [[nodiscard]] virtual LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                                              LPDWORD bytes);
    [[nodiscard]] virtual LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
    [[nodiscard]] virtual LONG Create(HKEY parent, LPCWSTR keyName, LPWSTR keyClass = nullptr,
                                      DWORD options = REG_OPTION_NON_VOLATILE,
                                      REGSAM access = KEY_READ | KEY_WRITE,
                                      LPSECURITY_ATTRIBUTES attributes = nullptr,
                                      LPDWORD disposition = nullptr);
    [[nodiscard]] virtual LONG Open(HKEY parent, LPCWSTR keyName, REGSAM access = KEY_READ | KEY_WRITE);
    [[nodiscard]] virtual LONG Flush();
    [[nodiscard]] virtual LONG EnumKey(DWORD index, LPWSTR name, LPDWORD chars,
                                       FILETIME* lastWriteTime = nullptr);
    [[nodiscard]] virtual LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event,
                                                    BOOL asynchronous = TRUE);
    [[nodiscard]] virtual LONG DeleteSubKey(LPCWSTR keyName);
    [[nodiscard]] virtual LONG RecurseDeleteKey(LPCWSTR keyName);
    [[nodiscard]] virtual LONG DeleteValue(LPCWSTR valueName);
    [[nodiscard]] virtual LONG GrantEveryoneFullAccess(bool includeSubkeys);

    // Close, Detach, Attach and the HKEY conversion are not virtual and cannot be overridden at
    // this level.
    LONG Close();
    [[nodiscard]] HKEY Detach();
    void Attach(HKEY key);
    // A borrowed handle: the key still belongs to the implementation.
    operator HKEY() const;

private:
    // Never null after construction; shared, so several keys may drive one handle.
    std::shared_ptr<internal::CRegKeyImpl> m_impl;
};

} // namespace Vantic
