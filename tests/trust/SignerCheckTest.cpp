/*
 * Tests the signer check, both end to end through VerifyFileSigner over a table of sample files
 * and list sets, and through the pieces it is built from: signer signature verification, chain
 * building with and without revocation requests, root thumbprint, serial and name lists, signing
 * time from time stamps and counter-signatures, and a bounded DER reader. A ListSet carries the
 * four lists VerifyFileSigner takes, and each case overrides only the list it tests. SignerOf
 * opens a signed file and finds signer 0's certificate in the file's own store, and the signature,
 * chain and signing-time tests all start from it. FakeSigner and FakeChain build platform
 * structures by hand, so cases the sample files cannot produce reach the functions directly.
 */
#include "trust/SignedFile.h"
#include "trust/SignerCheck.h"
#include "trust/TimeStampCheck.h"
#include "trust/TrustList.h"

#include "TrustTestFiles.h"
#include "tests/support/PlatformLimit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace CodeTrust;

namespace
{

// A default ListSet holds the built-in lists. A case changes one member, so every other list stays
// as the check normally sees it.
struct ListSet
{
    const wchar_t* const* names = BuiltInSignerNames;
    const BYTE* const* thumbprints = BuiltInRootThumbprints;
    // Only this many entries of thumbprints are read. The cases show that a count of 0 accepts any
    // root, just as a null list does.
    DWORD thumbprintCount = BuiltInRootThumbprintCount;
    const wchar_t* const* serials = BuiltInDeniedSerials;
};

// Every list is absent: null names, thumbprints and serials, with count 0. The cases show this
// accepts any name, root and serial, so only the signature and the chain decide.
ListSet AnyList()
{
    return ListSet{nullptr, nullptr, 0, nullptr};
}

// Passes a case's path and lists through unchanged, so a table row judges a file exactly as a
// direct call would.
bool Verify(const std::wstring& path, const ListSet& lists)
{
    return VerifyFileSigner(path.c_str(), lists.names, lists.thumbprints, lists.thumbprintCount,
                            lists.serials);
}

// A copy of a signed PE file with one byte of its image changed after signing.
std::wstring TamperedCopy(const ZodTest::TempFolder& folder)
{
    // Starts from the trusted sample, which carries a known text marker, so the changed byte lies
    // inside the signed image.
    std::string bytes = ReadBytes(TestFile(L"trusted.dll"));
    size_t at = bytes.find("ZOD-SAMPLE-MARKER");
    EXPECT_NE(std::string::npos, at);
    // Flipping one bit changes a single byte and keeps the file's length, so the file still opens
    // as a signed PE file.
    bytes[at + 4] ^= 0x01;
    std::wstring path = folder / L"tampered.dll";
    WriteBytes(path, bytes);
    return path;
}

// A present but empty list: its first entry is the terminator. A null pointer instead would accept
// any name.
const wchar_t* const NoNames[] = {nullptr};
// Denial lists are serial texts ended by a null entry. DeniedLower and DeniedUpper hold the same
// digits in two letter cases. DeniedOther holds a text differing in its last digit and the
// byte-reversed form, and neither is expected to deny.
const wchar_t* const DeniedLower[] = {L"0102", L"7a3c11d0e5", nullptr};
const wchar_t* const DeniedUpper[] = {L"7A3C11D0E5", nullptr};
const wchar_t* const DeniedOther[] = {L"7a3c11d0e6", L"e5d0113c7a", nullptr};

TEST(SignerCheck, JudgesFilesAgainstTheListSet)
{
    // Holds the tampered copy and gives the missing file's path. It lives until every case has
    // run.
    ZodTest::TempFolder folder;
    // Listing only this root must refuse a file whose chain ends at the built-in root.
    std::vector<BYTE> otherRoot = PkiThumbprint(L"otherroot");
    const BYTE* otherRootOnly[] = {otherRoot.data()};

    ListSet anyName;
    anyName.names = nullptr;
    ListSet noName;
    noName.names = NoNames;
    ListSet unlistedRoot;
    unlistedRoot.thumbprints = otherRootOnly;
    unlistedRoot.thumbprintCount = 1;
    ListSet anyRootByCount;
    anyRootByCount.thumbprints = otherRootOnly;
    // The list pointer stays non-null while the count is 0, so the count alone makes any root
    // acceptable.
    anyRootByCount.thumbprintCount = 0;
    ListSet anyRootAbsent;
    anyRootAbsent.thumbprints = nullptr;
    ListSet deniedLower;
    deniedLower.serials = DeniedLower;
    ListSet deniedUpper;
    deniedUpper.serials = DeniedUpper;
    ListSet deniedOther;
    deniedOther.serials = DeniedOther;

    // Each row gives a label shown on failure, a file, the lists to use and the expected verdict.
    struct Case
    {
        const char* what;
        std::wstring path;
        ListSet lists;
        bool expected;
    } cases[] = {
        {"trusted signer", TestFile(L"trusted.dll"), ListSet(), true},
        {"trusted signer with a time stamp", TestFile(L"trusted-ts.dll"), ListSet(), true},
        {"unsigned", TestFile(L"..\\trust_sample.dll"), ListSet(), false},
        {"image changed after signing", TamperedCopy(folder), ListSet(), false},
        {"broken signature value", TestFile(L"broken.dll"), ListSet(), false},
        {"signer name not listed", TestFile(L"unlisted.dll"), ListSet(), false},
        {"absent name list accepts any name", TestFile(L"unlisted.dll"), anyName, true},
        {"empty name list accepts none", TestFile(L"trusted.dll"), noName, false},
        {"root not listed", TestFile(L"trusted.dll"), unlistedRoot, false},
        {"thumbprint count 0 accepts any root", TestFile(L"trusted.dll"), anyRootByCount, true},
        {"absent thumbprint list accepts any root", TestFile(L"trusted.dll"), anyRootAbsent, true},
        {"untrusted root, any list", TestFile(L"otherleaf.dll"), AnyList(), false},
        {"partial chain, any list", TestFile(L"orphan.dll"), AnyList(), false},
        {"serial denied in lower case", TestFile(L"trusted.dll"), deniedLower, false},
        {"serial denied in upper case", TestFile(L"trusted.dll"), deniedUpper, false},
        {"other serials denied", TestFile(L"trusted.dll"), deniedOther, true},
        {"server authentication usage only", TestFile(L"serverauth.dll"), ListSet(), false},
        // The check asks for no revocation status, so an out-of-reach CRL does not matter.
        {"signer whose CRL cannot be reached", TestFile(L"revocable.dll"), ListSet(), true},
        {"expired leaf without time stamp", TestFile(L"expired.dll"), ListSet(), false},
        {"expired leaf, time stamp inside its validity", TestFile(L"expired-ts.dll"), ListSet(), true},
        {"expired leaf, counter-signature inside its validity", TestFile(L"expired-cs.dll"), ListSet(), true},
        {"trusted signer with a counter-signature", TestFile(L"trusted-cs.dll"), ListSet(), true},
        // A time stamp that does not prove itself leaves the expired signer judged at the current time.
        {"time stamp of an authority outside the store", TestFile(L"expired-ts-foreign.dll"), ListSet(),
         false},
        {"counter-signature of an authority outside the store", TestFile(L"expired-cs-foreign.dll"),
         ListSet(), false},
        {"time stamp copied from another file", TestFile(L"expired-ts-copied.dll"), ListSet(), false},
        {"counter-signature copied from another file", TestFile(L"expired-cs-copied.dll"), ListSet(), false},
        {"time stamp whose time was changed", TestFile(L"expired-ts-altered.dll"), ListSet(), false},
        {"counter-signature whose time was changed", TestFile(L"expired-cs-altered.dll"), ListSet(), false},
        {"time-stamp token that does not decode", TestFile(L"badtoken.dll"), ListSet(), false},
        {"detached signature", TestFile(L"detached.p7s"), AnyList(), false},
        {"Base64 signature", TestFile(L"base64.p7s"), AnyList(), false},
        {"missing file", folder / L"missing.dll", AnyList(), false},
        {"empty path", L"", AnyList(), false},
    };
    // A failing row does not stop the loop, and the label names the row that disagreed.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Verify(c.path, c.lists)) << c.what;
    // A null path with every list absent must still give false.
    EXPECT_FALSE(VerifyFileSigner(nullptr, nullptr, nullptr, 0, nullptr));
}

TEST(SignerCheck, SecondSignerCanPassAlone)
{
    ZOD_PLATFORM_LIMIT("this crypt32 cannot decode a message with two signers (CryptMsgUpdate fails "
                       "with E_INVALIDARG), so no such file opens here");
    // two.dll: the unlisted signer first, the trusted one second; forged.dll breaks the second.
    internal::SignedFile probe;
    // Opening the file and counting its signers first shows that the verdicts below rest on a
    // message that really holds two signers.
    ASSERT_TRUE(probe.Open(TestFile(L"two.dll").c_str()));
    DWORD count = 0;
    ASSERT_TRUE(probe.SignerCount(count));
    EXPECT_EQ(2u, count);
    // This passes only if the check looks beyond the first signer. forged.dll then shows that a
    // broken second signer is not accepted.
    EXPECT_TRUE(Verify(TestFile(L"two.dll"), ListSet()));
    EXPECT_FALSE(Verify(TestFile(L"forged.dll"), ListSet()));
}

// The certificate of signer 0 of a signed file, found in its own signature.
struct SignerOf
{
    // If opening the file or fetching signer 0's info fails, the constructor returns early and
    // leaves certificate null. Each test asserts on that before using it.
    explicit SignerOf(const std::wstring& path)
    {
        if (!file.Open(path.c_str()) ||
            internal::GetSignerInfo(file.Message(), 0, info) != internal::FetchResult::Ok)
            return;
        // The certificate is looked up in the file's own store from signer 0's info. owned holds
        // it, and certificate is the plain pointer the calls take.
        owned = internal::FindSignerCertificate(file.Store(), info.get());
        certificate = owned.get();
    }
    // Declared first, so the file is built before, and destroyed after, the info and certificate
    // taken from it.
    internal::SignedFile file;
    Vantic::UniqueHeapMem<CMSG_SIGNER_INFO> info;
    Vantic::UniqueCertContext owned;
    PCCERT_CONTEXT certificate = nullptr;
};

TEST(SignerCheck, SignerSignatureIsVerifiedWithItsCertificate)
{
    SignerOf trusted(TestFile(L"trusted.dll"));
    SignerOf broken(TestFile(L"broken.dll"));
    SignerOf unlisted(TestFile(L"unlisted.dll"));
    ASSERT_NE(nullptr, trusted.certificate);
    ASSERT_NE(nullptr, broken.certificate);
    ASSERT_NE(nullptr, unlisted.certificate);

    // The message's own signer 0 with its own certificate passes. Each line below changes one
    // input and must fail.
    EXPECT_TRUE(VerifySignerSignature(trusted.file.Message(), 0, trusted.certificate));
    EXPECT_FALSE(VerifySignerSignature(broken.file.Message(), 0, broken.certificate));
    // Another certificate cannot stand in for the one that signed.
    EXPECT_FALSE(VerifySignerSignature(trusted.file.Message(), 0, unlisted.certificate));
    // A signer index beyond the message's signers must give false.
    EXPECT_FALSE(VerifySignerSignature(trusted.file.Message(), 1, trusted.certificate));
    EXPECT_FALSE(VerifySignerSignature(nullptr, 0, trusted.certificate));
}

// A chain that reports its revocation status as unknown or offline fails, however good the rest of
// it is. The revocable signer's CRL cannot be reached, so asking for its revocation status (from the
// cache only) gives such a chain; the same certificate's chain without that request passes.
TEST(SignerCheck, ChainWhoseRevocationIsUnknownOrOfflineIsRefused)
{
    SignerOf revocable(TestFile(L"revocable.dll"));
    ASSERT_NE(nullptr, revocable.certificate);
    // No revocation is requested here, so the CRL that cannot be reached plays no part.
    constexpr DWORD AsTheCheckBuilds =
        CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    // Cache-only revocation checking. Each case below adds which certificates have their
    // revocation asked for.
    constexpr DWORD CacheOnly = AsTheCheckBuilds | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
    // Either bit means the revocation could not be checked. The mask finds either one.
    constexpr DWORD Unchecked = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    auto chainOf = [&](DWORD flags) {
        return internal::BuildChainForUsage(revocable.certificate, nullptr, revocable.file.Store(),
                                            szOID_PKIX_KP_CODE_SIGNING, flags);
    };
    // Always uses the built-in roots, so only the chain's status differs between the calls.
    auto passes = [](PCCERT_CHAIN_CONTEXT chain) {
        return internal::ChainPassesSignerTests(chain, BuiltInRootThumbprints, BuiltInRootThumbprintCount);
    };

    // Built without a revocation request, the chain has no error bits and passes. It is the
    // baseline the later cases change.
    const Vantic::UniqueCertChain clean = chainOf(AsTheCheckBuilds);
    ASSERT_TRUE(clean);
    EXPECT_EQ(static_cast<DWORD>(CERT_TRUST_NO_ERROR), clean.get()->TrustStatus.dwErrorStatus);
    EXPECT_TRUE(passes(clean.get()));

    struct Case
    {
        const char* what;
        DWORD flags;
    } asked[] = {
        {"the signer's revocation asked for", CacheOnly | CERT_CHAIN_REVOCATION_CHECK_END_CERT},
        {"the whole chain's revocation asked for",
         CacheOnly | CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT},
    };
    for (const Case& c : asked)
    {
        SCOPED_TRACE(c.what);
        const Vantic::UniqueCertChain chain = chainOf(c.flags);
        ASSERT_TRUE(chain);
        // A non-zero AND needs at least one of the two bits, since the platform may report either.
        EXPECT_NE(0u, chain.get()->TrustStatus.dwErrorStatus & Unchecked);
        EXPECT_FALSE(passes(chain.get()));
    }

    // Each status alone, on the clean chain: the platform's policy need not refuse them itself.
    for (const DWORD status : {static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN),
                               static_cast<DWORD>(CERT_TRUST_IS_OFFLINE_REVOCATION), Unchecked})
    {
        SCOPED_TRACE(status);
        // A plain struct copy shares the clean chain's simple chains, and only its status word is
        // changed. That word alone then decides, and the copy is never freed.
        CERT_CHAIN_CONTEXT marked = *clean.get();
        marked.TrustStatus.dwErrorStatus = status;
        EXPECT_FALSE(passes(&marked));
    }
}

