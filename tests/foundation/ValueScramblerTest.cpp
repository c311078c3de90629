/*
 * Tests CValueScrambler, which scrambles bytes under a key text and a rounds count and keeps its
 * stream state from call to call: fixed vectors, round trips, chunked calls, key and rounds
 * fallbacks and refused arguments. It also checks that ScramblerKeyTable holds the build's key
 * texts in braced GUID form and that Rc4State produces the RC4 keystream. The Scramble and
 * Descramble helpers build a new scrambler on each call.
 */
#include "foundation/ValueScrambler.h"

#include "foundation/ScramblerKeys.h"
#include "tests/support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Vantic;

namespace
{

using Bytes = std::vector<uint8_t>;
using ZodTest::FromHex;

Bytes Text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

// A new scrambler per call, so each result starts at the beginning of the stream; Encrypt and
// Decrypt return 1 on success.
Bytes Scramble(const char* key, int keyLength, int rounds, const Bytes& plain)
{
    CValueScrambler scrambler(reinterpret_cast<const uint8_t*>(key), keyLength, rounds);
    Bytes out(plain.size());
    EXPECT_EQ(1, scrambler.Encrypt(plain.data(), out.data(), static_cast<uint32_t>(plain.size())));
    return out;
}

Bytes Descramble(const char* key, int keyLength, int rounds, const Bytes& scrambled)
{
    CValueScrambler scrambler(reinterpret_cast<const uint8_t*>(key), keyLength, rounds);
    Bytes out(scrambled.size());
    EXPECT_EQ(1, scrambler.Decrypt(scrambled.data(), out.data(), static_cast<uint32_t>(scrambled.size())));
    return out;
}

// The key text at index ScramblerKeyRegistry; the tests pass it with ScramblerKeyLength.
const char* RegistryKey()
{
    return ScramblerKeyTable[ScramblerKeyRegistry];
}

} // namespace

TEST(ScramblerKeyTable, HoldsTheBuildSettingsAsBracedGuidTexts)
{
    // Entries 0, 1 and 2 must be the registry, INI and default texts set by the build.
    EXPECT_STREQ(VANTIC_SCRAMBLER_KEY_REGISTRY, ScramblerKeyTable[0]);
    EXPECT_STREQ(VANTIC_SCRAMBLER_KEY_INI, ScramblerKeyTable[1]);
    EXPECT_STREQ(VANTIC_SCRAMBLER_KEY_DEFAULT, ScramblerKeyTable[2]);
    for (const char* key : ScramblerKeyTable)
    {
        // 38 characters: two braces, 32 hexadecimal digits and 4 dashes, with the dashes at 9, 14,
        // 19 and 24 and the closing brace at 37.
        ASSERT_EQ(38u, std::strlen(key));
        EXPECT_EQ('{', key[0]);
        EXPECT_EQ('}', key[37]);
        for (int dash : {9, 14, 19, 24})
            EXPECT_EQ('-', key[dash]) << key;
    }
}

// Vectors from tests/tools/scrambler_vectors.py, an independent model of the algorithm.
// Other suite components read these bytes: a change here breaks the stored formats.
TEST(ValueScrambler, MatchesKnownAnswerVectors)
{
    struct Case
    {
        const char* key;
        int rounds;
        const char* plainHex;
        const char* scrambledHex;
    };
    // The first three cases share key and text across rounds 1, 5 and 6, the fourth covers a
    // 32-byte run, and the last uses a one-character key.
    const Case cases[] = {
        {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 1, "48656c6c6f2c20736372616d626c657221",
         "4daaa83907b6634f13404e8aa63c03f9a4"},
        {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 5, "48656c6c6f2c20736372616d626c657221",
         "f43de4302741f40e1a02f8be0df0913add"},
        {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 6, "48656c6c6f2c20736372616d626c657221",
         "c5bf18f5b5008ca2e01aad5071e80f0271"},
        {"{FFFFFFFF-0000-AAAA-5555-123456789ABC}", 1,
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "27b8b125ec18eccfc6ee1c7d4bb4d3517e369feca634e6eeda6a98c027f8fa9d"},
        {"k", 2, "00000000ffff", "436349e1f930"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " rounds " + std::to_string(c.rounds));
        // The key length is its strlen: 38 for the braced texts, 1 for the short key.
        const int length = static_cast<int>(std::strlen(c.key));
        EXPECT_EQ(FromHex(c.scrambledHex), Scramble(c.key, length, c.rounds, FromHex(c.plainHex)));
        // Decrypting the expected output must give the plain bytes back.
        EXPECT_EQ(FromHex(c.plainHex), Descramble(c.key, length, c.rounds, FromHex(c.scrambledHex)));
    }
}

