// The platform work that the signer check is prescribed, done directly: the baseline of every pair
// whose project side checks a signer.
#pragma once

namespace ZodBench
{

// The first signer of path judged against the built-in lists: its embedded signature, signer and
// certificate, the name, the signing-time attributes, the chain, its root, the chain policy and
// the file's own verification. True when every step passes.
bool PlatformSignerCheck(const wchar_t* path);

} // namespace ZodBench
