// Times the hot paths of the libraries against the platform work they cannot avoid.
// Absolute times on shared machines are noise; read the ratios.
#include "bench/Harness.h"
#include "bench/Pairs.h"

// With an argument, only the pairs whose name contains it run.
int main(int argc, char** argv)
{
    ZodBench::SetFilter(argc > 1 ? argv[1] : nullptr);
    ZodBench::PrintHeader();
    bool ok = true;
    for (bool (*run)() : {ZodBench::RunScramblerPair, ZodBench::RunMd5Pair, ZodBench::RunRegistryPairs,
                          ZodBench::RunFileLoggerPairs, ZodBench::RunSignerPair, ZodBench::RunConsolePairs})
        ok = run() && ok;
    return ok ? 0 : 1;
}