// The conversion's result is not checked. If it fails, every field stays zero and the comparisons
// fail.
SYSTEMTIME ToSystemTime(const FILETIME& time)
{
    SYSTEMTIME st = {};
    FileTimeToSystemTime(&time, &st);
    return st;
}

TEST(SignerCheck, SigningTimeComesOnlyFromATimeStampThatProvesItself)
{
    // The build stamps 1591000000: 2020-06-01 08:26:40 UTC.
    SYSTEMTIME stampTime = {2020, 6, 1, 1, 8, 26, 40, 0};
    // Every stamp or counter-signature that proves itself must give exactly this value.
    FILETIME stamped = {};
    ASSERT_TRUE(SystemTimeToFileTime(&stampTime, &stamped));
    // A zero FILETIME stands for no signing time found.
    const FILETIME none = {};
    struct Case
    {
        const wchar_t* file;
        FILETIME expected;
    } cases[] = {
        {L"trusted-ts.dll", stamped},
        {L"trusted-cs.dll", stamped},
        {L"expired-ts.dll", stamped},
        {L"expired-cs.dll", stamped},
        {L"trusted.dll", none},
        {L"expired-ts-foreign.dll", none},
        {L"expired-cs-foreign.dll", none},
        {L"expired-ts-copied.dll", none},
        {L"expired-cs-copied.dll", none},
        {L"expired-ts-altered.dll", none},
        {L"expired-cs-altered.dll", none},
    };
    for (const Case& c : cases)
    {
        SignerOf signer(TestFile(c.file));
        ASSERT_NE(nullptr, signer.certificate) << c.file;
        // Seeding a non-zero value shows that the call writes zero itself when there is no usable
        // stamp.
        FILETIME time = {1, 1};
        // Stamps that do not prove themselves still return 0. They yield no time, not an error.
        EXPECT_EQ(0u, GetSigningTime(signer.file.Message(), 0, time)) << c.file;
        EXPECT_EQ(c.expected.dwLowDateTime, time.dwLowDateTime) << c.file;
        EXPECT_EQ(c.expected.dwHighDateTime, time.dwHighDateTime) << c.file;
    }

    // A token that does not decode fails the signer instead.
    SignerOf badToken(TestFile(L"badtoken.dll"));
    FILETIME time = {};
    // Unlike the files above, a token that does not decode gives a non-zero result.
    EXPECT_NE(0u, GetSigningTime(badToken.file.Message(), 0, time));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetSigningTime(nullptr, 0, time));
}

