// Second process of the trust list tests: installs a candidate trust list.
// Exit code 0 when it was installed, 1 when not, 2 on a wrong command line.
#include "trust/TrustList.h"

#include <shellapi.h>

using namespace CodeTrust;

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2)
        return 2;
    int result = InstallTrustList(argv[1]) ? 0 : 1;
    LocalFree(argv);
    return result;
}
