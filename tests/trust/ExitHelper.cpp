// Second process of the exit-order test. A singleton is made before the validation object, then
// the program ends normally; the singleton's destroy callback runs during the real exit, after the
// library's teardown, and writes what it sees to the report file named on the command line:
// "validation=<alive|gone> list=<alive|gone> signed=<answer> empty=<answer>".
#include "foundation/DestroyCallbacks.h"
#include "foundation/UniqueHandle.h"
#include "trust/ErrorCodes.h"
#include "trust/TrustCheck.h"
#include "trust/TrustList.h"
#include "trust/ValidationControl.h"

#include <shellapi.h>

#include <cwchar>
#include <string>

using namespace CodeTrust;

namespace
{

// Plain arrays: strings with destructors would be gone before the exit run.
wchar_t g_report[MAX_PATH];
wchar_t g_signedFile[MAX_PATH];
Vantic::DestroyCallbackNode g_earlierNode;

void DestroyEarlierSingleton()
{
    const std::wstring line =
        std::wstring(L"validation=") + (GetValidationControl() == nullptr ? L"gone" : L"alive") + L" list=" +
        (ProcessTrustList() == nullptr ? L"gone" : L"alive") + L" signed=" +
        std::to_wstring(IsFileTrusted(g_signedFile)) + L" empty=" + std::to_wstring(IsFileTrusted(L""));
    const Vantic::UniqueFile file(
        CreateFileW(g_report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file)
        WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written,
                  nullptr);
}

} // namespace

int main()
{
    int argc = 0;
    const Vantic::UniqueLocalMem<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv || argc != 3 || wcslen(argv.get()[1]) >= MAX_PATH || wcslen(argv.get()[2]) >= MAX_PATH)
        return 2;
    wcscpy(g_report, argv.get()[1]);
    wcscpy(g_signedFile, argv.get()[2]);

    Vantic::PushDestroyCallback(g_earlierNode, &DestroyEarlierSingleton);
    // Makes the validation object, pushed after the earlier singleton.
    return IsFileTrusted(g_signedFile) == TRUST_ANSWER_TRUSTED ? 0 : 3;
}
