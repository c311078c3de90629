// The console's query of the server: the object's creation and each operation of the console
// stand-in's sequence, called through the server's interfaces, against the platform work each is
// prescribed: the caller check's module lookup and signer check with a minimal object's creation,
// and each operation's registry reads, task memory, resource strings and suite objects. The
// baselines assemble the same answers, so that both sides are seen to do the same work.
#include "bench/BenchFiles.h"
#include "bench/Harness.h"
#include "bench/Pairs.h"
#include "bench/PlatformSignerCheck.h"

#include "etwlogging/LoggingFacade.h"
#include "foundation/ObfuscatedRegKey.h"
#include "foundation/UniqueHandle.h"
#include "platform/atl/AtlComBSTR.h"
#include "platform/atl/AtlComPtr.h"
#include "src/appinfo/AppInfoInterfaces.h"
#include "src/appinfo/LResult.h"
#include "src/appinfo/UserModeObject.h"
#include "src/zelorbi/ZelConfig.h"
#include "src/zelorbi/ZelMem.h"
#include "tests/support/RegistrySnapshot.h"
#include "trust/KrClassFactory.h"
#include "trust/TrustList.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace ZodBench
{

namespace
{

using ATL::CComPtr;
using Values = std::vector<std::pair<std::wstring, std::wstring>>;

// Machine keys the sample product fills; SetString writes them in the 64-bit view, and
// SampleProduct snapshots the three top keys before deleting them.
constexpr wchar_t ProductKey[] = L"Software\\Korvel\\Zel";
constexpr wchar_t ProductAppInfoKey[] = L"Software\\Korvel\\Zel\\AppInfo";
constexpr wchar_t ProductSubstituteKey[] = L"Software\\Korvel\\Zel\\AppInfo\\Substitute";
constexpr wchar_t ConsoleKey[] = L"SOFTWARE\\Korvel\\Hvc";
constexpr wchar_t ConsoleSubstituteKey[] = L"SOFTWARE\\Korvel\\Hvc\\AppInfo\\Substitute";
constexpr wchar_t VolatileKey[] = L"SOFTWARE\\Korvel\\Volatile";
constexpr wchar_t VolatileSubstituteKey[] = L"SOFTWARE\\Korvel\\Volatile\\Hvc\\Substitute";
constexpr wchar_t UserModeKey[] = L"Software\\ZodTest\\UserMode";
constexpr wchar_t ZelConfigKey[] = L"Software\\ZodTest\\ZelConfig";
// Each %name% is replaced from the substitution keys: with the sample product %version2% becomes
// "20.1", and when the volatile stage adds nothing the query parameters then append "?build=145".
constexpr wchar_t UrlTemplate[] = L"https://%domain%/apps/%appcode%/%lang%/%version2%/chkupd.asp";
// Every server kind, so a class object may come from an in-process, handler, local or remote
// server.
constexpr DWORD SuiteContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr REGSAM View64 = KEY_WOW64_64KEY;
// Sizes the narrow scratch buffer and, at two bytes a character, the 1040-character wide buffer of
// each substitution value.
constexpr DWORD SubstituteValueBytes = 2080;

// ---- Sample product, as the main job sets it up --------------------------------------------------

void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    Vantic::UniqueRegKey key;
    // A key that cannot be created or opened is skipped without a word; the value's size counts
    // its terminator, so "145" is written as 8 bytes.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | View64, nullptr, key.put(),
                        nullptr) == ERROR_SUCCESS)
        RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void SetStrings(const std::wstring& path, const Values& values)
{
    // Every value goes under HKEY_LOCAL_MACHINE, in the order listed.
    for (const auto& [name, text] : values)
        SetString(HKEY_LOCAL_MACHINE, path, name.c_str(), text);
}

// The machine's product, console and volatile keys and the stand-ins' test keys, put back at the end.
class SampleProduct
{
public:
    SampleProduct()
    {
        // Each key is snapshotted before it is deleted, so what is put back at the end is what the
        // machine had, not the sample.
        for (const wchar_t* path : {ProductKey, ConsoleKey})
            m_saved.push_back(std::make_unique<ZodTest::RegistrySnapshot>(HKEY_LOCAL_MACHINE, path));
        // The volatile key is snapshotted in the 64-bit view and as volatile, the option it is
        // created with in the update-information baseline.
        m_saved.push_back(std::make_unique<ZodTest::RegistrySnapshot>(HKEY_LOCAL_MACHINE, VolatileKey, View64,
                                                                      REG_OPTION_VOLATILE));
        for (const wchar_t* path : {UserModeKey, ZelConfigKey})
            m_saved.push_back(std::make_unique<ZodTest::RegistrySnapshot>(HKEY_CURRENT_USER, path));
        // Deleting the keys first means the substitution keys hold only what is written below, so
        // ReadStage lists nothing else.
        for (const wchar_t* path : {ProductKey, ConsoleKey, VolatileKey})
            ZodTest::RegistrySnapshot::Delete(HKEY_LOCAL_MACHINE, path);

        SetStrings(ProductKey, {{L"Install Dir", ZOD_BENCH_INSTALL_DIR},
                                {L"Build", L"20.1.145.0"},
                                {L"Last Update", L"2019-08-14"}});
        SetStrings(ProductSubstituteKey, {{L"appcode", L"zel"}, {L"version2", L"20.1"}, {L"build", L"145"}});
        SetStrings(std::wstring(ProductSubstituteKey) + L"\\QueryParams", {{L"build", L"145"}});
        Vantic::CObfuscatedRegKey usage;
        m_ready = usage.Create(HKEY_LOCAL_MACHINE, ProductAppInfoKey, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS | View64) == ERROR_SUCCESS &&
                  usage.SetStringValue(L"isdudatali", L"zel_installed=1") == ERROR_SUCCESS;
        SetStrings(ConsoleSubstituteKey, {{L"domain", L"update.korvel.example"},
                                          {L"lang", L"en"},
                                          {L"lcid", L"1033"},
                                          {L"affid", L"1001"}});
        SetStrings(std::wstring(ConsoleSubstituteKey) + L"\\QueryParams",
                   {{L"affid", L"1001"}, {L"lang", L"en"}});

        // Two users, one of them a protected child, and an administrator password.
        Vantic::UniqueRegKey mode;
        Vantic::UniqueRegKey config;
        const DWORD userMode = 2;
        const DWORD administrator = 1;
        // A multi-string: sizeof counts the explicit "\0" and the literal's own terminator, giving
        // the double terminator that ends the list.
        static const wchar_t users[] = L"203=i4:6\0203=i4:2 315=bool:1\0";
        // Each write runs only if all before it succeeded, and any failure leaves Ready false.
        m_ready = m_ready &&
                  RegCreateKeyExW(HKEY_CURRENT_USER, UserModeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  mode.put(), nullptr) == ERROR_SUCCESS &&
                  RegSetValueExW(mode.get(), L"Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&userMode),
                                 sizeof(userMode)) == ERROR_SUCCESS &&
                  RegCreateKeyExW(HKEY_CURRENT_USER, ZelConfigKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  config.put(), nullptr) == ERROR_SUCCESS &&
                  RegSetValueExW(config.get(), L"Users", 0, REG_MULTI_SZ,
                                 reinterpret_cast<const BYTE*>(users), sizeof(users)) == ERROR_SUCCESS &&
                  RegSetValueExW(config.get(), L"Administrator", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&administrator),
                                 sizeof(administrator)) == ERROR_SUCCESS;
    }
    SampleProduct(const SampleProduct&) = delete;
    SampleProduct& operator=(const SampleProduct&) = delete;

    bool Ready() const { return m_ready; }