TEST(ValueScrambler, RoundTripsForInlineAndAllocatedWorkBuffers)
{
    const Bytes plain = Text("The quick brown fox jumps over the lazy dog\x01\x00\xff");
    for (int rounds : {1, 5, 6, 9})
    {
        SCOPED_TRACE(rounds);
        const Bytes scrambled = Scramble(RegistryKey(), ScramblerKeyLength, rounds, plain);
        // Scrambling must change the text.
        EXPECT_NE(plain, scrambled);
        EXPECT_EQ(plain, Descramble(RegistryKey(), ScramblerKeyLength, rounds, scrambled));
    }
}

// A context carries its keystream and feedback from one call to the next.
TEST(ValueScrambler, ContinuesTheStreamAcrossCalls)
{
    const Bytes plain = Text("one stream of bytes, scrambled in several calls");
    for (int rounds : {1, 6})
    {
        SCOPED_TRACE(rounds);
        const Bytes whole = Scramble(RegistryKey(), ScramblerKeyLength, rounds, plain);
        // The chunks sum to the whole text: 1 + 7 + 20 + (47 - 28) = 47 bytes.
        const uint32_t chunks[] = {1, 7, 20, static_cast<uint32_t>(plain.size()) - 28};
        CValueScrambler encrypt(reinterpret_cast<const uint8_t*>(RegistryKey()), ScramblerKeyLength, rounds);
        CValueScrambler decrypt(reinterpret_cast<const uint8_t*>(RegistryKey()), ScramblerKeyLength, rounds);
        Bytes scrambled(plain.size()), descrambled(plain.size());
        uint32_t offset = 0;
        for (uint32_t chunk : chunks)
        {
            ASSERT_EQ(1, encrypt.Encrypt(plain.data() + offset, scrambled.data() + offset, chunk));
            // Decrypt is fed the one-call output in the same chunks, so its state must follow the
            // stream too.
            ASSERT_EQ(1, decrypt.Decrypt(whole.data() + offset, descrambled.data() + offset, chunk));
            offset += chunk;
        }
        ASSERT_EQ(plain.size(), offset);
        EXPECT_EQ(whole, scrambled);
        EXPECT_EQ(plain, descrambled);
    }
}

TEST(ValueScrambler, IsDeterministicPerKeyAndDiffersAcrossKeys)
{
    const Bytes plain = Text("same text, same bytes");
    const Bytes first = Scramble(RegistryKey(), ScramblerKeyLength, 1, plain);
    EXPECT_EQ(first, Scramble(RegistryKey(), ScramblerKeyLength, 1, plain));
    // Another table key must give different bytes.
    EXPECT_NE(first, Scramble(ScramblerKeyTable[ScramblerKeyIni], ScramblerKeyLength, 1, plain));
}

TEST(ValueScrambler, ChangedByteChangesItselfAndEveryLaterByte)
{
    Bytes plain = Text("abcdefghijklmnop");
    const Bytes before = Scramble(RegistryKey(), ScramblerKeyLength, 1, plain);
    // Flips the low bit of byte 2 only.
    plain[2] ^= 0x01;
    const Bytes after = Scramble(RegistryKey(), ScramblerKeyLength, 1, plain);
    // Bytes before the change stay equal, so a byte depends only on what came before it; every
    // later byte differs, so one change carries through the rest.
    EXPECT_EQ(before[0], after[0]);
    EXPECT_EQ(before[1], after[1]);
    for (size_t n = 2; n < plain.size(); ++n)
        EXPECT_NE(before[n], after[n]) << "byte " << n;
}

