// Registry key object: a thin front over a shared, replaceable implementation.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace Vantic
{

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
    virtual ~CRegKeyImpl();
    CRegKeyImpl(const CRegKeyImpl&) = delete;
    CRegKeyImpl& operator=(const CRegKeyImpl&) = delete;

    virtual LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes);
    virtual LONG SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes);
    virtual LONG SetGUIDValue(LPCWSTR valueName, REFGUID guid);
    virtual LONG SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes);
    virtual LONG SetDWORDValue(LPCWSTR valueName, DWORD value);
    virtual LONG SetQWORDValue(LPCWSTR valueName, ULONGLONG value);
    virtual LONG SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type = REG_SZ);
    virtual LONG SetMultiStringValue(LPCWSTR valueName, LPCWSTR strings);
    virtual LONG QueryGUIDValue(LPCWSTR valueName, GUID& guid);
    virtual LONG QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes);
    virtual LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value);
    virtual LONG QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value);
    virtual LONG QueryStringValue(LPCWSTR valueName, std::wstring& value);
    virtual LONG QueryStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    virtual LONG QueryMultiStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    virtual LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes);
    virtual LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
    virtual LONG Create(HKEY parent, LPCWSTR keyName, LPWSTR keyClass = nullptr,
                        DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_READ | KEY_WRITE,
                        LPSECURITY_ATTRIBUTES attributes = nullptr, LPDWORD disposition = nullptr);
    virtual LONG Open(HKEY parent, LPCWSTR keyName, REGSAM access = KEY_READ | KEY_WRITE);
    virtual LONG Close();
    virtual LONG Flush();
    virtual HKEY Detach();
    virtual void Attach(HKEY key);
    virtual LONG EnumKey(DWORD index, LPWSTR name, LPDWORD chars, FILETIME* lastWriteTime = nullptr);
    virtual LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event,
                                      BOOL asynchronous = TRUE);
    virtual LONG DeleteSubKey(LPCWSTR keyName);
    virtual LONG RecurseDeleteKey(LPCWSTR keyName);
    virtual LONG DeleteValue(LPCWSTR valueName);
    virtual LONG GrantEveryoneFullAccess(bool includeSubkeys);
    virtual void SetDeleteOnClose(bool deleteOnClose);
    virtual bool GetDeleteOnClose();

protected:
    friend class Vantic::CRegKey;

    HKEY m_hKey = nullptr;
    // KEY_WOW64_64KEY / KEY_WOW64_32KEY of the access the key was opened with.
    DWORD m_viewBits = 0;
    bool m_deleteOnClose = false;

private:
    LONG Hold(HKEY key, REGSAM access);
};

} // namespace internal

class CRegKey
{
public:
    CRegKey();
    // An empty implementation is replaced by a new plain one.
    explicit CRegKey(std::shared_ptr<internal::CRegKeyImpl> implementation);
    virtual ~CRegKey();
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    virtual LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes);
    virtual LONG SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes);
    virtual LONG SetGUIDValue(LPCWSTR valueName, REFGUID guid);
    virtual LONG SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes);
    virtual LONG SetDWORDValue(LPCWSTR valueName, DWORD value);
    virtual LONG SetQWORDValue(LPCWSTR valueName, ULONGLONG value);
    virtual LONG SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type = REG_SZ);
    virtual LONG SetMultiStringValue(LPCWSTR valueName, LPCWSTR strings);
    virtual LONG QueryGUIDValue(LPCWSTR valueName, GUID& guid);
    virtual LONG QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes);
    virtual LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value);
    virtual LONG QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value);
    virtual LONG QueryStringValue(LPCWSTR valueName, std::wstring& value);
    virtual LONG QueryStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    virtual LONG QueryMultiStringValue(LPCWSTR valueName, LPWSTR buffer, ULONG* chars);
    virtual LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes);
    virtual LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
    virtual LONG Create(HKEY parent, LPCWSTR keyName, LPWSTR keyClass = nullptr,
                        DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_READ | KEY_WRITE,
                        LPSECURITY_ATTRIBUTES attributes = nullptr, LPDWORD disposition = nullptr);
    virtual LONG Open(HKEY parent, LPCWSTR keyName, REGSAM access = KEY_READ | KEY_WRITE);
    virtual LONG Flush();
    virtual LONG EnumKey(DWORD index, LPWSTR name, LPDWORD chars, FILETIME* lastWriteTime = nullptr);
    virtual LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event,
                                      BOOL asynchronous = TRUE);
    virtual LONG DeleteSubKey(LPCWSTR keyName);
    virtual LONG RecurseDeleteKey(LPCWSTR keyName);
    virtual LONG DeleteValue(LPCWSTR valueName);
    virtual LONG GrantEveryoneFullAccess(bool includeSubkeys);

    LONG Close();
    HKEY Detach();
    void Attach(HKEY key);
    operator HKEY() const;

private:
    std::shared_ptr<internal::CRegKeyImpl> m_impl;
};

} // namespace Vantic
