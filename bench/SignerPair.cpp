// The signer check of a signed file against the platform's one verification of it.
#include "bench/BenchFiles.h"
#include "bench/Harness.h"
#include "bench/Pairs.h"

#include "trust/SignedFile.h"
#include "trust/SignerCheck.h"
#include "trust/TrustList.h"

#include <windows.h>

namespace ZodBench
{

bool RunSignerPair()
{
    const wchar_t* path = ZOD_BENCH_SIGNED_FILE;
    return RunPair(
        "VerifyFileSigner vs WinVerifyTrust",
        [&](std::string* result) {
            const bool trusted = CodeTrust::VerifyFileSigner(
                path, CodeTrust::BuiltInSignerNames, CodeTrust::BuiltInRootThumbprints,
                CodeTrust::BuiltInRootThumbprintCount, CodeTrust::BuiltInDeniedSerials);
            if (result && trusted)
                *result = "trusted";
        },
        [&](std::string* result) {
            // The platform's one verification of the file, as the signer check ends with it.
            const LONG status = CodeTrust::internal::VerifyFileTrust(path);
            if (result && status == ERROR_SUCCESS)
                *result = "trusted";
        });
}

} // namespace ZodBench
