/*
 * Binds the signer checks to the built-in list set. CheckOwnSignerTrust goes through
 * CheckSignerTrust, which may install a cabinet's trust list and check again, while
 * VerifyBuiltInSigner calls VerifyFileSigner directly.
 */
#include "trust/OwnSignerCheck.h"

#include "trust/CabinetTrust.h"
#include "trust/SignerCheck.h"
#include "trust/TrustList.h"

namespace CodeTrust
{

bool CheckOwnSignerTrust(const wchar_t* path)
{
    return CheckSignerTrust(path, BuiltInTrustListVersion, BuiltInSignerNames, BuiltInRootThumbprints,
                            BuiltInRootThumbprintCount, BuiltInDeniedSerials);
}

bool VerifyBuiltInSigner(const wchar_t* path)
{
    return VerifyFileSigner(path, BuiltInSignerNames, BuiltInRootThumbprints, BuiltInRootThumbprintCount,
                            BuiltInDeniedSerials);
}

} // namespace CodeTrust