TEST(ValueScrambler, MissingKeyUsesTheDefaultEntry)
{
    const Bytes plain = Text("default key text");
    const Bytes expected = Scramble(ScramblerKeyTable[ScramblerKeyDefault], ScramblerKeyLength, 1, plain);
    // A null key, a length of 0 and a negative length all fall back to the default table entry.
    EXPECT_EQ(expected, Scramble(nullptr, 38, 1, plain));
    EXPECT_EQ(expected, Scramble(RegistryKey(), 0, 1, plain));
    EXPECT_EQ(expected, Scramble(RegistryKey(), -4, 1, plain));
    // The same key text with its real length must differ, so the fallback is taken only for a bad
    // key.
    EXPECT_NE(expected, Scramble(RegistryKey(), ScramblerKeyLength, 1, plain));
}

TEST(ValueScrambler, RoundsBelowOneMeanOneRound)
{
    const Bytes plain = Text("rounds");
    const Bytes one = Scramble(RegistryKey(), ScramblerKeyLength, 1, plain);
    // 0 and -3 give the same bytes as 1, while 2 gives different bytes.
    EXPECT_EQ(one, Scramble(RegistryKey(), ScramblerKeyLength, 0, plain));
    EXPECT_EQ(one, Scramble(RegistryKey(), ScramblerKeyLength, -3, plain));
    EXPECT_NE(one, Scramble(RegistryKey(), ScramblerKeyLength, 2, plain));
}

TEST(ValueScrambler, BadArgumentsDoNothing)
{
    const uint8_t key[] = "k";
    const uint8_t input[4] = {1, 2, 3, 4};
    uint8_t output[4] = {9, 9, 9, 9};
    const uint8_t untouched[4] = {9, 9, 9, 9};
    for (bool encrypt : {true, false})
    {
        SCOPED_TRACE(encrypt ? "Encrypt" : "Decrypt");
        CValueScrambler s(key, 1, 1);
        auto call = [&](const uint8_t* in, uint8_t* out, uint32_t n) {
            return encrypt ? s.Encrypt(in, out, n) : s.Decrypt(in, out, n);
        };
        // Zero length, null input and null output each return 0.
        EXPECT_EQ(0, call(input, output, 0));
        EXPECT_EQ(0, call(nullptr, output, 4));
        EXPECT_EQ(0, call(input, nullptr, 4));
        // None of the refused calls wrote to output.
        EXPECT_EQ(0, std::memcmp(output, untouched, 4));
        // Failed calls must not have advanced the keystream.
        uint8_t after[4];
        ASSERT_EQ(1, call(input, after, 4));
        // A fresh scrambler's first 4 bytes must equal what s gives after its refused calls.
        CValueScrambler fresh(key, 1, 1);
        uint8_t expected[4];
        ASSERT_EQ(1, encrypt ? fresh.Encrypt(input, expected, 4) : fresh.Decrypt(input, expected, 4));
        EXPECT_EQ(0, std::memcmp(after, expected, 4));
    }
}

TEST(Rc4State, IsTheRc4Generator)
{
    // RFC 6229 keystream for the 40-bit key 0102030405.
    const uint8_t key[] = {1, 2, 3, 4, 5};
    Rc4State rc4;
    EXPECT_EQ(0, rc4.NextByte()) << "an unkeyed generator yields 0";
    EXPECT_FALSE(rc4.Init(nullptr, 5));
    EXPECT_FALSE(rc4.Init(key, 0));
    // A refused Init, with a null key or a zero length, leaves the generator unkeyed.
    EXPECT_EQ(0, rc4.keyed);
    ASSERT_TRUE(rc4.Init(key, 5));
    const Bytes expected = FromHex("b2396305f03dc027ccc3524a0a1118a8");
    // 16 bytes of keystream are compared one NextByte at a time.
    for (uint8_t b : expected)
        EXPECT_EQ(b, rc4.NextByte());
}
