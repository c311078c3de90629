// Stand-in of the suite's console: obtains the application-information object as the console
// does (class object for IKrClassFactory, then CreateInstance), calls every operation of every
// interface, prints each answer and frees every result as the ownership rules say.
// Exit code: 0 when the object was obtained, 1 when not.
#include "src/appinfo/AppInfoInterfaces.h"
#include "src/zelorbi/ZelMem.h"
#include "tests/support/Utf8.h"
#include "trust/KrClassFactory.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

namespace
{

// A string as the answer shows it: quoted, with line feeds and tabs visible, or (null).
std::string Shown(const wchar_t* text)
{
    // A null result prints as (null), so it can be told apart from an empty string, which prints
    // as "".
    if (text == nullptr)
        return "(null)";
    // The text is built wide and passed through ZodTest::Utf8 once at the end; for example L"a\nb"
    // is shown as "a\nb" in quotes, with the backslash and n as two visible characters.
    std::wstring shown = L"\"";
    for (const wchar_t* c = text; *c != L'\0'; ++c)
    {
        if (*c == L'\n')
            shown += L"\\n";
        else if (*c == L'\t')
            shown += L"\\t";
        else
            shown += *c;
    }
    return ZodTest::Utf8(shown + L"\"");
}

// One output line per call: the operation name padded to 44 columns and the HRESULT as eight hex
// digits. lResult is printed only when a pointer is given and the extra text only when it is
// non-empty. For example, Print("X", E_FAIL) yields X followed by hr=0x80004005.
void Print(const char* operation, HRESULT hr, const long* lResult = nullptr, const std::string& result = {})
{
    std::printf("%-44s hr=0x%08lX", operation, static_cast<unsigned long>(hr));
    if (lResult != nullptr)
        std::printf(" lResult=0x%08lX", static_cast<unsigned long>(*lResult));
    if (!result.empty())
        std::printf(" %s", result.c_str());
    std::printf("\n");
}

// Calls a string operation, prints its answer and frees the string.
template <typename Call> void StringAnswer(const char* operation, Call call)
{
    // Both outputs start as null and zero, so a call that fails without writing them prints (null)
    // and lResult=0x00000000.
    wchar_t* text = nullptr;
    long lResult = 0;
    const HRESULT hr = call(&text, &lResult);
    Print(operation, hr, &lResult, Shown(text));
    // The caller owns the returned string and frees it with the COM task allocator whatever the
    // HRESULT was; a null pointer is a no-op for CoTaskMemFree.
    CoTaskMemFree(text);
}

void AskApplicationInfo(IKrApplicationInfo* info)
{
    // Each string operation goes through StringAnswer, which prints the result and frees it in one
    // place.
    StringAnswer("IKrApplicationInfo::GetAppID", [&](wchar_t** t, long* l) { return info->GetAppID(t, l); });
    StringAnswer("IKrApplicationInfo::GetAppName",
                 [&](wchar_t** t, long* l) { return info->GetAppName(t, l); });
    StringAnswer("IKrApplicationInfo::GetAppIcon",
                 [&](wchar_t** t, long* l) { return info->GetAppIcon(t, l); });
    StringAnswer("IKrApplicationInfo::GetUninstallProgram",
                 [&](wchar_t** t, long* l) { return info->GetUninstallProgram(t, l); });
    {
        // The CLSID is zeroed first so StringFromGUID2 never formats uninitialized memory; 40
        // characters hold the 38-character braced form plus its terminator.
        CLSID helper = {};
        long lResult = 0;
        const HRESULT hr = info->GetUserHelperCLSID(&helper, &lResult);
        wchar_t text[40] = {};
        StringFromGUID2(helper, text, 40);
        Print("IKrApplicationInfo::GetUserHelperCLSID", hr, &lResult, ZodTest::Utf8(text));
    }
    {
        long lResult = 0;
        // CheckComponents has no output to free; only its HRESULT and lResult are shown.
        const HRESULT hr = info->CheckComponents(&lResult);
        Print("IKrApplicationInfo::CheckComponents", hr, &lResult);
    }
    {
        wchar_t* url = nullptr;
        wchar_t* version = nullptr;
        long lResult = 0;
        // The first argument is passed as null. Both returned strings belong to the caller and are
        // freed after printing.
        const HRESULT hr = info->GetUpdateInformation(nullptr, &url, &version, &lResult);
        Print("IKrApplicationInfo::GetUpdateInformation", hr, &lResult,
              "url=" + Shown(url) + " version=" + Shown(version));
        CoTaskMemFree(url);
        CoTaskMemFree(version);
    }
    {
        // count and records start empty, so a failed call prints count=0 and the loop below does
        // nothing.
        long count = 0;
        tagKRPRODUCT_INFO* records = nullptr;
        long lResult = 0;
        const HRESULT hr = info->GetProductInfo(&count, &records, &lResult);
        Print("IKrApplicationInfo::GetProductInfo", hr, &lResult, "count=" + std::to_string(count));
        // Records are walked only when the array is non-null, up to count. Each record's label and
        // value are freed before the array itself, because freeing the array first would lose
        // those pointers.
        for (long i = 0; records != nullptr && i < count; ++i)
        {
            std::printf("    record %ld: %s = %s\n", i, Shown(records[i].pwszLabel).c_str(),
                        Shown(records[i].pwszValue).c_str());
            CoTaskMemFree(records[i].pwszLabel);
            CoTaskMemFree(records[i].pwszValue);
        }
        CoTaskMemFree(records);
    }
    {
        wchar_t* data = nullptr;
        wchar_t* extra = nullptr;
        long lResult = 0;
        // Both usage strings are owned by the caller and freed after printing.
        const HRESULT hr = info->GetUsageData(&data, &extra, &lResult);
        Print("IKrApplicationInfo::GetUsageData", hr, &lResult,
              "data=" + Shown(data) + " extra=" + Shown(extra));
        CoTaskMemFree(data);
        CoTaskMemFree(extra);
    }
    {
        int first = 0;
        int second = 0;
        long lResult = 0;
        // The two integers are received but not printed; only the HRESULT and lResult appear.
        const HRESULT hr = info->GetExtraInfo(&first, &second, &lResult);
        Print("IKrApplicationInfo::GetExtraInfo", hr, &lResult);
    }
}

// Returns null when QueryInterface fails and prints that failure. On success the caller holds one
// reference and must Release it.
template <typename Interface> Interface* Query(IUnknown* object, REFIID iid, const char* name)
{
    Interface* out = nullptr;
    const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&out));
    if (FAILED(hr))
        Print((std::string("QueryInterface(") + name + ")").c_str(), hr);
    return out;
}