private:
    std::vector<std::unique_ptr<ZodTest::RegistrySnapshot>> m_saved;
    bool m_ready = false;
};

// ---- Results both sides describe ------------------------------------------------------------------

std::string Narrow(const wchar_t* text)
{
    std::string out;
    if (text == nullptr)
        return "(null)";
    // Characters above 127 become '?', so "é" gives "?"; a null text gives "(null)", which both
    // sides then describe alike.
    for (const wchar_t* c = text; *c != L'\0'; ++c)
        out += *c < 128 ? static_cast<char>(*c) : '?';
    return out;
}

std::string Answer(HRESULT hr, long lResult, const std::string& text = {})
{
    char head[48];
    // Both numbers as eight hex digits, then the text: S_OK with 0 gives "00000000 00000000 ", and
    // E_NOTIMPL starts "80004001".
    std::snprintf(head, sizeof(head), "%08lX %08lX ", static_cast<unsigned long>(hr),
                  static_cast<unsigned long>(lResult));
    return head + text;
}

// A string operation of the server: its answer described, the string freed.
template <typename Call> void StringAnswer(std::string* result, Call call)
{
    wchar_t* text = nullptr;
    long lResult = -1;
    // The call may hand back any text or null; the description is made only when result is given,
    // but the text is freed either way, and CoTaskMemFree ignores null.
    const HRESULT hr = call(&text, &lResult);
    if (result)
        *result = Answer(hr, lResult, Narrow(text));
    CoTaskMemFree(text);
}

// A copy into task memory, as every handed-out string is made.
wchar_t* TaskCopy(const wchar_t* text, size_t length)
{
    // Copies the terminator too; a failed allocation gives null, which is passed on as the
    // handed-out string.
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
    if (copy != nullptr)
        wmemcpy(copy, text, length + 1);
    return copy;
}

wchar_t* TaskCopy(const std::wstring& text)
{
    return TaskCopy(text.c_str(), text.size());
}

wchar_t* TaskCopy(const wchar_t* text)
{
    return TaskCopy(text, wcslen(text));
}

// The copy that the server's task-memory holder makes: into a fresh zeroed block.
wchar_t* ZeroedTaskCopy(const std::wstring& text)
{
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy != nullptr)
    {
        // The block is zeroed before the copy, so the terminator comes from the zeroing, and the
        // memset is part of the work matched.
        std::memset(copy, 0, bytes);
        wmemcpy(copy, text.c_str(), text.size());
    }
    return copy;
}

// The check an operation makes before it logs its line.
void LogGate(ETWLogging::LogLevel level)
{
    // Only the cost of the check is kept; nothing is logged and its answer is thrown away.
    static_cast<void>(ETWLogging::IsLogLevelEnabled(level));
}

// ---- Platform work of the caller check -----------------------------------------------------------

// The module lookup: the process's module list, each module's extent, the holder's path.
bool PlatformModulePath(const void* address, wchar_t (&path)[MAX_PATH])
{
    // Room for 4096 handles, allocated anew on every call.
    std::unique_ptr<HMODULE[]> modules(new HMODULE[4096]);
    const Vantic::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId()));
    DWORD needed = 0;
    if (!process || !EnumProcessModules(process.get(), modules.get(), 4096 * sizeof(HMODULE), &needed))
        return false;
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    // needed can exceed the buffer when the process has more than 4096 modules; the second bound
    // stops the loop at the buffer's end.
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 4096; ++i)
    {
        MODULEINFO info = {};
        if (!GetModuleInformation(process.get(), modules[i], &info, sizeof(info)))
            continue;
        const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
        // The first module whose image range [base, base + size) holds the address is the holder;
        // its path is copied, at most MAX_PATH characters.
        if (base <= target && target < base + info.SizeOfImage)
            return GetModuleFileNameExW(process.get(), modules[i], path, MAX_PATH) != 0;
    }
    return false;
}

// Calls that stay calls: the compiler sees this object's one implementation of each interface and
// would otherwise inline its operations into the baseline, which no caller of a server can do.
#define ZOD_BENCH_OUT_OF_LINE __attribute__((noinline))

