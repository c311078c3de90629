// The measured pairs; each prints its own line(s) and returns false when a pair failed.
#pragma once

namespace ZodBench
{

bool RunScramblerPair();
bool RunMd5Pair();
bool RunRegistryPairs();
bool RunFileLoggerPairs();
bool RunSignerPair();
bool RunConsolePairs();

} // namespace ZodBench