// The two action interfaces have the same one operation.
template <typename Action> void AskAction(IUnknown* object, REFIID iid, const char* name)
{
    auto* action = Query<Action>(object, iid, name);
    if (action == nullptr)
        return;
    int first = 0;
    int second = 0;
    long lResult = 0;
    // DoAction is always called with 1 as its first argument. The two integers it fills are not
    // printed.
    const HRESULT hr = action->DoAction(1, &first, &second, &lResult);
    Print((std::string(name) + "::DoAction").c_str(), hr, &lResult);
    action->Release();
}

// Does what the console does: it asks for the class object through IKrClassFactory rather than
// IClassFactory. Then every interface is asked in a fixed order, and the main object is released
// last. Returns 1 only when the class object or the instance could not be obtained.
int Run()
{
    IKrClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(CLSID_ZelAppImpl, CLSCTX_INPROC_SERVER, nullptr, IID_IKrClassFactory,
                                  reinterpret_cast<void**>(&factory));
    Print("CoGetClassObject(IKrClassFactory)", hr);
    if (FAILED(hr))
        return 1;
    IKrApplicationInfo* info = nullptr;
    hr = factory->CreateInstance(IID_IKrApplicationInfo, reinterpret_cast<void**>(&info));
    Print("IKrClassFactory::CreateInstance", hr);
    // The factory is no longer needed once CreateInstance has answered, so it is released before
    // the result is checked, on the failure path as well.
    factory->Release();
    if (FAILED(hr))
        return 1;

    AskApplicationInfo(info);
    AskAction<IKrRecentEventAction>(info, IID_IKrRecentEventAction, "IKrRecentEventAction");
    AskAction<IKrLogAction>(info, IID_IKrLogAction, "IKrLogAction");
    // Optional interfaces are queried from the application-information object; a missing one shows
    // as a failed QueryInterface line and is skipped.
    if (auto* version = Query<IKrVersion>(info, IID_IKrVersion, "IKrVersion"))
    {
        StringAnswer("IKrVersion::GetVersionText",
                     [&](wchar_t** t, long* l) { return version->GetVersionText(t, l); });
        StringAnswer("IKrVersion::GetComponentText",
                     [&](wchar_t** t, long* l) { return version->GetComponentText(t, l); });
        version->Release();
    }
    if (auto* info5 = Query<IKrApplicationInfo5>(info, IID_IKrApplicationInfo5, "IKrApplicationInfo5"))
    {
        // The reserved operations take no arguments; only their HRESULTs are printed.
        Print("IKrApplicationInfo5::Reserved1", info5->Reserved1());
        Print("IKrApplicationInfo5::Reserved2", info5->Reserved2());
        info5->Release();
    }
    // The main object is released after every interface queried from it has been released.
    info->Release();
    return 0;
}

} // namespace

int main()
{
    // COM runs in the multithreaded apartment; when initialization fails the exit code is 1 and
    // nothing is printed.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    const int code = Run();
    CoUninitialize();
    std::fflush(stdout);
    return code;
}
