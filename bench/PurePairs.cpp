// The scrambler and the MD5 tag over 1 MiB.
#include "bench/Harness.h"
#include "bench/Pairs.h"

#include "foundation/ValueScrambler.h"
#include "foundation/Md5.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace ZodBench
{

namespace
{

// 1 MiB, the amount both sides of each pair process per call.
constexpr uint32_t DataSize = 1 << 20;

std::vector<uint8_t> TestData()
{
    std::vector<uint8_t> data(DataSize);
    // This is a xorshift32 generator. A fixed nonzero seed keeps it from sticking at zero and
    // gives every run and both sides the same bytes. Only the low byte of each state is kept.
    uint32_t x = 0x2545F491;
    for (uint8_t& b : data)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return data;
}

std::string AsResult(const uint8_t* bytes, size_t count)
{
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// The scrambler's construction (RC4 with a plaintext feedback byte, one round) written
// plainly, all of its state in locals.
void ScrambleWithLocals(const uint8_t* key, int keyLength, const uint8_t* input, uint8_t* output,
                        uint32_t count)
{
    uint8_t s[256];
    for (int k = 0; k < 256; ++k)
        s[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    // The key repeats through k % keyLength, so keyLength must be positive.
    for (int k = 0; k < 256; ++k)
    {
        j = static_cast<uint8_t>(j + s[k] + key[k % keyLength]);
        std::swap(s[k], s[j]);
    }
    uint8_t i = 0;
    j = 0;
    // Each call yields one keystream byte. i and j wrap at 256 because they are uint8_t.
    auto next = [&] {
        ++i;
        const uint8_t a = s[i];
        j += a;
        const uint8_t b = s[j];
        s[j] = a;
        s[i] = b;
        return s[static_cast<uint8_t>(a + b)];
    };
    // One keystream byte is drawn before any data to seed the feedback.
    uint8_t feedback = next();
    for (uint32_t n = 0; n < count; ++n)
    {
        // The feedback is the XOR of that seed with every input byte so far. Each output byte is
        // ((mask ^ feedback) + addend) mod 256, which uses two keystream bytes per data byte.
        feedback ^= input[n];
        const uint8_t mask = next();
        const uint8_t addend = next();
        output[n] = static_cast<uint8_t>((mask ^ feedback) + addend);
    }
}

class CryptProvider
{
public:
    CryptProvider()
    {
        // CRYPT_VERIFYCONTEXT needs no key container. On failure the handle stays 0, which
        // RunMd5Pair checks before running.
        if (!CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
            m_provider = 0;
    }
    ~CryptProvider()
    {
        if (m_provider != 0)
            CryptReleaseContext(m_provider, 0);
    }
    CryptProvider(const CryptProvider&) = delete;
    CryptProvider& operator=(const CryptProvider&) = delete;

    HCRYPTPROV get() const { return m_provider; }

private:
    HCRYPTPROV m_provider = 0;
};

bool PlatformMd5(HCRYPTPROV provider, const uint8_t* data, uint32_t length, uint8_t digest[16])
{
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider, CALG_MD5, 0, 0, &hash))
        return false;
    // The size is in and out, so the final check confirms a full 16-byte digest came back.
    DWORD size = 16;
    const bool ok =
        CryptHashData(hash, data, length, 0) && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    CryptDestroyHash(hash);
    return ok && size == 16;
}

} // namespace

bool RunScramblerPair()
{
    const std::vector<uint8_t> input = TestData();
    std::vector<uint8_t> projectOut(DataSize), baselineOut(DataSize);
    const auto* key =
        reinterpret_cast<const uint8_t*>(Vantic::ScramblerKeyTable[Vantic::ScramblerKeyRegistry]);
    return RunPair(
        "scrambler 1 MiB vs same with locals",
        [&](std::string* result) {
            // Built on every call, as the baseline redoes its key schedule on every call.
            Vantic::CValueScrambler scrambler(key, Vantic::ScramblerKeyLength, 1);
            // Zeroing on failure keeps bytes from an earlier call from being reported as this
            // call's result.
            if (scrambler.Encrypt(input.data(), projectOut.data(), DataSize) != 1)
                projectOut.assign(DataSize, 0);
            if (result)
                *result = AsResult(projectOut.data(), DataSize);
        },
        [&](std::string* result) {
            ScrambleWithLocals(key, Vantic::ScramblerKeyLength, input.data(), baselineOut.data(), DataSize);
            if (result)
                *result = AsResult(baselineOut.data(), DataSize);
        });
}

bool RunMd5Pair()
{
    CryptProvider provider;
    if (provider.get() == 0)
    {
        PrintSkipped("MD5 tag 1 MiB vs CryptHashData", "no crypt provider");
        return false;
    }
    const std::vector<uint8_t> input = TestData();
    return RunPair(
        "MD5 tag 1 MiB vs CryptHashData",
        [&](std::string* result) {
            uint8_t digest[16] = {};
            // Only a return of 0 fills the result. Otherwise it stays empty, and RunPair will not
            // time the pair.
            const int rc = Vantic::Md5Digest(input.data(), DataSize, digest, sizeof(digest));
            if (result && rc == 0)
                *result = AsResult(digest, sizeof(digest));
        },
        [&](std::string* result) {
            uint8_t digest[16] = {};
            const bool ok = PlatformMd5(provider.get(), input.data(), DataSize, digest);
            if (result && ok)
                *result = AsResult(digest, sizeof(digest));
        });
}

} // namespace ZodBench