TEST(SignerCheck, DerReaderStaysInsideItsData)
{
    const BYTE nested[] = {0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x01, 0xAA, 0x05, 0x00};
    // Next yields one element per call from the front of the buffer and returns false once nothing
    // valid is left.
    internal::DerReader top(nested, sizeof(nested));
    internal::DerElement element;
    ASSERT_TRUE(top.Next(element));
    EXPECT_EQ(0x30, element.tag);
    EXPECT_EQ(8u, element.size);
    // A reader built from an element walks only that element's content. It stops at the sequence's
    // end even though the outer buffer holds more bytes.
    internal::DerReader inner(element);
    internal::DerElement child;
    ASSERT_TRUE(inner.Next(child));
    EXPECT_EQ(0x02, child.tag);
    EXPECT_EQ(0x05, child.content[0]);
    ASSERT_TRUE(inner.Next(child));
    EXPECT_EQ(0xAA, child.content[0]);
    EXPECT_FALSE(inner.Next(child)) << "the sequence ends where its length says";
    ASSERT_TRUE(top.Next(element));
    // The outer reader resumes after the whole sequence, so the nested elements are not read again
    // at this level.
    EXPECT_EQ(0u, element.length);
    EXPECT_FALSE(top.Next(element));

    // Each buffer must make the very first Next fail. The label names the length rule it breaks.
    struct Case
    {
        const char* what;
        std::vector<BYTE> data;
    } malformed[] = {
        {"length beyond the data", {0x04, 0x05, 0x01, 0x02}},
        {"long length beyond the data", {0x04, 0x82, 0x01, 0x00, 0x01}},
        {"long length without its bytes", {0x04, 0x82, 0x01}},
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
        {"length of more than four bytes", {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
        {"a lone tag", {0x30}},
    };
    for (const Case& c : malformed)
    {
        // A fresh reader for each case keeps an earlier failure from affecting the next one.
        internal::DerReader reader(c.data.data(), c.data.size());
        EXPECT_FALSE(reader.Next(element)) << c.what;
    }
}

// A counter-signer's authenticated attributes holding signing-time values as encoded.
struct FakeSigner
{
    // values owns the bytes, blobs point into values, and attributes point into blobs. None of
    // these vectors may grow after construction, or the pointers would go stale.
    explicit FakeSigner(std::vector<std::string> encodings) : values(std::move(encodings))
    {
        for (std::string& v : values)
        {
            // Points into a string held by values, which is not resized afterwards.
            blobs.push_back({static_cast<DWORD>(v.size()), reinterpret_cast<BYTE*>(v.data())});
        }
        // blobs is complete before this loop takes element addresses, so a reallocation cannot
        // move them.
        for (CRYPT_ATTR_BLOB& blob : blobs)
            attributes.push_back({const_cast<LPSTR>("1.2.840.113549.1.9.5"), 1, &blob});
        info.AuthAttrs.cAttr = static_cast<DWORD>(attributes.size());
        info.AuthAttrs.rgAttr = attributes.data();
    }
    std::vector<std::string> values;
    std::vector<CRYPT_ATTR_BLOB> blobs;
    std::vector<CRYPT_ATTRIBUTE> attributes;
    // Only the authenticated attributes are set. Every other field stays zero.
    CMSG_SIGNER_INFO info = {};
};

std::string UtcTime(const char* text)
{
    // Puts a fixed two-byte header in front of the text, giving the encoded form an attribute
    // holds.
    return std::string("\x17\x0d", 2) + text;
}

TEST(SignerCheck, ReadsTwoDigitYearsOfUtcTime)
{
    struct Case
    {
        std::vector<std::string> encodings;
        WORD year, month, day, hour, minute, second;
    } cases[] = {
        {{UtcTime("691231235959Z")}, 2069, 12, 31, 23, 59, 59},
        {{UtcTime("700101000000Z")}, 1970, 1, 1, 0, 0, 0},
        {{UtcTime("200601082640Z")}, 2020, 6, 1, 8, 26, 40},
        // A GeneralizedTime (17 bytes) is passed over for the UTCTime after it.
        {{std::string("\x18\x0f", 2) + "20350101000000Z", UtcTime("491231235959Z")},
         2049,
         12,
         31,
         23,
         59,
         59},
    };
    // The rows pin the two-digit-year window: 69 reads as 2069 and 70 as 1970.
    for (const Case& c : cases)
    {
        FakeSigner signer(c.encodings);
        FILETIME time = {};
        // The first usable UTCTime decides. A GeneralizedTime before it does not stop the search.
        ASSERT_EQ(0u, ReadSigningTimeAttribute(&signer.info, time));
        SYSTEMTIME st = ToSystemTime(time);
        EXPECT_EQ(c.year, st.wYear);
        EXPECT_EQ(c.month, st.wMonth);
        EXPECT_EQ(c.day, st.wDay);
        EXPECT_EQ(c.hour, st.wHour);
        EXPECT_EQ(c.minute, st.wMinute);
        EXPECT_EQ(c.second, st.wSecond);
    }
}

TEST(SignerCheck, GeneralizedTimeAloneLeavesNoSigningTime)
{
    // Its only value is a GeneralizedTime, which is skipped. The call succeeds and the time stays
    // zero.
    FakeSigner signer({std::string("\x18\x0f", 2) + "20200601000000Z"});
    FILETIME time = {};
    EXPECT_EQ(0u, ReadSigningTimeAttribute(&signer.info, time));
    EXPECT_EQ(0u, time.dwLowDateTime | time.dwHighDateTime);
    // A null signer info is an invalid parameter.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ReadSigningTimeAttribute(nullptr, time));
}

// Returns null if the file does not parse. Otherwise the caller frees the context with
// CertFreeCertificateContext.
PCCERT_CONTEXT LoadCertificate(const wchar_t* name)
{
    std::string der = ReadBytes(PkiFile(name));
    return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                        static_cast<DWORD>(der.size()));
}

// Chain contexts built here: the platform never returns a lower-quality chain context whose
// root differs from the main chain's, so that walk is tested with contexts of our own.
struct FakeChain
{
    // One element is wired into one simple chain inside one context. Every pointer refers into
    // this object, so it must not be copied or moved after its context is used.
    explicit FakeChain(PCCERT_CONTEXT root)
    {
        element.cbSize = sizeof(element);
        element.pCertContext = root;
        elements[0] = &element;
        simple.cbSize = sizeof(simple);
        // A null root gives a simple chain with no elements, which the empty context below relies
        // on.
        simple.cElement = root != nullptr ? 1 : 0;
        simple.rgpElement = elements;
        chains[0] = &simple;
        context.cbSize = sizeof(context);
        context.cChain = 1;
        context.rgpChain = chains;
    }
    CERT_CHAIN_ELEMENT element = {};
    PCERT_CHAIN_ELEMENT elements[1] = {};
    CERT_SIMPLE_CHAIN simple = {};
    PCERT_SIMPLE_CHAIN chains[1] = {};
    CERT_CHAIN_CONTEXT context = {};
};

TEST(SignerCheck, RootMayBeFoundInALowerQualityChain)
{
    PCCERT_CONTEXT root = LoadCertificate(L"root.der");
    PCCERT_CONTEXT otherRoot = LoadCertificate(L"otherroot.der");
    ASSERT_NE(nullptr, root);
    ASSERT_NE(nullptr, otherRoot);
    std::vector<BYTE> rootHash = PkiThumbprint(L"root");
    const BYTE* rootOnly[] = {rootHash.data()};

    // main's own root is the unlisted one, so searching its simple chains alone finds no listed
    // root.
    FakeChain main(otherRoot);
    FakeChain empty(nullptr);
    FakeChain lower(root);
    // The empty context comes first, so the walk must pass over a lower context without elements
    // before it reaches the listed root.
    PCCERT_CHAIN_CONTEXT lowers[] = {&empty.context, &lower.context};
    main.context.cLowerQualityChainContext = 2;
    main.context.rgpLowerQualityChainContext = lowers;

    bool found = false;
    // This searches only main's own simple chains. ChainHasTrustedRoot also walks the
    // lower-quality contexts.
    EXPECT_EQ(0u, SimpleChainsHaveTrustedRoot(&main.context, found, rootOnly, 1));
    EXPECT_FALSE(found);
    EXPECT_EQ(0u, ChainHasTrustedRoot(&main.context, found, rootOnly, 1));
    EXPECT_TRUE(found);

    // Without that lower-quality context no listed root is seen.
    main.context.cLowerQualityChainContext = 1;
    // A count of 1 leaves only the empty lower context, and the one holding the listed root is out
    // of reach.
    EXPECT_EQ(0u, ChainHasTrustedRoot(&main.context, found, rootOnly, 1));
    EXPECT_FALSE(found);
    // An absent list accepts any root.
    EXPECT_EQ(0u, ChainHasTrustedRoot(&empty.context, found, nullptr, 0));
    EXPECT_FALSE(found); // a chain without elements has no root to accept
    // With any root accepted, main's own root is enough.
    EXPECT_EQ(0u, ChainHasTrustedRoot(&main.context, found, nullptr, 0));
    EXPECT_TRUE(found);
    // A null chain is an invalid parameter.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), ChainHasTrustedRoot(nullptr, found, rootOnly, 1));

    CertFreeCertificateContext(root);
    CertFreeCertificateContext(otherRoot);
}

TEST(SignerCheck, ThumbprintListMatchesWholeEntries)
{
    std::vector<BYTE> root = PkiThumbprint(L"root");
    std::vector<BYTE> other = PkiThumbprint(L"otherroot");
    // The null first entry shows null entries are passed over, and the root in last place shows
    // the scan runs to the count.
    const BYTE* list[] = {nullptr, other.data(), root.data()};
    EXPECT_TRUE(IsThumbprintInList(root.data(), 20, list, 3));
    EXPECT_FALSE(IsThumbprintInList(root.data(), 20, list, 2)); // only the first count entries
    // A null list with a non-zero count accepts, just as a count of 0 does.
    EXPECT_TRUE(IsThumbprintInList(root.data(), 20, nullptr, 3));
    EXPECT_TRUE(IsThumbprintInList(root.data(), 20, list, 0));
    std::vector<BYTE> longer = root;
    longer.push_back(0);
    // The root's bytes with one extra byte must not match, so the length takes part in the
    // comparison.
    EXPECT_FALSE(IsThumbprintInList(longer.data(), 21, list, 3));
}

TEST(SignerCheck, SerialTextIsMostSignificantByteFirst)
{
    const BYTE held[] = {0x01, 0xAB}; // least significant byte first
    const wchar_t* const denied[] = {L"AB01", nullptr};
    const wchar_t* const reversed[] = {L"01ab", nullptr};
    const wchar_t* const none[] = {nullptr};
    // The text is built from the last byte first: 0xAB then 0x01 gives AB01.
    EXPECT_TRUE(IsSerialDenied(held, 2, denied));
    // 01ab fails on byte order, not letter case, since the lower-case list also denies in the
    // table test.
    EXPECT_FALSE(IsSerialDenied(held, 2, reversed));
    EXPECT_FALSE(IsSerialDenied(held, 2, none));
    EXPECT_FALSE(IsSerialDenied(held, 2, nullptr));
    // A serial of zero length matches no entry.
    EXPECT_FALSE(IsSerialDenied(held, 0, denied));
    const BYTE small[] = {0x05, 0x0A};
    const wchar_t* const padded[] = {L"0a05", nullptr};
    // Reversed, the bytes give 0A05. Each byte is two hex digits, so the leading zero of 0a is
    // kept.
    EXPECT_TRUE(IsSerialDenied(small, 2, padded));
}

TEST(SignerCheck, SignerNameIsTheDisplayName)
{
    PCCERT_CONTEXT trusted = LoadCertificate(L"trusted.der");
    PCCERT_CONTEXT unlisted = LoadCertificate(L"unlisted.der");
    ASSERT_NE(nullptr, trusted);
    ASSERT_NE(nullptr, unlisted);
    // The same name in upper case still matches, so the comparison ignores case.
    const wchar_t* const upper[] = {L"KORVEL, INC.", nullptr};
    bool matched = true;
    EXPECT_EQ(0u, MatchesSignerName(trusted, matched, BuiltInSignerNames));
    EXPECT_TRUE(matched);
    EXPECT_EQ(0u, MatchesSignerName(trusted, matched, upper));
    EXPECT_TRUE(matched);
    // A name not in the list gives both a non-zero result and matched false.
    EXPECT_NE(0u, MatchesSignerName(unlisted, matched, BuiltInSignerNames));
    EXPECT_FALSE(matched);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), MatchesSignerName(nullptr, matched, nullptr));
    // A null name is in no present list, while a null list accepts any name, including a null one.
    EXPECT_FALSE(IsNameInList(nullptr, BuiltInSignerNames));
    EXPECT_TRUE(IsNameInList(nullptr, nullptr));
    CertFreeCertificateContext(trusted);
    CertFreeCertificateContext(unlisted);
}

} // namespace