// The least a server's object is made of: its interfaces, its count and its locks. The operations
// that call nothing of the platform do only what they must, the log-level check included.
class MinimalObject : public IKrApplicationInfo,
                      public IKrRecentEventAction,
                      public IKrLogAction,
                      public IKrApplicationInfo5
{
public:
    // The two critical sections are only made and torn down, the cost of an object with its locks.
    MinimalObject()
    {
        InitializeCriticalSection(&m_lock);
        InitializeCriticalSection(&m_helperLock);
    }
    virtual ~MinimalObject()
    {
        DeleteCriticalSection(&m_helperLock);
        DeleteCriticalSection(&m_lock);
    }
    MinimalObject(const MinimalObject&) = delete;
    MinimalObject& operator=(const MinimalObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // Each interface pointer is the matching base-class subobject; IUnknown is answered with
        // the first.
        if (iid == IID_IUnknown || iid == IID_IKrApplicationInfo)
            *out = static_cast<IKrApplicationInfo*>(this);
        else if (iid == IID_IKrRecentEventAction)
            *out = static_cast<IKrRecentEventAction*>(this);
        else if (iid == IID_IKrLogAction)
            *out = static_cast<IKrLogAction*>(this);
        else if (iid == IID_IKrApplicationInfo5)
            *out = static_cast<IKrApplicationInfo5*>(this);
        else
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // m_count starts at 0, so the first QueryInterface gives the object its one reference, and
        // the Release that brings it back to 0 deletes it.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&m_count);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    HRESULT STDMETHODCALLTYPE GetAppID(wchar_t**, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAppName(wchar_t**, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAppIcon(wchar_t**, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUninstallProgram(wchar_t**, long*) override { return E_NOTIMPL; }
    // Fills the helper class id and a 0 code, and null arguments give E_INVALIDARG; the level
    // check writes the same 0 again, keeping only the cost of the check before the line.
    ZOD_BENCH_OUT_OF_LINE HRESULT STDMETHODCALLTYPE GetUserHelperCLSID(CLSID* clsid, long* lResult) override
    {
        if (clsid == nullptr || lResult == nullptr)
            return E_INVALIDARG;
        *clsid = CLSID_ZelUserHelper;
        *lResult = 0;
        // Its line is logged when level 1 is enabled.
        if (ETWLogging::IsLogLevelEnabled(ETWLogging::LogLevelNormal))
            *lResult = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckComponents(long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUpdateInformation(void*, wchar_t**, wchar_t**, long*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetProductInfo(long*, tagKRPRODUCT_INFO**, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUsageData(wchar_t**, wchar_t**, long*) override { return E_NOTIMPL; }
    ZOD_BENCH_OUT_OF_LINE HRESULT STDMETHODCALLTYPE GetExtraInfo(void* first, void* second,
                                                                 long* lResult) override
    {
        // Null arguments give E_INVALIDARG; the two buffers are only checked, never read or
        // written.
        if (first == nullptr || second == nullptr || lResult == nullptr)
            return E_INVALIDARG;
        *lResult = 0x08000032;
        return S_OK;
    }
    ZOD_BENCH_OUT_OF_LINE HRESULT STDMETHODCALLTYPE DoAction(DWORD, void* first, void* second,
                                                             long* lResult) override
    {
        if (first == nullptr || second == nullptr || lResult == nullptr)
            return E_INVALIDARG;
        *lResult = 0;
        return S_OK;
    }
    ZOD_BENCH_OUT_OF_LINE HRESULT STDMETHODCALLTYPE Reserved1() override { return S_OK; }
    ZOD_BENCH_OUT_OF_LINE HRESULT STDMETHODCALLTYPE Reserved2() override { return S_OK; }

private:
    LONG m_count = 0;
    CRITICAL_SECTION m_lock;
    CRITICAL_SECTION m_helperLock;
};

// Counted up and down around the minimal object's creation, as a server's module lock count would
// be.
LONG g_moduleLocks = 0;

// Where the caller check finds the caller: this very module.
__attribute__((noinline)) void BenchCodeAddress() {}

// ---- Platform work of the operations -------------------------------------------------------------

// A suite object through its class object's suite factory interface, as every creation by class id.
// A checked creation first finds the module that holds the class object's first operation and
// checks its signer.
template <typename Interface>
CComPtr<Interface> CreateSuiteObject(REFCLSID clsid, REFIID iid, bool checked = false)
{
    CComPtr<IKrClassFactory> factory;
    CComPtr<Interface> object;
    // A class object that cannot be had gives an empty pointer without a creation.
    if (FAILED(CoGetClassObject(clsid, SuiteContext, nullptr, IID_IKrClassFactory, factory.put_void())))
        return object;
    wchar_t path[MAX_PATH] = {};
    // The factory's first pointer-sized field is its table of operations, whose first entry is the
    // address of its first operation; the module holding that code is looked up and its signer
    // checked. A failed lookup or check leaves the result empty.
    if (!checked || (PlatformModulePath(**reinterpret_cast<void* const* const*>(factory.get()), path) &&
                     PlatformSignerCheck(path)))
        factory->CreateInstance(iid, object.put_void());
    return object;
}

// A name as the value reader hands it to the narrow registry functions: measured, then converted.
void NarrowName(const wchar_t* name, char (&narrow)[MAX_PATH])
{
    // The first call only measures and its answer is discarded; the second converts, cut at
    // MAX_PATH bytes.
    WideCharToMultiByte(CP_THREAD_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    WideCharToMultiByte(CP_THREAD_ACP, 0, name, -1, narrow, MAX_PATH, nullptr, nullptr);
}

// One value read as the product's value reader does: the names made narrow, the key opened again,
// the value queried, a text queried once more into a scratch buffer and made wide.
LONG ReaderRead(HKEY root, const wchar_t* subkey, const wchar_t* name, REGSAM access, DWORD& type,
                wchar_t* data, DWORD& size)
{
    char narrowSubkey[MAX_PATH] = {};
    if (subkey != nullptr)
        NarrowName(subkey, narrowSubkey);
    char narrowName[MAX_PATH] = {};
    NarrowName(name, narrowName);
    Vantic::UniqueRegKey key;
    // With no subkey the root is opened again, giving a second handle to the same key.
    LONG result = RegOpenKeyExA(root, subkey != nullptr ? narrowSubkey : nullptr, 0, access, key.put());
    if (result != ERROR_SUCCESS)
        return result;
    DWORD narrowBytes = size;
    // The first query writes the narrow text straight into the wide buffer and leaves narrowBytes
    // at the value's byte count; only REG_SZ text goes past this point.
    result =
        RegQueryValueExA(key.get(), narrowName, nullptr, &type, reinterpret_cast<BYTE*>(data), &narrowBytes);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return result;
    std::memset(data, 0, size);
    char scratch[SubstituteValueBytes];
    // The second query reads the same bytes into the scratch buffer with the count from the first;
    // data was cleared before it, so nothing of the first query remains.
    result = RegQueryValueExA(key.get(), narrowName, nullptr, nullptr, reinterpret_cast<BYTE*>(scratch),
                              &narrowBytes);
    if (result != ERROR_SUCCESS)
        return result;
    MultiByteToWideChar(CP_THREAD_ACP, 0, scratch, -1, nullptr, 0);
    // Measured, then converted into at most size / 2 characters; size comes back in bytes with the
    // terminator, so "en" gives 3 characters and 6 bytes, and no character written gives
    // ERROR_MORE_DATA.
    const int chars = MultiByteToWideChar(CP_THREAD_ACP, 0, scratch, -1, data, static_cast<int>(size / 2));
    size = static_cast<DWORD>(chars) * sizeof(wchar_t);
    return chars > 0 ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

// The string values of one substitution key in listed order: the key opened, its values counted
// and listed, each read through the value reader.
Values ReadStage(const std::wstring& path)
{
    Values values;
    Vantic::UniqueRegKey key;
    // A missing key gives an empty list, so a stage with nothing written changes nothing in the
    // URL.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | View64, key.put()) !=
        ERROR_SUCCESS)
        return values;
    DWORD count = 0;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0; i < count; ++i)
    {
        wchar_t name[MAX_PATH] = {};
        DWORD chars = MAX_PATH;
        // Values are read in enumeration order; an index whose name cannot be had, a failed read
        // or a value of another type is skipped.
        if (RegEnumValueW(key.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        wchar_t value[SubstituteValueBytes / 2] = {};
        DWORD type = REG_NONE;
        DWORD bytes = sizeof(value);
        if (ReaderRead(key.get(), nullptr, name, KEY_READ | View64, type, value, bytes) == ERROR_SUCCESS &&
            type == REG_SZ)
            values.emplace_back(name, value);
    }
    return values;
}

void Replace(std::wstring& text, const Values& values)
{
    for (const auto& [name, value] : values)
    {
        const std::wstring placeholder = L"%" + name + L"%";
        // The search resumes after the inserted value, so a value that contains its own
        // placeholder is not replaced again: "%lang%" with "x%lang%" gives "x%lang%" once.
        for (size_t at = text.find(placeholder); at != std::wstring::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
}

void AppendParameters(std::wstring& text, const Values& values)
{
    const std::wstring original = text;
    // The separator depends on whether the text as given has a '?': ".../chkupd.asp" with
    // build=145 gives ".../chkupd.asp?build=145", and any further parameter is joined with '&'.
    bool first = original.find(L'?') == std::wstring::npos;
    for (const auto& [name, value] : values)
    {
        // A name already present as a parameter in the text as given is not added again; names
        // added in this call are not checked against each other.
        if (original.find(L"?" + name + L"=") != std::wstring::npos ||
            original.find(L"&" + name + L"=") != std::wstring::npos)
            continue;
        text += (first ? L"?" : L"&") + name + L"=" + value;
        first = false;
    }
}

// The product's "Build" value through a plain key read.
std::wstring PlatformBuildText()
{
    Vantic::UniqueRegKey key;
    wchar_t build[80] = {};
    // One character short of the buffer, so the zeroed last character always ends the text.
    DWORD bytes = sizeof(build) - sizeof(wchar_t);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS ||
        RegQueryValueExW(key.get(), L"Build", nullptr, nullptr, reinterpret_cast<BYTE*>(build), &bytes) !=
            ERROR_SUCCESS)
        return L"";
    std::wstring text = build;
    if (std::count(text.begin(), text.end(), L'.') == 3)
        text.resize(text.rfind(L'.'));
    return text;
}

std::wstring WithOneLineFeed(const wchar_t* text)
{
    std::wstring out = text != nullptr ? text : L"";
    // All trailing line feeds go and exactly one comes back, unless nothing is left: "a\n\n" gives
    // "a\n", and "\n" gives "".
    while (!out.empty() && out.back() == L'\n')
        out.pop_back();
    return out.empty() ? out : out + L"\n";
}

// The component-version object's text (version or components), freed after use.
std::wstring PeerText(bool version)
{
    // A new component-version object on every call, created without the signer check; the call's
    // result and code are not looked at, only the text.
    const CComPtr<IKrVersion> peer = CreateSuiteObject<IKrVersion>(CLSID_KrComponentVersion, IID_IKrVersion);
    if (!peer)
        return L"";
    Vantic::UniqueCoTaskMem<wchar_t> text;
    long code = 0;
    if (version)
        peer->GetVersionText(text.put(), &code);
    else
        peer->GetComponentText(text.put(), &code);
    return WithOneLineFeed(text.get());
}

std::wstring PlatformVersionText()
{
    // With the sample product this starts "BuildNumber=20.1.145\n", followed by the peer's version
    // text.
    return L"BuildNumber=" + PlatformBuildText() + L"\n" + PeerText(true);
}

std::wstring ShellString(const wchar_t* subkey, const wchar_t* name)
{
    wchar_t text[MAX_PATH] = {};
    DWORD bytes = sizeof(text);
    // Any failure, a value longer than the 260-character buffer included, gives the empty text.
    return SHGetValueW(HKEY_LOCAL_MACHINE, subkey, name, nullptr, text, &bytes) == ERROR_SUCCESS ? text : L"";
}

std::wstring ResourceString(HMODULE module, UINT id)
{
    const wchar_t* text = nullptr;
    // With a buffer length of 0, LoadStringW stores a pointer to the resource's own text and
    // returns its length; that text need not end in a terminator, so the length bounds the copy.
    // No module or no string gives the empty text.
    const int length = module != nullptr ? LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0) : 0;
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

// The obfuscated usage value: the record read and decoded twice (length, then payload), as the
// value reader's obfuscated read does, and its UTF-8 text made wide.
std::wstring PlatformUsageValue()
{
    char subkey[MAX_PATH] = {};
    // Both names are made narrow as the value reader makes them, then the key is opened with the
    // narrow function.
    NarrowName(ProductAppInfoKey, subkey);
    char name[MAX_PATH] = {};
    NarrowName(L"isdudatali", name);
    Vantic::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return L"";
    BYTE payload[SubstituteValueBytes] = {};
    DWORD payloadBytes = 0;
    // Each pass reads the whole record again; the first decodes with no payload buffer to learn
    // the size, the second into payload. A failed read, a type other than REG_BINARY or a failed
    // decode gives the empty text.
    for (int pass = 0; pass < 2; ++pass)
    {
        BYTE record[500];
        DWORD type = 0;
        DWORD size = sizeof(record);
        if (RegQueryValueExA(key.get(), name, nullptr, &type, record, &size) != ERROR_SUCCESS ||
            type != REG_BINARY)
            return L"";
        DWORD valueType = 0;
        payloadBytes = sizeof(payload);
        if (Vantic::DecodeObfuscatedRegValue(record, size, &valueType, pass == 0 ? nullptr : payload,
                                             &payloadBytes) != ERROR_SUCCESS)
            return L"";
    }
    wchar_t text[1024] = {};
    // The payload is not taken to be terminated: its byte count bounds the conversion, and at most
    // 1023 characters are written, so the zeroed last one ends the text.
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(payload), static_cast<int>(payloadBytes),
                        nullptr, 0);
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(payload), static_cast<int>(payloadBytes),
                        text, 1023);
    return text;
}

template <typename Object, typename Interface>
bool PropertyInterface(Object* object, LONG id, REFIID iid, CComPtr<Interface>& out)
{
    ATL::CComVariant value;
    long code = 0;
    const HRESULT hr = object->GetProperty(id, value.put(), &code);
    // punkVal is read for a dispatch value too: in a VARIANT pdispVal and punkVal share the same
    // storage, and IDispatch derives from IUnknown.
    if (!CallSucceeded(hr, code) || (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) ||
        value.punkVal == nullptr)
        return false;
    return SUCCEEDED(value.punkVal->QueryInterface(iid, out.put_void())) && out;
}

// The configuration object's statistics: users, limited non-adults, protected users, password.
std::wstring PlatformStatistics(IZelConfig* held)
{
    // Every count stays 0 when no configuration object is held or it does not answer the
    // configuration interface.
    int users = 0, limited = 0, protectedUsers = 0, password = 0;
    CComPtr<IZelConfig> config;
    if (held != nullptr && SUCCEEDED(held->QueryInterface(IID_IZelConfig, config.put_void())))
    {
        CComPtr<IZelUserCollection> collection;
        CComPtr<IUnknown> source;
        CComPtr<IEnumVARIANT> items;
        // The user collection comes from property 102 of the configuration object, and its
        // enumerator is asked for IEnumVARIANT.
        if (PropertyInterface(config.get(), 102, IID_IZelUserCollection, collection) &&
            SUCCEEDED(collection->GetEnumerator(source.put())) && source &&
            SUCCEEDED(source->QueryInterface(IID_IEnumVARIANT, items.put_void())))
        {
            for (;;)
            {
                ATL::CComVariant item;
                ULONG fetched = 0;
                // The listing stops at the first answer other than S_OK or the first item that
                // holds no object.
                if (items->Next(1, item.put(), &fetched) != S_OK || item.vt != VT_UNKNOWN || !item.punkVal)
                    break;
                // An item without the user-item interface still counts as a user but adds to no
                // other count.
                ++users;
                CComPtr<IZelUserItem> user;
                if (FAILED(item.punkVal->QueryInterface(IID_IZelUserItem, user.put_void())))
                    continue;
                ATL::CComVariant age;
                long code = 0;
                HRESULT hr = user->GetProperty(203, age.put(), &code);
                // Property 203 is converted in place to a 4-byte integer; any value but 6 adds to
                // the limited count, and a failed call or conversion adds nothing.
                if (CallSucceeded(hr, code) && SUCCEEDED(VariantChangeType(&age, &age, 0, VT_I4)) &&
                    age.lVal != 6)
                    ++limited;
                ATL::CComVariant protectedUser;
                code = 0;
                hr = user->GetProperty(315, protectedUser.put(), &code);
                // Property 315 counts only as a VARIANT_BOOL that is not VARIANT_FALSE.
                if (CallSucceeded(hr, code) && protectedUser.vt == VT_BOOL &&
                    protectedUser.boolVal != VARIANT_FALSE)
                    ++protectedUsers;
            }
        }
        CComPtr<IZelUserItem> administrator;
        if (PropertyInterface(config.get(), 109, IID_IZelUserItem, administrator))
        {
            // Property 202 of the item from property 109 is written with the empty text; the flag
            // is 1 only when the call itself succeeds and its outcome code reports failure.
            ATL::CComVariant empty(ATL::CComBSTR(L""));
            long code = 0;
            const HRESULT hr = administrator->PutProperty(202, empty, &code);
            password = SUCCEEDED(hr) && OutcomeFailed(code) ? 1 : 0;
        }
    }
    // Each field is led by a tab so the four append to the usage line; without an object all four
    // read 0.
    return L"\tzel_users=" + std::to_wstring(users) + L"\tzel_non_adult_limited_users=" +
           std::to_wstring(limited) + L"\tzel_protected_users=" + std::to_wstring(protectedUsers) +
           L"\tzel_admin_password_set=" + std::to_wstring(password);
}

int PlatformUserMode()
{
    const CComPtr<IKrUserMode> object = CreateSuiteObject<IKrUserMode>(CLSID_KrUserMode, IID_IKrUserMode);
    LONG mode = 0;
    long code = 0;
    if (!object)
        return 0;
    const HRESULT hr = object->GetUserMode(&mode, &code);
    // 1 only for a mode of 2 from a successful call; no object, a failed call or any other mode
    // gives 0.
    return CallSucceeded(hr, code) && mode == 2 ? 1 : 0;
}

using ServerGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The interfaces of one object that the console's sequence calls.
struct Asked
{
    CComPtr<IKrApplicationInfo> info;
    CComPtr<IKrRecentEventAction> recent;
    CComPtr<IKrLogAction> log;
    CComPtr<IKrApplicationInfo5> info5;
    CComPtr<IKrVersion> version;
};

// The minimal object has no version interface: the baselines of its operations use none.
bool Ask(CComPtr<IKrApplicationInfo> object, Asked& asked, bool withVersion)
{
    // The object is moved in, so Asked holds the reference; the chain stops at the first missing
    // interface.
    asked.info = std::move(object);
    return asked.info && SUCCEEDED(asked.info.QueryInterface(IID_IKrRecentEventAction, asked.recent)) &&
           SUCCEEDED(asked.info.QueryInterface(IID_IKrLogAction, asked.log)) &&
           SUCCEEDED(asked.info.QueryInterface(IID_IKrApplicationInfo5, asked.info5)) &&
           (!withVersion || SUCCEEDED(asked.info.QueryInterface(IID_IKrVersion, asked.version)));
}

// What the baselines work on: the minimal object and, from the first usage call on, the
// configuration object, which the server's object keeps as long as it lives.
struct Prescribed
{
    Asked minimal;
    // Created by the first usage baseline and kept while the Prescribed lives, so later usage
    // calls reuse it as the server's object reuses its own.
    CComPtr<IZelConfig> config;
};

// One operation of the console's sequence: the server's call and its prescribed work.
struct Step
{
    const char* name;
    // The server's call through the held interfaces; result is null when no description is wanted.
    std::function<void(const Asked&, std::string*)> project;
    // The baseline's prescribed work, which may create objects and keep them in Prescribed.
    std::function<void(Prescribed&, std::string*)> baseline;
};

// A string operation: the server's and the baseline's answers are described and freed alike.
template <typename Call, typename Baseline> Step StringStep(const char* name, Call call, Baseline baseline)
{
    // call and baseline are copied into the lambdas, so the Step can outlive the expressions that
    // made it.
    return {name,
            [call](const Asked& object, std::string* result) {
                StringAnswer(result, [&](wchar_t** t, long* l) { return call(object, t, l); });
            },
            [baseline](Prescribed&, std::string* result) { StringAnswer(result, baseline); }};
}

// The creation's prescribed work: the caller check's module lookup and signer check, then the
// minimal object.
CComPtr<IKrApplicationInfo> PlatformCreation()
{
    wchar_t path[MAX_PATH] = {};
    CComPtr<IKrApplicationInfo> object;
    // The check looks for the module that holds BenchCodeAddress, this one, and checks its signer;
    // a refused check gives an empty pointer and no object.
    if (PlatformModulePath(reinterpret_cast<const void*>(&BenchCodeAddress), path) &&
        PlatformSignerCheck(path))
    {
        InterlockedIncrement(&g_moduleLocks);
        // new (std::nothrow) gives null on failure and leaves the result empty; otherwise
        // QueryInterface takes the object's only reference into object.
        auto* made = new (std::nothrow) MinimalObject();
        if (made != nullptr)
            made->QueryInterface(IID_IKrApplicationInfo, object.put_void());
        InterlockedDecrement(&g_moduleLocks);
    }
    return object;
}

CComPtr<IKrApplicationInfo> ServerCreation(IKrClassFactory* factory)
{
    CComPtr<IKrApplicationInfo> object;
    // Release drops anything a failed creation may have stored, so a failure always describes as
    // "refused".
    if (FAILED(factory->CreateInstance(IID_IKrApplicationInfo, object.put_void())))
        object.Release();
    return object;
}

void DescribeCreation(const CComPtr<IKrApplicationInfo>& object, std::string* result)
{
    if (result)
        *result = object ? "created" : "refused";
}

// The answers of the whole sequence after the creation's, one line each.
template <typename Run>
void AnswerSequence(const std::vector<Step>& steps, bool asked, std::string* result, Run run)
{
    // When the object lacks an interface the sequence does not run, and the description stays the
    // creation's alone.
    if (!asked)
        return;
    std::string answer;
    for (const Step& step : steps)
    {
        // Each answer follows on its own line; with no result no description is made and only the
        // calls run.
        run(step, result ? &answer : nullptr);
        if (result)
            *result += "\n" + answer;
    }
}

// The console stand-in's operations; those that call nothing of the platform are timed together.
std::vector<Step> ConsoleSteps(HMODULE resources)
{
    const auto plainCalls = [](const Asked& object, std::string* result) {
        CLSID clsid = {};
        int first = 0, second = 0;
        long a = -1, b = -1, c = -1, d = -1;
        // The HRESULTs and the lResults are each combined by OR, so a failure or nonzero code
        // anywhere shows in the one answer; "helper" marks the expected class id.
        HRESULT hr = object.info->GetUserHelperCLSID(&clsid, &a);
        hr |= object.info->GetExtraInfo(&first, &second, &b);
        hr |= object.recent->DoAction(1, &first, &second, &c);
        hr |= object.log->DoAction(1, &first, &second, &d);
        hr |= object.info5->Reserved1();
        hr |= object.info5->Reserved2();
        if (result)
            *result = Answer(hr, a | b | c | d, clsid == CLSID_ZelUserHelper ? "helper" : "");
    };
    return {
        StringStep(
            "Console: GetAppID vs task memory",
            [](const Asked& o, wchar_t** t, long* l) { return o.info->GetAppID(t, l); },
            [](wchar_t** t, long* l) {
                *t = ZeroedTaskCopy(L"ZEL");
                // The fixed id in a zeroed copy, then the level check its line would pass.
                LogGate(ETWLogging::LogLevelNormal);
                *l = 0;
                return S_OK;
            }),
        StringStep(
            "Console: GetAppName vs resource string",
            [](const Asked& o, wchar_t** t, long* l) { return o.info->GetAppName(t, l); },
            [resources](wchar_t** t, long* l) {
                // Resource 14011 comes from the module loaded by the first name lookup; without it
                // the fixed name is handed out and the error level is checked instead.
                const std::wstring name = ResourceString(resources, 14011);
                static const std::wstring fallback = L"Korvel Parental Controls";
                *t = ZeroedTaskCopy(name.empty() ? fallback : name);
                LogGate(name.empty() ? ETWLogging::LogLevelError : ETWLogging::LogLevelNormal);
                *l = 0;
                return S_OK;
            }),
        StringStep(
            "Console: GetAppIcon vs task memory",
            [](const Asked& o, wchar_t** t, long* l) { return o.info->GetAppIcon(t, l); },
            [](wchar_t** t, long* l) {
                *t = TaskCopy(L"orbi://krcobres.dll::icon_m_16x16.gif");
                // A plain copy here: this string is not zeroed first.
                LogGate(ETWLogging::LogLevelNormal);
                *l = 0;
                return S_OK;
            }),
        StringStep(
            "Console: GetUninstallProgram vs key+folder",
            [](const Asked& o, wchar_t** t, long* l) { return o.info->GetUninstallProgram(t, l); },
            [](wchar_t** t, long* l) {
                Vantic::UniqueRegKey key;
                wchar_t install[261] = {};
                // 520 bytes of the 261-character buffer, so the zeroed last character ends even a
                // value that fills the rest. A failed read leaves the install folder empty, and
                // the command is built anyway.
                DWORD bytes = 520;
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS)
                    RegQueryValueExW(key.get(), L"Install Dir", nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(install), &bytes);
                wchar_t common[MAX_PATH] = {};
                // The 32-bit common program files folder, looked up anew each call.
                SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, SHGFP_TYPE_CURRENT, common);
                *t = TaskCopy(std::wstring(L"\"") + common + L"\\Korvel\\Installer\\veviva.exe\" \"" +
                              install + L"\\zelli.inf\" /uninstall /longpath");
                LogGate(ETWLogging::LogLevelNormal);
                *l = 0;
                return S_OK;
            }),
        // The same calls on the minimal object, through its interfaces.
        {"Console: plain calls vs minimal object", plainCalls,
         [plainCalls](Prescribed& prescribed, std::string* result) {
             plainCalls(prescribed.minimal, result);
         }},
        {"Console: CheckComponents vs version object",
         [](const Asked& object, std::string* result) {
             long lResult = -1;
             const HRESULT hr = object.info->CheckComponents(&lResult);
             if (result)
                 *result = Answer(hr, lResult);
         },
         [](Prescribed&, std::string* result) {
             long lResult = -1;
             // A version object that cannot be made leaves E_FAIL and -1.
             HRESULT hr = E_FAIL;
             const CComPtr<IKrVersion> peer =
                 CreateSuiteObject<IKrVersion>(CLSID_KrComponentVersion, IID_IKrVersion);
             if (peer)
             {
                 Vantic::UniqueCoTaskMem<wchar_t> text;
                 long code = 0;
                 hr = peer->GetComponentText(text.put(), &code);
                 // The lResult depends only on the code and on whether any text came back.
                 lResult = code == 0x08020000 && text ? 0x08000002 : 0;
                 LogGate(ETWLogging::LogLevelNormal);
             }
             if (result)
                 *result = Answer(hr, lResult);
         }},
        {"Console: GetUpdateInformation vs its reads",
         [](const Asked& object, std::string* result) {
             wchar_t* url = nullptr;
             wchar_t* version = nullptr;
             long lResult = -1;
             const HRESULT hr = object.info->GetUpdateInformation(nullptr, &url, &version, &lResult);
             if (result)
                 *result = Answer(hr, lResult, Narrow(url) + " " + Narrow(version));
             CoTaskMemFree(url);
             CoTaskMemFree(version);
         },
         [](Prescribed&, std::string* result) {
             {
                 // The parent key is opened and closed again at once, and the volatile
                 // substitution key is created if missing; nothing is written to either.
                 Vantic::UniqueRegKey korvel;
                 RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvel", 0, KEY_READ | View64, korvel.put());
             }
             {
                 Vantic::UniqueRegKey copy;
                 DWORD disposition = 0;
                 RegCreateKeyExW(HKEY_LOCAL_MACHINE, VolatileSubstituteKey, 0, nullptr, REG_OPTION_VOLATILE,
                                 KEY_ALL_ACCESS | View64, nullptr, copy.put(), &disposition);
             }
             // The volatile stage comes before the product stage, and each stage's replacements
             // are made before its query parameters are appended.
             std::wstring url = UrlTemplate;
             for (const std::wstring& stage :
                  {std::wstring(VolatileSubstituteKey), std::wstring(ProductSubstituteKey)})
             {
                 Replace(url, ReadStage(stage));
                 AppendParameters(url, ReadStage(stage + L"\\QueryParams"));
             }
             // A URL of 260 characters or more is not handed out, and then the error level is
             // checked instead of the normal one.
             Vantic::UniqueCoTaskMem<wchar_t> handed(url.size() < 260 ? ZeroedTaskCopy(url) : nullptr);
             Vantic::UniqueCoTaskMem<wchar_t> version(TaskCopy(PlatformVersionText()));
             LogGate(handed && version ? ETWLogging::LogLevelNormal : ETWLogging::LogLevelError);
             if (result)
                 *result = Answer(S_OK, 0, Narrow(handed.get()) + " " + Narrow(version.get()));
         }},
        {"Console: GetProductInfo vs its reads",
         [](const Asked& object, std::string* result) {
             long count = 0;
             tagKRPRODUCT_INFO* records = nullptr;
             long lResult = -1;
             const HRESULT hr = object.info->GetProductInfo(&count, &records, &lResult);
             std::string text;
             for (long i = 0; records != nullptr && i < count; ++i)
             {
                 text += Narrow(records[i].pwszLabel) + "=" + Narrow(records[i].pwszValue) + ";";
                 CoTaskMemFree(records[i].pwszLabel);
                 CoTaskMemFree(records[i].pwszValue);
             }
             CoTaskMemFree(records);
             if (result)
                 *result = Answer(hr, lResult, text);
         },
         [resources](Prescribed&, std::string* result) {
             // Each read goes through SHGetValueW; gmtdate is read as a DWORD, and a missing value
             // leaves it 0.
             const std::wstring build = ShellString(ProductSubstituteKey, L"build");
             const std::wstring version2 = ShellString(ProductSubstituteKey, L"version2");
             DWORD gmtdate = 0;
             DWORD bytes = sizeof(gmtdate);
             SHGetValueW(HKEY_LOCAL_MACHINE, ProductSubstituteKey, L"gmtdate", nullptr, &gmtdate, &bytes);
             const std::wstring lastUpdate = ShellString(ProductKey, L"Last Update");
             // Each label taken into task memory, then copied into its record with its value.
             const std::wstring labels[] = {ResourceString(resources, 11012),
                                            ResourceString(resources, 11011),
                                            ResourceString(resources, 11013)};
             // With the sample product the values are "20.1", "20.1.145" and "2019-08-14".
             const std::wstring values[] = {L"20.1", version2 + L"." + build, lastUpdate};
             // Six records are allocated and zeroed but only three are filled, so the last three
             // describe as "(null)=(null);" and free nothing.
             auto* records = static_cast<tagKRPRODUCT_INFO*>(CoTaskMemAlloc(6 * sizeof(tagKRPRODUCT_INFO)));
             std::memset(records, 0, 6 * sizeof(tagKRPRODUCT_INFO));
             for (int i = 0; i < 3; ++i)
             {
                 const Vantic::UniqueCoTaskMem<wchar_t> label(labels[i].empty() ? nullptr
                                                                                : ZeroedTaskCopy(labels[i]));
                 // The label is copied twice, once into the holder, which frees it at the end of
                 // the pass, and again into the record; an empty resource string leaves the label
                 // null.
                 records[i].pwszLabel = label ? ZeroedTaskCopy(label.get()) : nullptr;
                 records[i].pwszValue = ZeroedTaskCopy(values[i]);
             }
             std::string text;
             for (long i = 0; i < 6; ++i)
             {
                 text += Narrow(records[i].pwszLabel) + "=" + Narrow(records[i].pwszValue) + ";";
                 CoTaskMemFree(records[i].pwszLabel);
                 CoTaskMemFree(records[i].pwszValue);
             }
             CoTaskMemFree(records);
             if (result)
                 *result = Answer(S_OK, 0, text);
         }},
        {"Console: GetUsageData vs reads + objects",
         [](const Asked& object, std::string* result) {
             wchar_t* data = nullptr;
             wchar_t* extra = nullptr;
             long lResult = -1;
             const HRESULT hr = object.info->GetUsageData(&data, &extra, &lResult);
             if (result)
                 *result = Answer(hr, lResult, Narrow(data) + "|" + Narrow(extra));
             CoTaskMemFree(data);
             CoTaskMemFree(extra);
         },
         [](Prescribed& prescribed, std::string* result) {
             // The configuration object's creation is trust-checked.
             if (!prescribed.config)
                 prescribed.config = CreateSuiteObject<IZelConfig>(CLSID_ZelConfig, IID_IZelConfig, true);
             // The extra text is an empty string in task memory, not null.
             const Vantic::UniqueCoTaskMem<wchar_t> extra(ZeroedTaskCopy(L""));
             // The line starts with the decoded usage value, and the fields below follow it, each
             // led by a tab.
             std::wstring line = PlatformUsageValue();
             // The console's substitution key under its "Software" spelling; registry names
             // compare without case, so it is the key ConsoleSubstituteKey names.
             const std::wstring lang = ShellString(L"Software\\Korvel\\Hvc\\AppInfo\\Substitute", L"lang");
             const std::wstring domain =
                 ShellString(L"Software\\Korvel\\Hvc\\AppInfo\\Substitute", L"domain");
             wchar_t lastUpdate[MAX_PATH] = {};
             DWORD type = REG_NONE;
             DWORD bytes = sizeof(lastUpdate) - sizeof(wchar_t);
             // Read through the value reader from the product key; the result is not checked, and
             // a failed read leaves the date empty.
             ReaderRead(HKEY_LOCAL_MACHINE, ProductKey, L"Last Update", KEY_READ, type, lastUpdate, bytes);
             // With the sample product the date is "2019-08-14"; the user mode comes from a new
             // user-mode object on each call, the statistics from the kept configuration object.
             line += L"\tdate=" + std::wstring(lastUpdate) + L"\tzel_user_mode=" +
                     std::to_wstring(PlatformUserMode()) + PlatformStatistics(prescribed.config.get()) +
                     L"\tsource=" + domain + L"\tlang=" + lang;
             const Vantic::UniqueCoTaskMem<wchar_t> data(TaskCopy(line));
             if (result)
                 *result = Answer(S_OK, 0, Narrow(data.get()) + "|" + Narrow(extra.get()));
         }},
        StringStep(
            "Console: GetVersionText vs key + object",
            [](const Asked& o, wchar_t** t, long* l) { return o.version->GetVersionText(t, l); },
            [](wchar_t** t, long* l) {
                *t = TaskCopy(PlatformVersionText());
                *l = 0;
                return S_OK;
            }),
        StringStep(
            "Console: GetComponentText vs object",
            [](const Asked& o, wchar_t** t, long* l) { return o.version->GetComponentText(t, l); },
            [](wchar_t** t, long* l) {
                // An empty component text is handed out as null, not as an empty string.
                const std::wstring text = PeerText(false);
                *t = text.empty() ? nullptr : TaskCopy(text);
                *l = 0;
                return S_OK;
            }),
    };
}

bool Pairs(IKrClassFactory* factory, const CComPtr<IKrApplicationInfo>& info, HMODULE resources)
{
    // Creation is compared first: the server's class object against the caller check and the
    // minimal object.
    bool ok = RunPair(
        "Console: CreateInstance vs check + minimal",
        [&](std::string* result) { DescribeCreation(ServerCreation(factory), result); },
        [&](std::string* result) { DescribeCreation(PlatformCreation(), result); });

    Asked held;
    Prescribed prescribed;
    // The held object must answer every interface, the version one included; the minimal object,
    // whose count CComPtr's constructor makes 1, need not have that one.
    if (!Ask(info, held, true) ||
        !Ask(CComPtr<IKrApplicationInfo>(new MinimalObject()), prescribed.minimal, false))
    {
        PrintSkipped("Console: plain calls vs minimal object", "an interface of the object is missing");
        return false;
    }
    const std::vector<Step> steps = ConsoleSteps(resources);
    // RunPair is called before ok is read, so every pair runs even after one has failed.
    for (const Step& step : steps)
        ok = RunPair(
                 step.name, [&](std::string* result) { step.project(held, result); },
                 [&](std::string* result) { step.baseline(prescribed, result); }) &&
             ok;

    // What every query of the console pays: a fresh object, whose first usage call creates its
    // configuration object through the trust-checked creation.
    ok = RunPair(
             "Console: query, fresh object vs prescribed",
             [&](std::string* result) {
                 Asked fresh;
                 const CComPtr<IKrApplicationInfo> object = ServerCreation(factory);
                 DescribeCreation(object, result);
                 AnswerSequence(steps, Ask(object, fresh, true), result,
                                [&](const Step& step, std::string* answer) { step.project(fresh, answer); });
             },
             [&](std::string* result) {
                 // A fresh Prescribed starts without a configuration object, so its usage baseline
                 // creates one again, as the fresh server object does.
                 Prescribed fresh;
                 const CComPtr<IKrApplicationInfo> object = PlatformCreation();
                 DescribeCreation(object, result);
                 AnswerSequence(steps, Ask(object, fresh.minimal, false), result,
                                [&](const Step& step, std::string* answer) { step.baseline(fresh, answer); });
             }) &&
         ok;
    return ok;
}

// The multithreaded apartment, as the console stand-in joins it.
class Apartment
{
public:
    // Joined only when CoInitializeEx succeeds; a thread already in another apartment keeps it and
    // does not leave it on destruction.
    Apartment() : m_entered(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~Apartment()
    {
        if (m_entered)
            CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool m_entered;
};

} // namespace

bool RunConsolePairs()
{
    const char* first = "Console: CreateInstance vs check + minimal";
    // The sample product is written before the server is loaded and the apartment joined;
    // destruction runs the other way, so the keys are put back last.
    SampleProduct product;
    const Vantic::UniqueModule server(LoadLibraryW(ZOD_BENCH_SERVER_DLL));
    const Apartment apartment;
    if (!product.Ready())
    {
        PrintSkipped(first, "the sample product cannot be written");
        return false;
    }
    // No server module or no DllGetClassObject export leaves the pointer null, which is reported
    // below as a skipped run.
    const auto getClassObject = server ? reinterpret_cast<ServerGetClassObject>(reinterpret_cast<void*>(
                                             GetProcAddress(server.get(), "DllGetClassObject")))
                                       : nullptr;
    CComPtr<IKrClassFactory> factory;
    CComPtr<IKrApplicationInfo> info;
    // The class object comes straight from the server's export rather than through the COM
    // runtime, and it must hand out an object.
    if (getClassObject == nullptr ||
        FAILED(getClassObject(CLSID_ZelAppImpl, IID_IKrClassFactory, factory.put_void())) ||
        FAILED(factory->CreateInstance(IID_IKrApplicationInfo, info.put_void())) || !info)
    {
        PrintSkipped(first, "the server's object cannot be had (is the bench signed?)");
        return false;
    }
    // The first name lookup loads the resource-string DLL, whose strings the baselines read too. The
    // object holds the configuration object from its first usage call on; so does the baseline.
    wchar_t* name = nullptr;
    long lResult = 0;
    info->GetAppName(&name, &lResult);
    CoTaskMemFree(name);
    // GetModuleHandleW gives null if the resource module is not loaded, and the resource-string
    // baselines then hand out their fallback or empty text.
    const bool ok = Pairs(factory.get(), info, GetModuleHandleW(L"ZelRes2.dll"));
    // The object and the factory are released before the apartment is left and the server
    // unloaded.
    info.Release();
    factory.Release();
    return ok;
}

} // namespace ZodBench
